// Progress of one item at a time (a file) on a stream, normally standard error:
// on a terminal a bar redrawn in place, with rate and time left, cut to the
// terminal's width; otherwise plain lines at every tenth. Any thread may call
// it: a transfer whose events run on its worker reports from there while the
// UI thread writes its own messages.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

enum TSpVerbosity { vbQuiet, vbNormal, vbVerbose };

class TSpToolProgress {
public:
  // Terminal: draw the bar in place (usually SpCanRedraw(Out)). Quiet shows no
  // progress and only the messages marked as results; Verbose puts a time stamp
  // before every message.
  TSpToolProgress(std::FILE* Out, bool Terminal, TSpVerbosity Verbosity = vbNormal);

  // A new item of Total bytes (-1 or less: unknown).
  void Begin(const std::string& Label, int64_t Total);
  void Update(int64_t Done);
  // A line of its own; the bar, if shown, is drawn again below it. Result: shown
  // also when quiet.
  void Message(const std::string& Text, bool Result = false);
  // Finishes the current item's line.
  void End();
  // Ends the current item without its final line: the bar, if shown, is wiped
  // (an interrupted item's bar would stand there as if it were still going).
  void Abandon();

  // The bar's line as it would be drawn now (without the control characters).
  std::string BarLine() const;
  // The terminal's width (from SpTerminalColumns when constructed) and the clock
  // for the rate; tests set their own.
  int Columns = 80;
  std::function<std::chrono::steady_clock::time_point()> Now = [] {
    return std::chrono::steady_clock::now();
  };

private:
  void Draw(bool Force);
  void ClearBar();

  // Recursive: Begin ends the item before, Draw reads BarLine.
  mutable std::recursive_mutex FLock;
  std::FILE* FOut;
  bool FTerminal;
  TSpVerbosity FVerbosity;
  bool FActive = false;
  bool FBarShown = false;
  std::string FLabel;
  int64_t FTotal = -1;
  int64_t FDone = 0;
  int FLastTenth = -1;
  std::chrono::steady_clock::time_point FLastDraw{};
  std::chrono::steady_clock::time_point FBegun{};
};

bool SpIsTerminal(std::FILE* Stream);
// Whether Stream is a terminal that takes the control sequences a display is
// redrawn with (carriage return, erase line, cursor up): a terminal whose TERM
// is not "dumb" (on POSIX, nor unset). Anything else gets plain lines.
bool SpCanRedraw(std::FILE* Stream);
// The width of the terminal on Stream, else $COLUMNS, else Fallback.
int SpTerminalColumns(std::FILE* Stream, int Fallback = 80);
// Whether both streams are the same terminal (standard output and error on one
// screen: a line written to both would show twice).
bool SpSameTerminal(std::FILE* A, std::FILE* B);
