// The simulated loader's side of the line during one update, between the line and
// the receiving engine. It does what a real R-52 loader does and the engine's
// receiver does not: it repeats its first start request until the sender speaks,
// and it can talk in checksum mode (a NAK start, 132-byte frames, which it turns
// into the CRC frames the engine verifies). And it misbehaves on request: NAK one
// block, give up after a block, or go dead after a block.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

struct TTwSessionOptions {
  // Streaming ('G'): the sender does not wait, so frames are handed on only as
  // the engine reports taking them (FrameTaken), as a UART's speed would.
  bool Streaming = false;
  int NakBlock = 0;          // data block to reject once (from 1); 0 = none
  int CancelAfter = -1;      // give up (CAN CAN) when the block after this one comes; -1 = never
  int StallAfter = -1;       // go silent when the block after this one comes; -1 = never
  bool ChecksumMode = false; // ask for the 8-bit sum (NAK start) instead of CRC-16
};

class TTwSessionFilter {
public:
  using TClock = std::chrono::steady_clock;

  // How the session was broken: on request (cancel, stall), or by the program
  // under test sending the reset command "X" in the middle of it.
  enum TBreak { bkNone, bkCancel, bkStall, bkReset };

  // The loader's start request goes out again after this long without an answer.
  static constexpr std::chrono::milliseconds StartRepeat{1000};
  // An "X" is the reset command, not a byte of a frame, when it comes alone: after
  // the line was quiet this long and with nothing after it for ResetAlone. The
  // flasher sends it 2 s after its transfer has ended, whatever this side thinks
  // (the rest of a frame it never finished, after a lost byte, say). A sender
  // never pauses inside a frame on a sound line, and its frames start with SOH,
  // STX, EOT or CAN.
  static constexpr std::chrono::milliseconds ResetQuiet{1000};
  static constexpr std::chrono::milliseconds ResetAlone{300};

  explicit TTwSessionFilter(const TTwSessionOptions& Options);

  struct TOutput {
    std::string ToEngine;
    std::string ToLine;
  };

  void FromLine(const std::string& Data, TClock::time_point Now, TOutput& Out);
  void FromEngine(const std::string& Data, TClock::time_point Now, TOutput& Out);
  // The engine has taken one more frame (its header or data block event).
  void FrameTaken(TOutput& Out);
  // Time-driven work (the start request, an "X" that stayed alone); NextDue is
  // max() when none waits.
  TClock::time_point NextDue() const;
  void Tick(TClock::time_point Now, TOutput& Out);

  // The break that has happened and not been taken yet; bkNone otherwise.
  TBreak TakeBreak();
  TBreak Break() const { return FBreak; }
  // Distinct data blocks seen so far.
  int BlocksSeen() const { return FBlocksSeen; }
  // The sender has sent the end-of-batch block whole: the loader reads nothing
  // more of this update, and what the line carries after it (the reset "X", often
  // on the heels of the block) is for the command reader. It is kept here until
  // the relay ends the session, so the engine's last moments cannot swallow it.
  bool BatchOver() const { return FBatchOver; }
  std::string TakeAfterBatch();

private:
  enum TPhase { phHeader, phData, phTrailer };

  void StartFrame(uint8_t First);
  void PassOn(std::string Item, bool IsFrame, TOutput& Out);
  void Release(TOutput& Out);
  void FinishFrame(TOutput& Out);
  size_t LineCheckSize() const { return FOptions.ChecksumMode ? 1 : 2; }

  TTwSessionOptions FOptions;
  TPhase FPhase = phHeader;
  TBreak FBreak = bkNone;
  bool FBreakTaken = false;
  bool FNakDone = false;
  int FBlocksSeen = 0;
  int FLastBlockByte = -1;
  bool FBatchOver = false;
  std::string FAfterBatch;

  // The frame being collected from the line; empty between frames.
  std::string FFrame;
  size_t FFrameSize = 0;

  // Streaming: frames handed on ahead of what the engine has taken, and the
  // items (frames and single bytes, in order) that wait for it.
  static constexpr int StreamingWindow = 2;
  int FFramesPassed = 0;
  int FFramesTaken = 0;
  std::deque<std::pair<std::string, bool>> FWaiting;

  // The first start request, repeated until the sender's first byte.
  bool FSenderSpoke = false;
  uint8_t FStartChar = 0;
  TClock::time_point FStartDue = TClock::time_point::max();

  // The line's last byte, and an "X" after a quiet line that waits to be alone.
  TClock::time_point FLastFromLine = TClock::now();
  TClock::time_point FResetDue = TClock::time_point::max();
};
