/*
 * Shows the progress of several ports on one stream and writes their results to another. Progress
 * stores a port's numbers and runs its clock, then either redraws the bars in place or, without a
 * terminal, prints a line per new quarter. Text for either stream first clears the bars and brings
 * them back only while a port is unfinished. FLinesShown holds this together: it is the number of
 * bar lines on the screen, with the cursor on the last. There is no locking, so calls must not
 * overlap.
 */
#include "TwFlashDisplay.h"

#include "SpToolClock.h"

#include <algorithm>

namespace {
// Rate and time left take this many columns, so the bars stand still.
constexpr int KTailWidth = 24;
constexpr int KMaxBar = 30;
// A layout whose bars would be narrower than this is given up: first the shared line, then the
// tail.
constexpr int KMinBar = 10;

// Width counts bytes, not characters; zero or less means no cut.
std::string Fit(std::string Text, int Width) {
  if (Width > 0 && static_cast<int>(Text.size()) > Width) {
    Text.resize(static_cast<size_t>(Width));
  }
  return Text;
}
} // namespace

TTwFlashDisplay::TTwFlashDisplay(std::FILE* Status, std::FILE* Results,
                                 const TTwFlashDisplayOptions& Options)
    : FStatus(Status), FResults(Results), FOptions(Options) {}

int TTwFlashDisplay::AddPort(const std::string& Name) {
  // Ports are never removed, so an index stays valid. The other methods use it without a range
  // check.
  FPorts.push_back({Name});
  return static_cast<int>(FPorts.size()) - 1;
}

void TTwFlashDisplay::ClearProgress() {
  if (FLinesShown == 0) {
    return;
  }
  // The last bar line has no line break after it, so the cursor is still on it: wipe it, then go
  // up and wipe once for each line above. Three lines take one wipe and two steps up.
  std::fputs("\r\033[K", FStatus);
  for (int I = 1; I < FLinesShown; ++I) {
    std::fputs("\033[A\033[K", FStatus);
  }
  FLinesShown = 0;
}

std::string TTwFlashDisplay::Tail(const TPort& Port) const {
  // Blanks of full width, not empty text, keep the segments to the right from moving.
  if (Port.Done || !Port.Timing || Port.Size <= 0) {
    return std::string(KTailWidth, ' ');
  }
  // Once all is sent, the clock is read at AllSentAt, so the final rate no longer sinks.
  const double Seconds =
      std::chrono::duration<double>((Port.AllSent ? Port.AllSentAt : Now()) - Port.Since).count();
  std::string Text;
  if (Port.AllSent && Seconds > 0) {
    char Buf[64];
    std::snprintf(Buf, sizeof Buf, "%6.1f KiB/s      done", Port.Bytes / Seconds / 1024);
    Text = Buf;
  } else if (Seconds >= 0.5 && Port.Bytes > 0) {
    // A rate over less than half a second says more about the start than the line.
    const double Rate = Port.Bytes / Seconds;
    // Half a second is added to round. With 51200 of 102400 bytes sent in 2 s, the rate is 25.0
    // KiB/s and the time left 0:02.
    const long Left = static_cast<long>((Port.Size - Port.Bytes) / Rate + 0.5);
    char Buf[64];
    std::snprintf(Buf, sizeof Buf, "%6.1f KiB/s %3ld:%02ld left", Rate / 1024, Left / 60,
                  Left % 60);
    Text = Buf;
  }
  // Pads a short or empty text and cuts an overlong one, such as a time left of 1000 minutes or
  // more.
  Text.resize(KTailWidth, ' ');
  return Text;
}

std::string TTwFlashDisplay::Segment(const TPort& Port, int BarWidth, bool WithTail) const {
  int Percent = 0;
  if (Port.Size > 0) {
    // The product is taken in 64 bits, as 32 would overflow above about 21 MB. An empty file shows
    // 0% until the port is done, and an unknown size (-1) stays at 0%.
    Percent = static_cast<int>(std::min<int64_t>(100, int64_t(Port.Bytes) * 100 / Port.Size));
  } else if (Port.Size == 0 && Port.Done) {
    Percent = 100;
  }
  // Rounded down, so the bar is full only at 100%: 45% of 30 columns gives 13 filled and 17 open.
  const int Filled = Percent * BarWidth / 100;
  char Pct[8];
  std::snprintf(Pct, sizeof Pct, "%3d%%", Percent);
  std::string Text = Port.Name + " [" + std::string(Filled, '#') +
                     std::string(BarWidth - Filled, '-') + "] " + Pct;
  if (WithTail) {
    Text += " " + Tail(Port);
  }
  return Text;
}

