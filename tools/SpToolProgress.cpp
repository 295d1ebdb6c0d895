/*
 * Reports the progress of one item at a time, from Begin through Update to End, with Message
 * printing lines in between. Draw is the common path: it works out the percentage, then either
 * redraws a bar on a terminal or adds a log line when a new tenth is reached. FBarShown records
 * whether a bar occupies the current line, so that a message clears it first. In quiet mode
 * nothing is printed but messages marked as results.
 */
#include "SpToolProgress.h"

#include "SpToolClock.h"

#include <algorithm>
#include <unistd.h>

bool SpIsTerminal(std::FILE* Stream) {
  return ::isatty(::fileno(Stream)) == 1;
}

TSpToolProgress::TSpToolProgress(std::FILE* Out, bool Terminal, TSpVerbosity Verbosity)
    : FOut(Out), FTerminal(Terminal), FVerbosity(Verbosity) {}

void TSpToolProgress::Begin(const std::string& Label, int64_t Total) {
  if (FActive)
    End();
  FActive = true;
  FLabel = Label;
  FTotal = Total;
  FDone = 0;
  FLastTenth = -1;
  if (FVerbosity == vbQuiet)
    return;
  if (!FTerminal) {
    if (FVerbosity == vbVerbose)
      std::fprintf(FOut, "%s ", SpIsoTimeNow().c_str());
    if (Total >= 0)
      std::fprintf(FOut, "%s: %lld bytes\n", Label.c_str(), static_cast<long long>(Total));
    else
      std::fprintf(FOut, "%s: size unknown\n", Label.c_str());
    std::fflush(FOut);
  }
  Draw(true);
}

void TSpToolProgress::Update(int64_t Done) {
  FDone = Done;
  Draw(false);
}

void TSpToolProgress::Message(const std::string& Text, bool Result) {
  if (FVerbosity == vbQuiet && !Result)
    return;
  ClearBar();
  if (FVerbosity == vbVerbose)
    std::fprintf(FOut, "%s ", SpIsoTimeNow().c_str());
  std::fprintf(FOut, "%s\n", Text.c_str());
  std::fflush(FOut);
  if (FActive)
    Draw(true);
}

void TSpToolProgress::End() {
  if (!FActive)
    return;
  // Forced, since the last Update may have fallen within the 100 ms limit and left the bar behind.
  Draw(true);
  if (FTerminal && FBarShown)
    std::fputc('\n', FOut);
  FBarShown = false;
  FActive = false;
  std::fflush(FOut);
}

void TSpToolProgress::ClearBar() {
  if (FTerminal && FBarShown) {
    std::fputs("\r\033[K", FOut);
    FBarShown = false;
  }
}

void TSpToolProgress::Draw(bool Force) {
  if (!FActive || FVerbosity == vbQuiet)
    return;
  // An empty item counts as 100 percent from the start. An unknown size gives -1, which fills the
  // bar with question marks and prints no tenths in a log.
  const bool Known = FTotal > 0;
  const int Percent = Known ? static_cast<int>(std::min<int64_t>(100, FDone * 100 / FTotal))
                            : (FTotal == 0 ? 100 : -1);
  if (!FTerminal) {
    // Plain lines: one per tenth reached, so a log stays short.
    const int Tenth = Percent < 0 ? -1 : Percent / 10;
    // A jump from 9 to 35 percent prints one line, for 35. Tenth 0 is stored but not printed, as
    // Begin has already written a line.
    if (Tenth > FLastTenth) {
      FLastTenth = Tenth;
      if (Tenth > 0) {
        if (FVerbosity == vbVerbose)
          std::fprintf(FOut, "%s ", SpIsoTimeNow().c_str());
        std::fprintf(FOut, "%s: %d%% (%lld bytes)\n", FLabel.c_str(), Percent,
                     static_cast<long long>(FDone));
      }
      std::fflush(FOut);
    }
    return;
  }
  const auto Now = std::chrono::steady_clock::now();
  if (!Force && Now - FLastDraw < std::chrono::milliseconds(100))
    return;
  FLastDraw = Now;
  constexpr int Width = 30;
  std::string Bar;
  if (Percent >= 0) {
    // Rounded down: 45 percent fills 13 of the 30 cells and leaves 17 dots.
    const int Filled = Percent * Width / 100;
    Bar = std::string(Filled, '#') + std::string(Width - Filled, '.');
  } else {
    Bar = std::string(Width, '?');
  }
  std::fprintf(FOut, "\r\033[K%s [%s] ", FLabel.c_str(), Bar.c_str());
  if (Percent >= 0)
    std::fprintf(FOut, "%3d%% ", Percent);
  std::fprintf(FOut, "%lld", static_cast<long long>(FDone));
  if (FTotal >= 0)
    std::fprintf(FOut, "/%lld", static_cast<long long>(FTotal));
  std::fputs(" bytes", FOut);
  std::fflush(FOut);
  FBarShown = true;
}
