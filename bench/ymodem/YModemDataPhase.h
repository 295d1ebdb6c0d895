// The data phase of a YModem transfer as it passes a point on the line: from the
// first byte of data block 1 to the sender's first EOT. Fed with the sender's
// bytes as they pass (in pieces of any size), it keeps the times of those two
// bytes. Between them lie every data block and every reply to one, nothing of
// what a run costs whatever its size (the programs' start, rb's waits around the
// batch), so a rate taken from it needs no difference of two runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

class TYModemDataPhase {
public:
  using TClock = std::chrono::steady_clock;

  // Bytes the sender put on the line, passing at At.
  void Feed(const std::string& Bytes, TClock::time_point At);
  // Seconds from block 1 to the EOT; empty until both have passed.
  std::optional<double> Seconds() const;

private:
  std::size_t FFrameLeft = 0;     // bytes of the current frame still to come
  bool FNumberNext = false;       // the next byte is the frame's block number
  TClock::time_point FFrameStart; // when the current frame's first byte passed
  std::optional<TClock::time_point> FFirstBlock, FEot;
};
