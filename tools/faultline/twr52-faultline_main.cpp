// twr52-faultline: a serial line with faults between two programs.
#include "SpToolArgs.h"
#include "TwFaultLine.h"
#include "TwPty.h"
#include "TwSignalWatcher.h"
#include "TwVersion.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

// The device paths are printed only once both sides are open and non-blocking, so a program
// reading this output can open them at once.
int main(int argc, char** argv) {
  TTwFaultLineOptions Options;
  std::string Error;
  switch (ParseFaultLineArguments({argv + 1, argv + argc}, Options, Error)) {
  case flHelp:
    std::fputs(FaultLineUsage().c_str(), stdout);
    return 0;
  case flVersion:
    std::fputs(VersionText("twr52-faultline").c_str(), stdout);
    return 0;
  case flError:
    return SpUsageError("twr52-faultline", Error);
  case flRun:
    break;
  }
  // Closed after the signal watcher has gone (declared before it): the watcher's
  // thread writes to it.
  struct TStopEvent {
    // The counter starts at zero, which is not readable. The first write makes it readable, and as
    // nothing reads it, it stays so: a signal that comes before RunFaultLine ends it at its first
    // poll.
    int Fd = eventfd(0, EFD_CLOEXEC);
    ~TStopEvent() {
      if (Fd >= 0) {
        close(Fd);
      }
    }
  } Stop;
  const int StopFd = Stop.Fd;
  if (StopFd < 0) {
    std::perror("twr52-faultline: eventfd");
    return 1;
  }
  TTwSignalWatcher Signals([StopFd](int) {
    // An eventfd takes its value as eight bytes, hence the fixed-width type.
    const uint64_t One = 1;
    ssize_t Ignored = write(StopFd, &One, sizeof One);
    (void)Ignored;
  });
  std::FILE* Log = stdout;
  if (!Options.LogPath.empty()) {
    Log = std::fopen(Options.LogPath.c_str(), "w");
    if (!Log) {
      std::fprintf(stderr, "twr52-faultline: %s: %s\n", Options.LogPath.c_str(),
                   std::strerror(errno));
      return 1;
    }
  }
  int Status = 0;
  try {
    TTwPty A;
    std::unique_ptr<TTwPty> B;
    int BFd = -1;
    std::string BPath;
    if (Options.BDevice.empty()) {
      B = std::make_unique<TTwPty>();
      BFd = B->MasterFd();
      BPath = B->SlavePath();
    } else {
      // O_NOCTTY keeps the device from becoming the controlling terminal; O_NONBLOCK keeps open
      // from waiting for a carrier.
      BFd = open(Options.BDevice.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      termios Mode{};
      // tcgetattr also turns away a path that opens but is no terminal, such as a plain file.
      if (BFd < 0 || tcgetattr(BFd, &Mode) != 0) {
        throw std::runtime_error("cannot open " + Options.BDevice + ": " + std::strerror(errno));
      }
      // Raw mode stops echo, line editing and the translation of line ends, which would change
      // bytes beyond the chosen faults. The line speed stays as found.
      cfmakeraw(&Mode);
      tcsetattr(BFd, TCSANOW, &Mode);
      BPath = Options.BDevice;
    }
    // The present flags are read first so that setting O_NONBLOCK does not clear them.
    fcntl(A.MasterFd(), F_SETFL, fcntl(A.MasterFd(), F_GETFL) | O_NONBLOCK);
    fcntl(BFd, F_SETFL, fcntl(BFd, F_GETFL) | O_NONBLOCK);
    std::printf("seed %llu\nA %s\nB %s\n", static_cast<unsigned long long>(Options.Seed),
                A.SlavePath().c_str(), BPath.c_str());
    std::fflush(stdout);
    // A separate log gets the seed as well, so it names it without the standard output.
    if (Log != stdout) {
      std::fprintf(Log, "seed %llu\n", static_cast<unsigned long long>(Options.Seed));
    }
    RunFaultLine(A.MasterFd(), BFd, StopFd, Options, Log);
    // Only a descriptor opened here is closed here; otherwise BFd belongs to the pseudo-terminal
    // object.
    if (!B) {
      close(BFd);
    }
  } catch (const std::exception& E) {
    std::fprintf(stderr, "twr52-faultline: %s\n", E.what());
    Status = 1;
  }
  if (Log != stdout) {
    std::fclose(Log);
  }
  return Status;
}
