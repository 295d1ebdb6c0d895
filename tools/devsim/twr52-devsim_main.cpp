// twr52-devsim: a simulated Tarnwell R-52 on a pseudo-terminal.
#include "SpEventLoop.h"
#include "TwDevSim.h"
#include "TwSignalWatcher.h"
#include "TwVersion.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sys/stat.h>

int main(int argc, char** argv) {
  if (AsksForVersion({argv + 1, argv + argc})) {
    std::fputs(VersionText("twr52-devsim").c_str(), stdout);
    return 0;
  }
  TTwDevSimOptions Options;
  std::string Error;
  switch (ParseDevSimArguments({argv + 1, argv + argc}, Options, Error)) {
  case prHelp:
    std::fputs(DevSimUsage().c_str(), stdout);
    return 0;
  case prError:
    std::fprintf(stderr, "twr52-devsim: %s\nTry 'twr52-devsim --help'.\n", Error.c_str());
    return 2;
  case prRun:
    break;
  }
  if (mkdir(Options.OutDir.c_str(), 0777) != 0 && errno != EEXIST) {
    std::perror(("twr52-devsim: " + Options.OutDir).c_str());
    return 1;
  }
  // Absolute, so the reported paths mean the same to whoever reads them.
  if (char* Full = realpath(Options.OutDir.c_str(), nullptr)) {
    Options.OutDir = Full;
    std::free(Full);
  }

  TSpEventLoop Loop;
  std::atomic<int> Status{0};
  TTwSignalWatcher Signals([&Loop, &Status](int Signal) {
    Status = 128 + Signal; // ended from outside: not a finished update
    Loop.Quit();
  });
  SetApplicationExceptionHandler([](std::exception_ptr Failure) {
    try {
      std::rethrow_exception(Failure);
    } catch (const std::exception& E) {
      std::fprintf(stderr, "twr52-devsim: %s\n", E.what());
    } catch (...) {
      std::fprintf(stderr, "twr52-devsim: unknown error\n");
    }
  });
  try {
    TTwDevSim Sim(Options, stdout);
    Sim.OnFinished = [&Loop, &Status](int Result) {
      Status = Result;
      Loop.Quit();
    };
    Sim.Start();
    Loop.Run();
  } catch (const std::exception& E) {
    std::fprintf(stderr, "twr52-devsim: %s\n", E.what());
    return 1;
  }
  return Status;
}
