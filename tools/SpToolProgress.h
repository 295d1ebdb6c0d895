// Progress of one item at a time (a file) on a stream, normally standard error:
// on a terminal a bar redrawn in place, otherwise plain lines at every tenth.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

class TSpToolProgress {
public:
  // Terminal: draw the bar in place (usually SpIsTerminal(Out)).
  TSpToolProgress(std::FILE* Out, bool Terminal);

  // A new item of Total bytes (-1 or less: unknown).
  void Begin(const std::string& Label, int64_t Total);
  void Update(int64_t Done);
  // A line of its own; the bar, if shown, is drawn again below it.
  void Message(const std::string& Text);
  // Finishes the current item's line.
  void End();

private:
  void Draw(bool Force);
  void ClearBar();

  std::FILE* FOut;
  bool FTerminal;
  bool FActive = false;
  bool FBarShown = false;
  std::string FLabel;
  int64_t FTotal = -1;
  int64_t FDone = 0;
  int FLastTenth = -1;
  std::chrono::steady_clock::time_point FLastDraw{};
};

bool SpIsTerminal(std::FILE* Stream);
