// twr52flash: the R-52 update sequence without a window.
#include "SpEventLoop.h"
#include "SpToolProgress.h"
#include "TwFlasher.h"
#include "TwVersion.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

// Runs one flash of the board from the command line and returns its result as the exit status.
// Version, help and port list answer and return early; otherwise the image is loaded and the log
// opened before the event loop, the display and the flasher exist. The flasher is handed the
// options, the image, the display and the log, so these are all declared outside its try block and
// are still there when it is destroyed.
int main(int argc, char** argv) {
  if (AsksForVersion({argv + 1, argv + argc})) {
    std::fputs(VersionText("twr52flash").c_str(), stdout);
    return 0;
  }
  TTwFlasherOptions Options;
  std::string Error;
  switch (ParseFlasherArguments({argv + 1, argv + argc}, Options, Error)) {
  case fpHelp:
    std::fputs(FlasherUsage().c_str(), stdout);
    return fxCompleted;
  case fpError:
    std::fprintf(stderr, "twr52flash: %s\nTry 'twr52flash --help'.\n", Error.c_str());
    return fxUsage;
  case fpRun:
    break;
  }
  if (Options.List) {
    std::fputs(FlasherPortList().c_str(), stdout);
    return fxCompleted;
  }
  // The image and the log before any port: a wrong name never reaches a board.
  TTwFlashImage Image;
  if (!LoadFlashImage(Options.FilePath, Image, Error)) {
    std::fprintf(stderr, "twr52flash: %s\n", Error.c_str());
    return fxUsage;
  }
  // Stays null when no log path was given, and the flasher is then handed that null.
  std::FILE* Log = nullptr;
  if (!Options.LogPath.empty()) {
    Log = std::fopen(Options.LogPath.c_str(), "a");
    if (!Log) {
      std::fprintf(stderr, "twr52flash: cannot append to %s: %s\n", Options.LogPath.c_str(),
                   std::strerror(errno));
      return fxUsage;
    }
  }
  SetApplicationExceptionHandler([](std::exception_ptr Failure) {
    try {
      std::rethrow_exception(Failure);
    } catch (const std::exception& E) {
      std::fprintf(stderr, "twr52flash: %s\n", ExceptionMessageForDisplay(E.what()).c_str());
    } catch (...) {
      std::fprintf(stderr, "twr52flash: unknown error\n");
    }
  });
  TSpEventLoop Loop;
  TTwFlashDisplayOptions Shown;
  Shown.Terminal = SpIsTerminal(stderr);
  Shown.Columns = SpTerminalColumns(stderr);
  Shown.Verbosity = Options.Verbosity;
  Shown.ResultsOnSameTerminal = SpSameTerminal(stdout, stderr);
  TTwFlashDisplay Display(stderr, stdout, Shown);
  // Holds unless Run returns: an exception from the flasher's constructor or from Run leaves the
  // exit status at fxFailed.
  int Status = fxFailed;
  try {
    TTwFlasher Flasher(Options, Image, Display, Log);
    Status = Flasher.Run(Loop);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "twr52flash: %s\n", E.what());
  }
  if (Log) {
    // The flasher is already destroyed here, at the end of the try block, so it cannot write to a
    // closed log.
    std::fclose(Log);
  }
  return Status;
}