std::vector<std::string> TTwFlashDisplay::ProgressLines() const {
  const int Usable = std::max(20, FOptions.Columns - 1); // the last column wraps on some terminals
  const int N = static_cast<int>(FPorts.size());
  // Everything but the bars: "NAME [", "] 100% " and the tail, two spaces between.
  int Fixed = 2 * (N - 1);
  size_t Longest = 0;
  for (const TPort& P : FPorts) {
    // The 9 is " [" and "] " with two each, the percentage with four, and the space before the
    // tail.
    Fixed += static_cast<int>(P.Name.size()) + 9 + KTailWidth;
    Longest = std::max(Longest, P.Name.size());
  }
  std::vector<std::string> Lines;
  // Two ports with four-letter names on 80 columns: 79 usable, 76 fixed, one column per bar, so
  // each gets its own line, with a bar of 30. One such port has 42 columns to spare and stays
  // here.
  const int OneLineBar = N > 0 ? std::min(KMaxBar, (Usable - Fixed) / N) : 0;
  if (OneLineBar >= KMinBar) {
    std::string Line;
    for (const TPort& P : FPorts) {
      if (!Line.empty()) {
        Line += "  ";
      }
      Line += Segment(P, OneLineBar, true);
    }
    Lines.push_back(Line);
    return Lines;
  }
  // A line per port; on a very narrow terminal without the tail, then cut.
  int Bar = std::min(KMaxBar, Usable - static_cast<int>(Longest) - 9 - KTailWidth);
  const bool WithTail = Bar >= KMinBar;
  if (!WithTail) {
    Bar = std::max(1, std::min(KMaxBar, Usable - static_cast<int>(Longest) - 9));
  }
  for (const TPort& P : FPorts) {
    Lines.push_back(Fit(Segment(P, Bar, WithTail), Usable));
  }
  return Lines;
}

void TTwFlashDisplay::Redraw(bool Force) {
  if (!FOptions.Terminal || FOptions.Verbosity == vbQuiet || FPorts.empty()) {
    return;
  }
  const auto At = Now();
  // A skipped draw loses nothing: the numbers are already stored, and the next draw shows them.
  if (!Force && FLinesShown > 0 && At - FLastDraw < std::chrono::milliseconds(100)) {
    return;
  }
  FLastDraw = At;
  const auto Lines = ProgressLines();
  ClearProgress();
  for (size_t I = 0; I < Lines.size(); ++I) {
    // Breaks go between lines only; ClearProgress relies on the cursor staying on the last one.
    std::fprintf(FStatus, "%s%s", I > 0 ? "\n" : "", Lines[I].c_str());
  }
  std::fflush(FStatus);
  FLinesShown = static_cast<int>(Lines.size());
}

void TTwFlashDisplay::StatusLine(const std::string& Text) {
  ClearProgress();
  if (FOptions.Verbosity == vbVerbose) {
    std::fprintf(FStatus, "%s ", SpIsoTimeNow().c_str());
  }
  std::fprintf(FStatus, "%s\n", Text.c_str());
  std::fflush(FStatus);
  // With every port done, or none added, the bars stay away and the output ends in plain lines.
  bool AllDone = true;
  for (const TPort& P : FPorts) {
    AllDone = AllDone && P.Done;
  }
  if (!AllDone) {
    Redraw(true);
  }
}

void TTwFlashDisplay::Status(int Port, const std::string& Text) {
  if (FOptions.Verbosity == vbQuiet) {
    return;
  }
  StatusLine(FPorts[Port].Name + ": " + Text);
}

void TTwFlashDisplay::PortNote(int Port, const std::string& Text) {
  // No test for quiet here: the note must show, and Redraw itself keeps the bars away when quiet.
  StatusLine(FPorts[Port].Name + ": " + Text);
}

void TTwFlashDisplay::Note(const std::string& Text, bool Always) {
  if (FOptions.Verbosity == vbQuiet && !Always) {
    return;
  }
  StatusLine(Text);
}

void TTwFlashDisplay::Progress(int Port, int32_t Bytes, int32_t Size) {
  TPort& P = FPorts[Port];
  // The clock starts once, at the first size that is not negative; later calls do not restart it.
  if (!P.Timing && Size >= 0) {
    // The file's announcement: rate and time left count from here.
    P.Timing = true;
    P.Since = Now();
  }
  P.Bytes = Bytes;
  P.Size = Size;
  // Set once, so repeated reports of the full size do not move the end time. An empty file never
  // gets here.
  if (!P.AllSent && Size > 0 && Bytes >= Size) {
    P.AllSent = true;
    P.AllSentAt = Now();
  }
  if (FOptions.Verbosity == vbQuiet) {
    return;
  }
  if (FOptions.Terminal) {
    Redraw(false);
    return;
  }
  // 600 of 1000 bytes is quarter 2 and prints "50% (600 of 1000 bytes)". A jump from quarter 1 to
  // 3 prints one line, and quarter 0 none.
  int Quarter = Size > 0 ? static_cast<int>(int64_t(Bytes) * 4 / Size) : (Bytes > 0 ? 4 : 0);
  if (Quarter > P.LastQuarter && Quarter > 0) {
    P.LastQuarter = Quarter;
    if (FOptions.Verbosity == vbVerbose) {
      std::fprintf(FStatus, "%s ", SpIsoTimeNow().c_str());
    }
    std::fprintf(FStatus, "%s: %d%% (%d of %d bytes)\n", P.Name.c_str(), Quarter * 25, Bytes, Size);
    std::fflush(FStatus);
  }
}

void TTwFlashDisplay::Result(int Port, const std::string& Text) {
  // Done must be set before the line goes out, as ResultText decides from it whether the bars
  // return.
  FPorts[Port].Done = true;
  if (!Text.empty()) {
    ResultText(FPorts[Port].Name + ": " + Text);
  } else {
    Redraw(true);
  }
}

void TTwFlashDisplay::ResultText(const std::string& Line) {
  // The bars are wiped even though the line goes to the other stream, since both may share one
  // screen.
  ClearProgress();
  std::fprintf(FResults, "%s\n", Line.c_str());
  std::fflush(FResults);
  bool AllDone = true;
  for (const TPort& P : FPorts) {
    AllDone = AllDone && P.Done;
  }
  if (!AllDone) {
    Redraw(true);
  }
}

void TTwFlashDisplay::Close() {
  ClearProgress();
  std::fflush(FStatus);
}
