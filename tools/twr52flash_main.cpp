// twr52flash: the R-52 update sequence without a window.
#include "SpEventLoop.h"
#include "TwFlasher.h"

#include <cstdio>
#include <exception>
#include <unistd.h>

int main(int argc, char** argv) {
  TTwFlasherOptions Options;
  std::string Error;
  switch (ParseFlasherArguments({argv + 1, argv + argc}, Options, Error)) {
  case fpHelp:
    std::fputs(FlasherUsage().c_str(), stdout);
    return 0;
  case fpError:
    std::fprintf(stderr, "twr52flash: %s\nTry 'twr52flash --help'.\n", Error.c_str());
    return 2;
  case fpRun:
    break;
  }
  if (Options.List) {
    std::fputs(FlasherPortList().c_str(), stdout);
    return 0;
  }
  if (access(Options.FilePath.c_str(), R_OK) != 0) {
    std::fprintf(stderr, "twr52flash: cannot read %s\n", Options.FilePath.c_str());
    return 2;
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
  TTwFlashDisplay Display(stderr, stdout, isatty(STDERR_FILENO) != 0);
  try {
    TTwFlasher Flasher(Options, Display);
    return Flasher.Run(Loop);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "twr52flash: %s\n", E.what());
    return 1;
  }
}
