// twr52-devsim: a simulated Tarnwell R-52 on a pseudo-terminal.
#include "SpEventLoop.h"
#include "SpToolArgs.h"
#include "TwDevSim.h"
#include "TwSignalWatcher.h"
#include "TwVersion.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The folder for the received images: created when only the folder itself is
// missing; one whose parent is missing, a file, or a folder this user cannot
// write in is refused with the system's reason.
bool PrepareOutFolder(const std::string& Folder, std::string& Error) {
  if (mkdir(Folder.c_str(), 0777) != 0 && errno != EEXIST) {
    Error = "cannot create the --out folder " + Folder + ": " + std::strerror(errno);
    return false;
  }
  struct stat Info {};
  if (stat(Folder.c_str(), &Info) != 0 || !S_ISDIR(Info.st_mode)) {
    Error = "--out " + Folder + " is not a folder";
    return false;
  }
  if (access(Folder.c_str(), W_OK | X_OK) != 0) {
    Error = "cannot write into the --out folder " + Folder + ": " + std::strerror(errno);
    return false;
  }
  return true;
}
} // namespace

int main(int argc, char** argv) {
  TTwDevSimOptions Options;
  std::string Error;
  switch (ParseDevSimArguments({argv + 1, argv + argc}, Options, Error)) {
  case prHelp:
    std::fputs(DevSimUsage().c_str(), stdout);
    return 0;
  case prVersion:
    std::fputs(VersionText("twr52-devsim").c_str(), stdout);
    return 0;
  case prError:
    return SpUsageError("twr52-devsim", Error);
  case prRun:
    break;
  }
  // A folder that cannot take the images is the caller's to mend, like a wrong
  // option: status 2, before the port is registered.
  if (!PrepareOutFolder(Options.OutDir, Error)) {
    std::fprintf(stderr, "twr52-devsim: %s\n", Error.c_str());
    return 2;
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
