// The R-52 update as a step machine: the ping burst after connecting, the download
// steps around the YModem upload, and the transfer's watchdog. The window runs one;
// twr52flash runs one per port. Times from the connection (ping burst) and from
// Download (the rest):
//
//   connect      "9" at 200, 400, 600, 800 ms; a 300 ms pause; Download ready at 1300
//   Download     "Download Start"; step 1 armed with 1000 ms
//   +1000        "D"; step 2 armed with 3000 ms
//   +4000        the upload starts; the watchdog runs 4000 ms from the transfer's
//                start, then 3000 ms from each acknowledged data block
//   end +2000    "X" (the end, or the watchdog's expiry)
//   end +4000    the port is closed
//
// The steps live in the Tag of the timers the sequence is given (TimerPing,
// TimerDownload; 0 is idle) and follow the toolkit timer's rules (SpTimer.h):
// arming a timer that already runs with the same interval does not restart it.
//
// The sequence does not paint: it reports status texts, lamps, bars, the moment
// Download becomes possible, the disconnect and its end through its events, and
// each front end shows them its own way. Everything here runs on the UI thread.
#pragma once

#include "SpClasses.h"
#include "SpComm.h"
#include "SpProtocol.h"
#include "SpTimer.h"

#include <cstdint>
#include <functional>
#include <string>

// TimerPing's Tag: the ping burst.
enum TTwPingStep : int {
  psIdle = 0,
  psPing1 = 1, // psPing1..psPing4: write "9", next in 200 ms
  psPing4 = 4,
  psPause = 5, // the 300 ms pause after the last ping
  psReady = 6, // Download becomes possible
};

// TimerDownload's Tag: the download steps.
enum TTwDownloadStep : int {
  dsIdle = 0,
  dsRequest = 1,    // write "D"; the transfer 3000 ms later
  dsTransfer = 2,   // start the upload; its end or the watchdog goes on
  dsReset = 3,      // write "X"; the disconnect 2000 ms later
  dsDisconnect = 4, // close the port
};

// The step times, in milliseconds.
namespace TwUpdateTimes {
constexpr int FirstPing = 200;
constexpr int PingGap = 200;
constexpr int PingPause = 300;
constexpr int RequestDelay = 1000;    // Download to "D"
constexpr int TransferDelay = 3000;   // "D" to the transfer
constexpr int ResetDelay = 2000;      // the end to "X"
constexpr int DisconnectDelay = 2000; // "X" to the close
constexpr int WatchdogStart = 4000;   // from the transfer's start
constexpr int WatchdogBlock = 3000;   // from each acknowledged data block
} // namespace TwUpdateTimes

// The status line's colours.
enum TTwStatusColor { scBlack, scBlue, scRed };
// What the lamps are told: a blink of the transmit lamp (a command character was
// written), of the receive lamp (bytes arrived), or all three red (an error).
enum TTwLampSignal { lsTxBlink, lsRxBlink, lsAllRed };
// The three bars: preparation (0 to 4), bytes sent, closing (0 to 2).
enum TTwBar { brReady, brMain, brFinal };

// What the sequence works on; the front end owns them and sets the port up.
struct TTwUpdateParts {
  TSpComm& Comm;
  TSpYModem& YModem; // attached to Comm
  TSpTimer& TimerPing;
  TSpTimer& TimerDownload;
  TSpTimer& TimerAbnormalLoad; // the watchdog
};

class TTwUpdateSequence : public TComponent {
public:
  TTwUpdateSequence(const TTwUpdateParts& Parts, TComponent* AOwner = nullptr);
  // Stops the three timers.
  ~TTwUpdateSequence() override;

  // Points the timers' ticks, the engine's events and the port's received data at
  // this sequence, for a front end that needs no handlers of its own (the window
  // has its own, which forward here).
  void BindHandlers();

  // A step that raises (a write into a full queue, an upload that cannot start):
  // false, the error leaves the step to the application-wide handler and the
  // sequence stops at that step, as the window has it; true, the sequence closes
  // the port and ends with the error's message as its result.
  bool EndOnStepError = false;

  // ---- entry points, each on the UI thread ----

  // The port has just been opened: starts the ping burst (again from its first
  // ping when one is running). Starts a new run: what Succeeded, ResultText,
  // RepliesSeen and the rest report begins afresh.
  void StartPingBurst();
  // Download: FilePath must name an existing file (not a folder); SendPath, when
  // given, is the file the engine sends in its place. A missing file closes the
  // port (OnDisconnect), shows "File Not Found" and ends; false then.
  bool Download(const std::string& FilePath, const std::string& SendPath = "");
  // Stops a run from outside (a signal, a user's abort). Before "D": the steps
  // stop, the port closes and the run ends with "Cancelled". After "D": a running
  // transfer is cancelled and the run goes on as after the watchdog's expiry, so
  // the board still gets its "X" 2000 ms later, then the close.
  void Cancel();

