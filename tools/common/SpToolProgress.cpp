/*
 * Shows one item's progress, as a bar redrawn in place on a terminal or as occasional lines
 * elsewhere, with messages in between. Begin resets the item's state, Update stores the count and
 * lets Draw decide whether anything is printed, and End or Abandon closes the item. FBarShown
 * records that the cursor stands on an unfinished bar line, which has to be wiped or ended before
 * other text is written.
 */
#include "SpToolProgress.h"

#include "SpToolClock.h"

#include <algorithm>
#include <unistd.h>

bool SpIsTerminal(std::FILE* Stream) {
  return ::isatty(::fileno(Stream)) == 1;
}

TSpToolProgress::TSpToolProgress(std::FILE* Out, bool Terminal, TSpVerbosity Verbosity)
    : FOut(Out), FTerminal(Terminal), FVerbosity(Verbosity) {
  // Measured once here; a terminal resized later keeps this width unless Columns is set again.
  if (Terminal)
    Columns = SpTerminalColumns(Out);
}

void TSpToolProgress::Begin(const std::string& Label, int64_t Total) {
  std::lock_guard<std::recursive_mutex> Guard(FLock);
  // The item before is closed with its own label and figures, so this must come before the fields
  // are overwritten.
  if (FActive)
    End();
  FActive = true;
  FLabel = Label;
  FTotal = Total;
  FDone = 0;
  FLastTenth = -1;
  FBegun = Now();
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
  std::lock_guard<std::recursive_mutex> Guard(FLock);
  FDone = Done;
  Draw(false);
}

void TSpToolProgress::Message(const std::string& Text, bool Result) {
  std::lock_guard<std::recursive_mutex> Guard(FLock);
  if (FVerbosity == vbQuiet && !Result)
    return;
  ClearBar();
  if (FVerbosity == vbVerbose)
    std::fprintf(FOut, "%s ", SpIsoTimeNow().c_str());
  std::fprintf(FOut, "%s\n", Text.c_str());
  std::fflush(FOut);
  // Forced, because the 100 ms limit in Draw could otherwise leave the screen without the bar just
  // wiped.
  if (FActive)
    Draw(true);
}

void TSpToolProgress::End() {
  std::lock_guard<std::recursive_mutex> Guard(FLock);
  if (!FActive)
    return;
  // Shows the final count even when the last Update fell within the 100 ms limit.
  Draw(true);
  if (FTerminal && FBarShown)
    std::fputc('\n', FOut);
  FBarShown = false;
  FActive = false;
  std::fflush(FOut);
}

void TSpToolProgress::Abandon() {
  if (!FActive)
    return;
  ClearBar();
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
  const bool Known = FTotal > 0;
  // The cap covers a count that runs past the total. An empty item is complete at once (100), and
  // an unknown total gives -1.
  const int Percent = Known ? static_cast<int>(std::min<int64_t>(100, FDone * 100 / FTotal))
                            : (FTotal == 0 ? 100 : -1);
  if (!FTerminal) {
    // Plain lines: one per tenth reached, so a log stays short.
    const int Tenth = Percent < 0 ? -1 : Percent / 10;
    // With 1000 bytes, updates at 50, 120, 150 and 370 print only 12% and 37%. Tenth 0 is recorded
    // without a line, since Begin has already printed the label, and an unknown total stays at -1
    // and prints nothing.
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
  const auto At = Now();
  // Skipping a redraw loses nothing: Update has already stored the count, and the next draw shows
  // it.
  if (!Force && At - FLastDraw < std::chrono::milliseconds(100))
    return;
  FLastDraw = At;
  std::fprintf(FOut, "\r\033[K%s", BarLine().c_str());
  std::fflush(FOut);
  FBarShown = true;
}

std::string TSpToolProgress::BarLine() const {
  std::lock_guard<std::recursive_mutex> Guard(FLock);
  const int Percent = FTotal > 0 ? static_cast<int>(std::min<int64_t>(100, FDone * 100 / FTotal))
                                 : (FTotal == 0 ? 100 : -1);
  constexpr int Width = 30;
  std::string Bar;
  if (Percent >= 0) {
    // Rounded down, so the bar is full only at 100%: 45% fills 13 of 30 places and 99% fills 29.
    const int Filled = Percent * Width / 100;
    Bar = std::string(Filled, '#') + std::string(Width - Filled, '.');
  } else {
    Bar = std::string(Width, '?');
  }
  char Buf[160];
  std::string Tail = " [" + Bar + "] ";
  if (Percent >= 0) {
    std::snprintf(Buf, sizeof Buf, "%3d%% ", Percent);
    Tail += Buf;
  }
  Tail += std::to_string(FDone);
  if (FTotal >= 0)
    Tail += "/" + std::to_string(FTotal);
  Tail += " bytes";
  const double Seconds = std::chrono::duration<double>(Now() - FBegun).count();
  // A rate over less than half a second says more about the start than the line.
  if (Seconds >= 0.5 && FDone > 0) {
    const double Rate = FDone / Seconds;
    std::snprintf(Buf, sizeof Buf, " %.1f KiB/s", Rate / 1024);
    Tail += Buf;
    if (FTotal > FDone) {
      // With 250000 of 1000000 bytes done in 10 seconds the rate is 25000 bytes a second, shown as
      // 24.4 KiB/s and "0:30 left". Adding 0.5 rounds to the nearest second.
      const long Left = static_cast<long>((FTotal - FDone) / Rate + 0.5);
      std::snprintf(Buf, sizeof Buf, " %ld:%02ld left", Left / 60, Left % 60);
      Tail += Buf;
    }
  }
  // The label gives way first, from its start (a path's end names the file).
  const int Room = std::max(1, Columns - 1 - static_cast<int>(Tail.size()));
  std::string Label = FLabel;
  if (static_cast<int>(Label.size()) > Room) {
    // With 20 columns of room, a 30-byte label keeps its last 17 bytes behind the three dots.
    // Sizes are in bytes, so a label with multibyte characters may be cut sooner than its width
    // requires.
    const size_t Keep = static_cast<size_t>(Room > 3 ? Room - 3 : Room);
    size_t From = Label.size() - Keep;
    // Never from the middle of a UTF-8 character.
    while (From < Label.size() && (static_cast<unsigned char>(Label[From]) & 0xC0) == 0x80)
      ++From;
    Label = (Room > 3 ? "..." : "") + Label.substr(From);
  }
  std::string Line = Label + Tail;
  // Happens when the tail alone fills the terminal; the line then loses its end rather than
  // wrapping.
  if (static_cast<int>(Line.size()) > Columns - 1)
    Line.resize(static_cast<size_t>(std::max(1, Columns - 1)));
  return Line;
}
