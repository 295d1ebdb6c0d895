/*
 * Takes the board through the pings, "D", the upload, "X" and the close without ever blocking: a
 * timer tick does one step, then arms the next. The chain pauses at the upload, where the step
 * timer idles until the transfer's end, the watchdog, a cancel or a lost line arms it again. These
 * can arrive in different orders, so flags such as FTransferEnded, FTimedOut and FLineLost record
 * what has happened and decide the result text and whether the closing step may end the run.
 */
#include "TwUpdateSequence.h"

#include "SpFileStream.h"

#include <exception>

using namespace TwUpdateTimes;

TTwUpdateSequence::TTwUpdateSequence(const TTwUpdateParts& Parts, TComponent* AOwner)
    : TComponent(AOwner), FParts(Parts) {}

// The timers belong to the front end and can outlive this object; a tick after its destruction
// would reach a handler that still holds this.
TTwUpdateSequence::~TTwUpdateSequence() {
  FParts.TimerPing.SetEnabled(false);
  FParts.TimerDownload.SetEnabled(false);
  FParts.TimerAbnormalLoad.SetEnabled(false);
}

// Replaces whatever handlers these objects had, and the new ones capture this.
void TTwUpdateSequence::BindHandlers() {
  FParts.TimerPing.OnTimer = [this](TObject*) { PingTick(); };
  FParts.TimerDownload.OnTimer = [this](TObject*) { DownloadTick(); };
  FParts.TimerAbnormalLoad.OnTimer = [this](TObject*) { WatchdogTick(); };
  TSpYModem& Y = FParts.YModem;
  Y.OnTransferStart = [this](TObject*) { TransferStarted(); };
  Y.OnFileInfo = [this](TObject*, const std::string&, int32_t Size) { FileAnnounced(Size); };
  Y.OnPacketEvent = [this](TObject*, int32_t, int32_t Bytes) { BlockAcknowledged(Bytes); };
  Y.OnError = [this](TObject*, int32_t Code, int32_t Count) { ErrorCounted(Code, Count); };
  Y.OnTransferEnd = [this](TObject*, int32_t Code) { TransferEnded(Code); };
  FParts.Comm.OnRxBuf = [this](TObject*, const uint8_t*, int Count) { BytesArrived(Count); };
}

// ---------------------------------------------------------------------------
// Reports

void TTwUpdateSequence::Status(const std::string& Text, TTwStatusColor Color) {
  if (OnStatus)
    OnStatus(this, Text, Color);
}

void TTwUpdateSequence::Lamps(TTwLampSignal Signal) {
  if (OnLamps)
    OnLamps(this, Signal);
}

void TTwUpdateSequence::BarPosition(TTwBar Bar, int32_t Position) {
  if (OnBarPosition)
    OnBarPosition(this, Bar, Position);
}

void TTwUpdateSequence::WriteCommand(char Command) {
  FParts.Comm.WriteText(std::string(1, Command));
  Lamps(lsTxBlink);
  if (OnCommand)
    OnCommand(this, Command);
}

// Overwrites a step that is still pending, as there is one Tag for all of them. The order matters
// to callers: the last one to arm decides what the next tick does.
void TTwUpdateSequence::ArmDownloadStep(TTwDownloadStep Step, int Ms) {
  FParts.TimerDownload.Tag = Step;
  FParts.TimerDownload.SetInterval(Ms);
  FParts.TimerDownload.SetEnabled(true);
}

void TTwUpdateSequence::Disconnect() {
  FParts.Comm.Close();
  if (OnDisconnect)
    OnDisconnect(this);
}

void TTwUpdateSequence::StopSteps() {
  FParts.TimerPing.SetEnabled(false);
  FParts.TimerPing.Tag = psIdle;
  FParts.TimerDownload.SetEnabled(false);
  FParts.TimerDownload.Tag = dsIdle;
}

