/*
 * Shows the progress of several ports on one shared terminal line, or as plain lines when the
 * output is no terminal. AddPort hands out the index that Status, Progress and Result need; it
 * stays valid because ports are added at the end and not removed. Text is printed by clearing the
 * line, writing, then drawing it again from the stored port states.
 */
#include "TwFlashDisplay.h"

TTwFlashDisplay::TTwFlashDisplay(std::FILE* Status, std::FILE* Results, bool Terminal)
    : FStatus(Status), FResults(Results), FTerminal(Terminal) {}

int TTwFlashDisplay::AddPort(const std::string& Name) {
  FPorts.push_back({Name});
  return static_cast<int>(FPorts.size()) - 1;
}

void TTwFlashDisplay::ClearLine() {
  if (FTerminal && FLineShown) {
    std::fputs("\r\033[K", FStatus);
    FLineShown = false;
  }
}

std::string TTwFlashDisplay::Bar(const TPort& Port, int Width) const {
  int Percent = 0;
  if (Port.Size > 0) {
    // Widened to 64 bits because Bytes * 100 would overflow 32 bits from about 21.5 million bytes.
    Percent = static_cast<int>(int64_t(Port.Bytes) * 100 / Port.Size);
  } else if (Port.Size == 0 && Port.Done) {
    Percent = 100;
  }
  int Filled = Percent * Width / 100;
  std::string Text = Port.Name + " [" + std::string(Filled, '#') +
                     std::string(Width - Filled, '-') + "] " + std::to_string(Percent) + "%";
  if (FPorts.size() == 1 && Port.Size >= 0) {
    Text += " " + std::to_string(Port.Bytes) + "/" + std::to_string(Port.Size) + " bytes";
  }
  return Text;
}

void TTwFlashDisplay::Redraw() {
  if (!FTerminal) {
    return;
  }
  std::string Line;
  int Width = FPorts.size() == 1 ? 30 : 10;
  for (const TPort& Port : FPorts) {
    if (!Line.empty()) {
      Line += "  ";
    }
    Line += Bar(Port, Width);
  }
  std::fprintf(FStatus, "\r\033[K%s", Line.c_str());
  std::fflush(FStatus);
  FLineShown = true;
}

void TTwFlashDisplay::Status(int Port, const std::string& Text) {
  ClearLine();
  std::fprintf(FStatus, "%s: %s\n", FPorts[Port].Name.c_str(), Text.c_str());
  std::fflush(FStatus);
  Redraw();
}

void TTwFlashDisplay::Progress(int Port, int32_t Bytes, int32_t Size) {
  TPort& P = FPorts[Port];
  P.Bytes = Bytes;
  P.Size = Size;
  if (FTerminal) {
    Redraw();
    return;
  }
  // 300 of 1000 bytes gives quarter 1 and prints 25%; a jump to 800 then prints 75% alone, as
  // LastQuarter lets through higher quarters only.
  int Quarter = Size > 0 ? static_cast<int>(int64_t(Bytes) * 4 / Size) : (Bytes > 0 ? 4 : 0);
  if (Quarter > P.LastQuarter && Quarter > 0) {
    P.LastQuarter = Quarter;
    std::fprintf(FStatus, "%s: %d%% (%d of %d bytes)\n", P.Name.c_str(), Quarter * 25, Bytes, Size);
    std::fflush(FStatus);
  }
}

void TTwFlashDisplay::Result(int Port, const std::string& Text) {
  FPorts[Port].Done = true;
  ClearLine();
  std::fprintf(FResults, "%s: %s\n", FPorts[Port].Name.c_str(), Text.c_str());
  std::fflush(FResults);
  // Once the last port has its result, the progress line stays cleared and the results end the
  // output.
  bool AllDone = true;
  for (const TPort& P : FPorts) {
    AllDone = AllDone && P.Done;
  }
  if (!AllDone) {
    Redraw();
  }
}

void TTwFlashDisplay::Close() {
  ClearLine();
}
