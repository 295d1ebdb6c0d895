// twr52update: loads a firmware image into a Tarnwell R-52 over a serial line.
#include "SpAppFont.h"
#include "SpApplication.h"
#include "SpArtwork.h"
#include "SpErrorBox.h"
#include "SpQtMainThread.h"
#include "TwR52UpdateMain.h"

#include <QApplication>

int main(int argc, char* argv[]) {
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
  Form.show();
  return QApplication::exec();
}