void TTwUpdateSequence::End() {
  if (FFinished)
    return;
  // Set before the callback, so that OnEnd comes once per run and a Cancel made from inside it
  // returns at once.
  FFinished = true;
  if (OnEnd)
    OnEnd(this);
}

template <typename F> void TTwUpdateSequence::RunStep(F&& Step) {
  if (!EndOnStepError) {
    Step();
    return;
  }
  try {
    Step();
  } catch (const std::exception& E) {
    // Nothing would move the sequence on from here: end the run with the reason.
    StopSteps();
    // StopSteps leaves the watchdog alone; left running, it would fire into a run that is already
    // over.
    FParts.TimerAbnormalLoad.SetEnabled(false);
    FResultText = ExceptionMessageForDisplay(E.what());
    Status(FResultText, scRed);
    Disconnect();
    End();
  }
}

void TTwUpdateSequence::BeginRun() {
  FFinished = false;
  FSucceeded = false;
  FDownloadRequested = false;
  FTransferEnded = false;
  FTimedOut = false;
  FCancelled = false;
  FLineLost = false;
  FErrorsCounted = 0;
  FExitCode = 0;
  FResultText.clear();
}

// ---------------------------------------------------------------------------
// Ping burst

void TTwUpdateSequence::StartPingBurst() {
  BeginRun();
  // Cleared here and not in BeginRun, which Download calls as well: replies to the pings stay
  // counted through the download that follows.
  FBytesReceived = 0;
  FParts.TimerPing.Tag = psPing1;
  FParts.TimerPing.SetInterval(FirstPing);
  FParts.TimerPing.SetEnabled(true);
}

void TTwUpdateSequence::PingTick() {
  RunStep([this] { PingStep(); });
}

void TTwUpdateSequence::PingStep() {
  TSpTimer& Timer = FParts.TimerPing;
  // Stopped first, since setting the same 200 ms on a running timer would not start a new period.
  Timer.SetEnabled(false);
  const int Step = Timer.Tag;
  if (Step == psIdle)
    return;
  // The fourth "9" goes out at 800 ms and moves the Tag to psPause, whose tick comes at 1000 ms
  // and writes nothing; with the 300 ms armed there, psReady follows at 1300 ms.
  if (Step <= psPing4) {
    WriteCommand('9');
    Timer.Tag = Step + 1;
    Timer.SetInterval(PingGap);
    Timer.SetEnabled(true);
    return;
  }
  if (Step == psPause) {
    Timer.Tag = psReady;
    Timer.SetInterval(PingPause);
    Timer.SetEnabled(true);
    return;
  }
  // Idle before the callback, so that a handler which starts another burst does not have its Tag
  // overwritten.
  Timer.Tag = psIdle;
  if (Step == psReady && OnDownloadReady)
    OnDownloadReady(this);
}

void TTwUpdateSequence::Ping() {
  WriteCommand('9');
}

// ---------------------------------------------------------------------------
// Download steps

bool TTwUpdateSequence::Download(const std::string& FilePath, const std::string& SendPath) {
  // Comes before the file check, because End does nothing while FFinished is still set from an
  // earlier run.
  BeginRun();
  // A link counts when its target exists; a folder is no file.
  if (FilePath.empty() || SpFileSizeByName(FilePath) < 0) {
    Disconnect();
    FResultText = "File Not Found";
    Status(FResultText, scRed);
    End();
    return false;
  }
  FFilePath = FilePath;
  FSendPath = SendPath.empty() ? FilePath : SendPath;
  Status("Download Start", scBlue);
  ArmDownloadStep(dsRequest, RequestDelay);
  if (OnBarsClear)
    OnBarsClear(this);
  BarPosition(brReady, 1);
  return true;
}

void TTwUpdateSequence::DownloadTick() {
  RunStep([this] { DownloadStep(); });
}