  // The port's line is gone (the device unplugged, the other end closed): nothing
  // reaches the device any more, so the run ends now rather than after the watchdog
  // and the reset's timers. A running transfer is cancelled; the result is "the
  // line was lost"; the port closes from a timer tick of its own, not inside the
  // port's or the engine's event. Nothing changes once the transfer has ended: a
  // device resetting on "X" may well drop the line (a USB loader re-enumerates).
  void LineLost();

  // The timers' ticks.
  void PingTick();
  void DownloadTick();
  void WatchdogTick();

  // Single commands: "9", "X" (each blinks the transmit lamp); the upload of the
  // file given to Download; the transfer's Cancel.
  void Ping();
  void Reset();
  void StartTransfer();
  void CancelTransfer();

  // The engine's events and the port's received data.
  void TransferStarted();
  void FileAnnounced(int32_t Size);
  void BlockAcknowledged(int32_t ByteCount);
  void ErrorCounted(int32_t ErrorCode, int32_t ErrorCount);
  void TransferEnded(int32_t ExitCode);
  void BytesArrived(int Count);

  // ---- what it observes ----

  bool Finished() const { return FFinished; }
  // The transfer ended with exit code 0.
  bool Succeeded() const { return FSucceeded; }
  // The run's outcome in the window's words: "Download Completed", "Download
  // Error (-4)", "Download Timeout" (the watchdog fired and the transfer did not
  // complete), "File Not Found", "Cancelled", "the line was lost", or a step's
  // error message.
  const std::string& ResultText() const { return FResultText; }
  // "D" went out in this run: the board may be in its loader and wants an "X".
  bool DownloadRequested() const { return FDownloadRequested; }
  bool TimedOut() const { return FTimedOut; }
  bool Cancelled() const { return FCancelled; }
  // Bytes that came back from the port since the run began (0: no reply at all).
  int64_t BytesReceived() const { return FBytesReceived; }
  // Recoverable errors the transfer reported, and its exit code (0 until it ended).
  int32_t ErrorsCounted() const { return FErrorsCounted; }
  int32_t ExitCode() const { return FExitCode; }
  // The size the transfer reported for its file.
  int32_t FileSize() const { return FFileSize; }

  // ---- events ----

  std::function<void(TTwUpdateSequence* Sender, const std::string& Text, TTwStatusColor Color)>
      OnStatus;
  // The port's message behind a failed transfer (the line took nothing for a
  // second, say), just before the "Download Error (-5)" it explains.
  std::function<void(TTwUpdateSequence* Sender, const std::string& Text)> OnFailureText;
  std::function<void(TTwUpdateSequence* Sender, TTwLampSignal Signal)> OnLamps;
  // A command character ("9", "D", "X") was written to the port.
  std::function<void(TTwUpdateSequence* Sender, char Command)> OnCommand;
  // The three bars back to their start ranges (0 to 4, 0 to 100, 0 to 2) at 0.
  TNotifyEvent OnBarsClear;
  std::function<void(TTwUpdateSequence* Sender, TTwBar Bar, int32_t Min, int32_t Max)> OnBarRange;
  std::function<void(TTwUpdateSequence* Sender, TTwBar Bar, int32_t Position)> OnBarPosition;
  // The ping burst is over: Download may be pressed.
  TNotifyEvent OnDownloadReady;
  // The sequence closed the port (its last step, a missing file, a step's error).
  TNotifyEvent OnDisconnect;
  // The run is over: the port closed and no transfer left running.
  TNotifyEvent OnEnd;

private:
  void Status(const std::string& Text, TTwStatusColor Color);
  void Lamps(TTwLampSignal Signal);
  void BarPosition(TTwBar Bar, int32_t Position);
  void WriteCommand(char Command);
  // Arms the download steps at Step with Ms (a period already running with the
  // same interval runs on).
  void ArmDownloadStep(TTwDownloadStep Step, int Ms);
  void Disconnect();
  // A new run: the outcome and what was observed start afresh.
  void BeginRun();
  // The ping burst and the download steps idle.
  void StopSteps();
  void End();
  // Runs a step; with EndOnStepError an error escaping it ends the run.
  template <typename F> void RunStep(F&& Step);
  void PingStep();
  void DownloadStep();

  TTwUpdateParts FParts;
  std::string FFilePath;
  std::string FSendPath;
  bool FFinished = false;
  bool FSucceeded = false;
  bool FDownloadRequested = false;
  bool FTransferEnded = false;
  bool FTimedOut = false;
  bool FCancelled = false;
  bool FLineLost = false;
  int64_t FBytesReceived = 0;
  int32_t FErrorsCounted = 0;
  int32_t FExitCode = 0;
  int32_t FFileSize = 0;
  std::string FResultText;
};
