// twr52flash: the R-52 update sequence without a window.
#include "SpEventLoop.h"
#include "SpToolArgs.h"
#include "SpToolProgress.h"
#include "TwFlasher.h"
#include "TwSignalWatcher.h"

#include "TwVersion.h"
#include <atomic>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <unistd.h>

int main(int argc, char** argv) {
  TTwFlasherOptions Options;
  std::string Error;
  switch (ParseFlasherArguments({argv + 1, argv + argc}, Options, Error)) {
  case fpHelp:
    std::fputs(FlasherUsage().c_str(), stdout);
    return fxCompleted;
  case fpVersion:
    std::fputs(VersionText("twr52flash").c_str(), stdout);
    return fxCompleted;
  case fpError:
    return SpUsageError("twr52flash", Error);
  case fpRun:
    break;
  }
  if (Options.List) {
    std::fputs(FlasherPortList(Options.Json).c_str(), stdout);
    return fxCompleted;
  }
  // The image and the log before any port: a wrong name never reaches a board.
  TTwFlashImage Image;
  if (!LoadFlashImage(Options.FilePath, Image, Error)) {
    std::fprintf(stderr, "twr52flash: %s\n", Error.c_str());
    return fxUsage;
  }
  std::FILE* Log = nullptr;
  if (!Options.LogPath.empty()) {
    Log = std::fopen(Options.LogPath.c_str(), "a");
    if (!Log) {
      std::fprintf(stderr, "twr52flash: cannot append to %s: %s\n", Options.LogPath.c_str(),
                   std::strerror(errno));
      return fxUsage;
    }
    // A new log (or a pipe) starts with the names of its columns; one that has
    // lines already goes on below them.
    std::fseek(Log, 0, SEEK_END);
    if (std::ftell(Log) <= 0) {
      std::fprintf(Log, "%s\n", FlashRecordLogHeader().c_str());
      std::fflush(Log);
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
  // Signals before any thread starts (the port's threads leave them to the
  // watcher). The first cancels every port and lets the boards get their "X";
  // a second one ends the process at once.
  TSpEventLoop Loop;
  TTwFlasher* Running = nullptr; // UI thread
  std::atomic<int> Signals{0};
  const bool Redraw = SpCanRedraw(stderr);
  TTwSignalWatcher Watcher([&](int Signal) {
    if (Signals.fetch_add(1) > 0) {
      static const char Text[] = "twr52flash: interrupted again: exiting at once\n";
      if (Redraw) {
        (void)!::write(2, "\r\033[K", 4); // not into the progress line
      }
      (void)!::write(2, Text, sizeof Text - 1);
      std::_Exit(fxSignalBase + Signal);
    }
    Loop.Post([&Running, Signal] {
      if (Running) {
        Running->Interrupt(Signal);
      }
    });
  });
  TTwFlashDisplayOptions Shown;
  Shown.Terminal = Redraw;
  Shown.Columns = SpTerminalColumns(stderr);
  Shown.Verbosity = Options.Verbosity;
  Shown.ResultsOnSameTerminal = SpSameTerminal(stdout, stderr);
  TTwFlashDisplay Display(stderr, stdout, Shown);
  int Status = fxFailed;
  try {
    TTwFlasher Flasher(Options, Image, Display, Log);
    Running = &Flasher;
    // A signal while the copies were made is taken when the loop first runs.
    Status = Flasher.Run(Loop);
    Running = nullptr;
  } catch (const std::exception& E) {
    std::fprintf(stderr, "twr52flash: %s\n", E.what());
  }
  if (Log) {
    std::fclose(Log);
  }
  return Status;
}
