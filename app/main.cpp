// twr52update: loads a firmware image into a Tarnwell R-52 over a serial line.
#include "SpAppFont.h"
#include "SpApplication.h"
#include "SpArtwork.h"
#include "SpErrorBox.h"
#include "SpQtMainThread.h"
#include "TwR52CommandLine.h"
#include "TwR52Console.h"
#include "TwR52Demo.h"
#include "TwR52ImageIntake.h"
#include "TwR52UpdateMain.h"
#include "TwVersion.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char* argv[]) {
  // Read whole before the toolkit starts: the help, the version and a wrong
  // command line need no display, and Qt ends a program it cannot give one.
  const TTwWindowCommand Command = ParseWindowArguments({argv + 1, argv + argc});
  if (Command.Kind != wcWindow || !Command.Notes.empty()) {
    AttachParentConsole();
  }
  for (const std::string& Note : Command.Notes) {
    std::fprintf(stderr, "twr52update: %s\n", Note.c_str());
  }
  switch (Command.Kind) {
  case wcHelp:
    std::fputs(WindowUsage().c_str(), stdout);
    return 0;
  case wcVersion:
    std::fputs(VersionText("twr52update").c_str(), stdout);
    return 0;
  case wcError:
    std::fprintf(stderr, "twr52update: %s\nTry 'twr52update --help'.\n", Command.Error.c_str());
    return 2;
  default:
    break;
  }
  std::fflush(stderr);
  QApplication Application(argc, argv);
  // The taskbar entry belongs to the application and shows its title; the
  // window's caption carries the version.
  QApplication::setApplicationName("twr52update");
  SetApplicationTitle("Tarnwell R-52 Update Program");
  QApplication::setDesktopFileName("twr52update");
  QApplication::setWindowIcon(ApplicationIcon());
  LoadWindowFonts();

  TSpQtMainThread UserInterfaceThread;
  InstallErrorBox();

  TTwR52UpdateMainForm Form;
  ShowApplicationOnTaskBar(&Form);
  AcceptDroppedImages(Form);
  Form.show();
  if (!Command.File.empty() && Command.Kind == wcWindow) {
    OpenImageAsChosen(Form, Command.File);
  }
  if (Command.Kind == wcDemo) {
    return RunWindowDemo(Form, Command.Port, Command.File);
  }
  return QApplication::exec();
}
