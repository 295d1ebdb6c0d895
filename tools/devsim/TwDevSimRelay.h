// The simulator's line: a thread between the pseudo-terminal that the program under
// test opens and the one the receiving engine's port has open. It paces both
// directions to the line rate, takes the command characters while the device is
// idle, and runs each update's bytes through the session filter.
//
// States: idle (bytes are commands) -> "D" -> holding (bytes wait until the engine
// runs) -> session (bytes go through the filter to the engine) -> draining after
// a failed update (bytes are dropped until the line has been quiet a moment, so
// the rest of an aborted block is not taken for commands) -> idle.
#pragma once

#include "TwDevSimFilter.h"
#include "TwLinePacer.h"
#include "TwWakeAhead.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class TTwDevSimRelay {
public:
  using TClock = std::chrono::steady_clock;

  struct TSettings {
    int Baud = 0;      // 0: unpaced
    int LatencyMs = 0; // added to every byte the device sends
  };

  // How long the line must be quiet after an update before commands count again.
  static constexpr std::chrono::milliseconds DrainQuiet{250};
  // The longest Stop waits for what the device has already said to leave.
  static constexpr std::chrono::milliseconds StopFlushLimit{1000};
  // Unread bytes on the line that stay unread this long have no reader left; a
  // write that has not reached the slave this long after it never will.
  static constexpr std::chrono::milliseconds UnreadPatience{100};
  static constexpr std::chrono::milliseconds HandOnGrace{20};

  // LineFd and EngineFd are pseudo-terminal masters, LineSlaveFd a descriptor of
  // the line's slave (for flow control; -1: none); the caller keeps them open
  // until Stop has returned.
  TTwDevSimRelay(int LineFd, int LineSlaveFd, int EngineFd, const TSettings& Settings);
  ~TTwDevSimRelay();

  // All three run on the relay thread, without the relay's lock held.
  // A byte heard while idle; "D" has already switched to holding.
  std::function<void(uint8_t Command)> OnCommand;
  // The session filter broke the update: on request, or by a reset command.
  std::function<void(TTwSessionFilter::TBreak Break)> OnBreak;
  // The line is quiet after an update; commands count again.
  std::function<void()> OnIdle;

  void Start();
  // What the device has already said still leaves, at the line's pace: the ACK of
  // the end-of-batch block, when the reset came on the block's heels and the
  // simulator ends with it, as a device sends its last reply before it resets.
  void Stop();

  // Any thread. The engine runs: the held bytes and what follows go to it.
  void BeginSession(const TTwSessionOptions& Options);
  // Any thread. The engine has taken a frame (see TTwSessionOptions::Streaming).
  void FrameTaken();
  // Any thread. The update is over (or never began). After a clean end, or once the
  // sender has sent its whole batch, the device is idle at once, and what came
  // after the batch is read as commands; otherwise it drains first, for the rest
  // of a broken transfer.
  void EndSession(bool Clean = false);

private:
  enum TState { stIdle, stHolding, stSession, stDraining };

  void Run();
  // On the way out of Run: hands on the engine's last words (StopFlushLimit).
  void FlushToLine();
  void WriteToLine(TClock::time_point Now);
  // Stops or restarts the output of the program under test.
  void HoldSender(bool Hold);
  // Holds the sender by the high mark of the transmit buffer, when bytes have
  // come (BytesCame), and releases it by the low mark or the longest hold
  // (paced only).
  void UpdateSenderHold(bool BytesCame, TClock::time_point Now);
  void Wake();
  void ApplyRequests(TClock::time_point Now);
  void HandleLine(const std::string& Data, TClock::time_point Now);
  void HandleEngine(const std::string& Data, TClock::time_point Now);
  void SendToLine(const std::string& Data, TClock::time_point Now);
  TClock::time_point NextDeadline() const;

  int FLineFd;
  int FLineSlaveFd;
  int FEngineFd;
  int FWakeFd = -1;
  TSettings FSettings;
  std::thread FThread;

  // Requests from other threads, under FLock.
  std::mutex FLock;
  bool FStopRequested = false;
  std::optional<TTwSessionOptions> FBeginRequest;
  bool FEndRequest = false;
  bool FEndClean = false;
  int FFramesTakenRequest = 0;

  // Relay thread only.
  TState FState = stIdle;
  bool FSenderHeld = false;
  TClock::time_point FHeldUntil{};     // the latest release of the current hold
  TTwLinePacer FFromLine;              // what the device hears: paces the sender, times the replies
  TTwLinePacer FToLine;                // what the device says, as the line carries it
  TTwWakeAhead FWakeAhead;             // when the waits for the line's deadlines end
  std::string FLineOut;                // due for the line, not yet written
  TClock::time_point FLastLineWrite{}; // when FLineOut last shrank
  std::string FEngineOut;              // due for the engine, not yet written
  std::string FHeld;
  std::unique_ptr<TTwSessionFilter> FFilter;
  TClock::time_point FDrainUntil{};
};