void TTwUpdateSequence::DownloadStep() {
  TSpTimer& Timer = FParts.TimerDownload;
  Timer.SetEnabled(false);
  switch (Timer.Tag) {
  case dsIdle:
    return;
  case dsRequest:
    WriteCommand('D');
    // Set after the write: if "D" could not be written, a later Cancel closes the port at once
    // instead of going through "X".
    FDownloadRequested = true;
    ArmDownloadStep(dsTransfer, TransferDelay);
    BarPosition(brReady, 2);
    return;
  case dsTransfer:
    // A refused start leaves here: the step stays 2 and the timer idle.
    StartTransfer();
    Timer.Tag = dsIdle;
    BarPosition(brReady, 4);
    return;
  case dsReset:
    Reset();
    ArmDownloadStep(dsDisconnect, DisconnectDelay);
    BarPosition(brFinal, 2);
    return;
  case dsDisconnect:
    Timer.Tag = dsIdle;
    Disconnect();
    // A transfer still running ends later and runs steps 3 and 4 once more.
    if (FTransferEnded)
      End();
    return;
  default:
    Timer.Tag = dsIdle;
    return;
  }
}

void TTwUpdateSequence::StartTransfer() {
  TSpYModem& Y = FParts.YModem;
  // A running transfer's worker reads the list: leave it alone and let Execute
  // refuse ("Transfer already in progress...").
  if (!Y.IsActive()) {
    Y.Files().Clear();
    Y.Files().Add(FSendPath);
    Y.SetMode(tmUpload);
  }
  Y.Execute();
}

void TTwUpdateSequence::CancelTransfer() {
  FParts.YModem.Cancel();
}

void TTwUpdateSequence::Reset() {
  WriteCommand('X');
}

void TTwUpdateSequence::Cancel() {
  if (FFinished)
    return;
  // The board has had no "D" yet, so there is no transfer to stop and no "X" to send.
  if (!FDownloadRequested) {
    StopSteps();
    FCancelled = true;
    FResultText = "Cancelled";
    Status(FResultText, scRed);
    Disconnect();
    End();
    return;
  }
  // True in the 3000 ms between "D" and the upload, when no transfer is active but the board
  // already needs its "X".
  const bool Waiting = FParts.TimerDownload.Tag == dsTransfer && FParts.TimerDownload.Enabled();
  if (!FParts.YModem.IsActive() && !Waiting)
    return; // the end is already on its way: "X" and the close follow
  // After the watchdog has fired, a cancel leaves the timeout as the reason for the failure.
  FCancelled = !FTimedOut;
  FParts.TimerAbnormalLoad.SetEnabled(false);
  if (FCancelled) {
    FResultText = "Cancelled";
    Status(FResultText, scRed);
  }
  CancelTransfer();
  // Replaces a waiting dsTransfer, so the upload never starts.
  ArmDownloadStep(dsReset, ResetDelay);
  if (Waiting)
    FTransferEnded = true; // no transfer will end: step 4 ends the run
}

void TTwUpdateSequence::LineLost() {
  if (FFinished || FLineLost || FTransferEnded || !FParts.Comm.Connected())
    return;
  FLineLost = true;
  StopSteps();
  FParts.TimerAbnormalLoad.SetEnabled(false);
  FResultText = "the line was lost";
  Status(FResultText, scRed);
  if (FParts.YModem.IsActive()) {
    CancelTransfer(); // its end closes the port
    return;
  }
  // No transfer will report an end, and without this flag the dsDisconnect step would close the
  // port but not end the run.
  FTransferEnded = true;
  ArmDownloadStep(dsDisconnect, 1);
}

// ---------------------------------------------------------------------------
// The transfer and its watchdog

void TTwUpdateSequence::WatchdogTick() {
  FParts.TimerAbnormalLoad.SetEnabled(false);
  Lamps(lsAllRed);
  // TransferEnded reads this when the cancelled transfer ends, so it is set before the cancel.
  FTimedOut = true;
  Status("Download Timeout", scRed);
  CancelTransfer();
  // Does not wait for the transfer's end. With the expiry at 0 ms and that end at 500 ms,
  // TransferEnded arms the same step with the same interval, and "X" still goes out at 2000 ms.
  ArmDownloadStep(dsReset, ResetDelay);
  BarPosition(brFinal, 1);
}

