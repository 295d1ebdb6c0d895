// What twr52flash shows. On a terminal a progress display redrawn in place, with
// rate and time left for each port, on one line when it fits the terminal's width
// and one line per port when it does not; status texts are printed above it.
// Otherwise plain lines, a quarter of the image at a time. Result lines, one per
// port, go to their own stream (standard output) for scripts.
#pragma once

#include "SpToolProgress.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

struct TTwFlashDisplayOptions {
  bool Terminal = false; // the status stream is a terminal: redraw in place
  int Columns = 80;      // its width
  TSpVerbosity Verbosity = vbNormal;
  // Results and status texts share one screen: the result line is the one that
  // tells the outcome, and the status text that says the same stays out.
  bool ResultsOnSameTerminal = false;
};

class TTwFlashDisplay {
public:
  using TClock = std::chrono::steady_clock;

  TTwFlashDisplay(std::FILE* Status, std::FILE* Results, const TTwFlashDisplayOptions& Options);

  // Returns the port's index for the calls below.
  int AddPort(const std::string& Name);
  // A status text of the port ("COM3: Download Start"); verbose: with a time stamp.
  void Status(int Port, const std::string& Text);
  void Progress(int Port, int32_t Bytes, int32_t Size);
  // The port's result line on the result stream ("COM3: TEXT"); Text empty: the
  // port is done but its record went out another way (JSON).
  void Result(int Port, const std::string& Text);
  // A line of the port's own on the status stream, shown also when quiet (a hint).
  void PortNote(int Port, const std::string& Text);
  // A line on the status stream; Always: also when quiet.
  void Note(const std::string& Text, bool Always = false);
  // A line on the result stream (a JSON record).
  void ResultText(const std::string& Line);
  // Ends the progress display on a terminal.
  void Close();
  const TTwFlashDisplayOptions& Options() const { return FOptions; }

  // The progress display as it would be drawn now: one string per line.
  std::vector<std::string> ProgressLines() const;
  // The clock for rate and time left (tests set their own).
  std::function<TClock::time_point()> Now = [] { return TClock::now(); };

private:
  struct TPort {
    std::string Name;
    int32_t Bytes = 0;
    int32_t Size = -1; // -1: no file announced yet
    int LastQuarter = -1;
    bool Done = false;
    bool Timing = false;
    TClock::time_point Since{}; // when the file was announced
    bool AllSent = false;       // every byte acknowledged: the rate stands still
    TClock::time_point AllSentAt{};
  };
  void Redraw(bool Force);
  void ClearProgress();
  void StatusLine(const std::string& Text);
  std::string Segment(const TPort& Port, int BarWidth, bool WithTail) const;
  std::string Tail(const TPort& Port) const;

  std::FILE* FStatus;
  std::FILE* FResults;
  TTwFlashDisplayOptions FOptions;
  int FLinesShown = 0;
  TClock::time_point FLastDraw{};
  std::vector<TPort> FPorts;
};
