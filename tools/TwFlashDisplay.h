// What twr52flash shows: on a terminal a progress line that is redrawn in place,
// with status texts printed above it; otherwise plain lines. Result lines, one per
// port, go to their own stream (standard output) for scripts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class TTwFlashDisplay {
public:
  TTwFlashDisplay(std::FILE* Status, std::FILE* Results, bool Terminal);

  // Returns the port's index for the calls below.
  int AddPort(const std::string& Name);
  void Status(int Port, const std::string& Text);
  void Progress(int Port, int32_t Bytes, int32_t Size);
  void Result(int Port, const std::string& Text);
  // Ends the progress line on a terminal.
  void Close();

private:
  struct TPort {
    std::string Name;
    int32_t Bytes = 0;
    int32_t Size = -1; // -1: no file announced yet
    int LastQuarter = -1;
    bool Done = false;
  };
  void Redraw();
  void ClearLine();
  std::string Bar(const TPort& Port, int Width) const;

  std::FILE* FStatus;
  std::FILE* FResults;
  bool FTerminal;
  bool FLineShown = false;
  std::vector<TPort> FPorts;
};