void TTwUpdateSequence::TransferStarted() {
  BarPosition(brReady, 3);
  FParts.TimerAbnormalLoad.SetInterval(WatchdogStart);
  FParts.TimerAbnormalLoad.SetEnabled(true);
}

void TTwUpdateSequence::FileAnnounced(int32_t Size) {
  // Kept for TransferEnded, which moves the main bar to this size on success.
  FFileSize = Size;
  if (OnBarRange)
    OnBarRange(this, brMain, 0, Size);
  BarPosition(brMain, 0);
  // Same interval, already running: the period from the transfer's start goes on.
  FParts.TimerAbnormalLoad.SetInterval(WatchdogStart);
  FParts.TimerAbnormalLoad.SetEnabled(true);
}

void TTwUpdateSequence::BlockAcknowledged(int32_t ByteCount) {
  BarPosition(brMain, ByteCount);
  // Off and on again, unlike in FileAnnounced: from the second block on the interval is unchanged,
  // and only a stopped timer starts a full 3000 ms anew.
  FParts.TimerAbnormalLoad.SetEnabled(false);
  FParts.TimerAbnormalLoad.SetInterval(WatchdogBlock);
  FParts.TimerAbnormalLoad.SetEnabled(true);
}

// Leaves the watchdog running, so errors without an acknowledged block in between cannot keep a
// stalled transfer alive.
void TTwUpdateSequence::ErrorCounted(int32_t ErrorCode, int32_t ErrorCount) {
  FErrorsCounted = ErrorCount;
  Lamps(lsAllRed);
  Status("Download Error (" + std::to_string(ErrorCode) + "," + std::to_string(ErrorCount) + ")",
         scRed);
}

void TTwUpdateSequence::TransferEnded(int32_t ExitCode) {
  if (FLineLost && !FFinished) {
    // No "X" can reach the device: the update is over.
    FTransferEnded = true;
    FExitCode = ExitCode;
    // A lost line counts as a failure whatever the exit code, and FResultText keeps the reason
    // LineLost gave.
    FSucceeded = false;
    Status("Download Error (" + std::to_string(ExitCode) + ")", scRed);
    ArmDownloadStep(dsDisconnect, 1);
    return;
  }
  ArmDownloadStep(dsReset, ResetDelay);
  FParts.TimerAbnormalLoad.SetEnabled(false);
  BarPosition(brFinal, 1);
  std::string Text;
  if (ExitCode == 0) {
    BarPosition(brMain, FFileSize);
    Text = "Download Completed";
    Status(Text, scBlue);
  } else {
    Lamps(lsAllRed);
    Text = "Download Error (" + std::to_string(ExitCode) + ")";
    // A -5 from the port's own error says little without the port's message.
    if (!FParts.YModem.FailureText().empty() && OnFailureText)
      OnFailureText(this, FParts.YModem.FailureText());
    Status(Text, scRed);
  }
  if (FFinished)
    return; // a late end after the run was over changes its result no more
  FTransferEnded = true;
  FExitCode = ExitCode;
  // Success outranks an earlier timeout or cancel: with FTimedOut set, code 0 still gives
  // "Download Completed", while -3 gives "Download Timeout".
  FSucceeded = ExitCode == 0;
  // The cancel after a timeout ends as -3; what the user needs to hear is why.
  if (!FSucceeded && FTimedOut)
    FResultText = "Download Timeout";
  else if (!FSucceeded && FCancelled)
    FResultText = "Cancelled";
  else
    FResultText = Text;
}

// Replies are counted but their content is not looked at; no step waits for one.
void TTwUpdateSequence::BytesArrived(int Count) {
  if (Count < 1)
    return;
  FBytesReceived += Count;
  Lamps(lsRxBlink);
}
