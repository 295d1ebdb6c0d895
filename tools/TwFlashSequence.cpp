/*
 * Carries one device through an update with two chained step machines, each a timer whose Tag
 * holds the step to run next. Start opens the port and sets off the ping steps; the last of them
 * calls ButtonDownloadClick, which arms the download steps. Once the upload runs, the YModem
 * engine's events take over until SpYModemPortTransferEnd arms steps 3 and 4, reset and close. A
 * third timer is the watchdog that cancels a stalled upload. The tick handlers disable their timer
 * first, so a step that needs a successor must set Tag and interval and enable the timer again.
 */
#include "TwFlashSequence.h"

#include "SpToolPort.h"

#include <sys/stat.h>

// The handlers capture this, so the object must stay at one address for as long as it lives;
// TTwFlasher holds it through a unique_ptr for that. With an empty SendPath the engine sends
// FilePath itself.
TTwFlashSequence::TTwFlashSequence(const std::string& Port, const std::string& FilePath,
                                   const std::string& SendPath)
    : TComponent(nullptr), SpCommPort(this), SpYModemPort(this), TimerPing(this),
      TimerDownload(this), TimerAbnormalLoad(this), FPort(Port), FFilePath(FilePath),
      FSendPath(SendPath.empty() ? FilePath : SendPath) {
  // The window's layout.
  SpCommPort.Baudrate = br115200;
  SpCommPort.Databits = db8;
  SpCommPort.Parity = paNone;
  SpCommPort.Stopbits = sb1;
  SpCommPort.FlowControl = TSpFlowControl{};
  SpCommPort.FlowControl.ControlDtr = dtrDisabled;
  SpCommPort.FlowControl.ControlRts = rtsDisabled;
  SpYModemPort.SetComm(&SpCommPort);
  SpYModemPort.SetMode(tmUpload);
  SpYModemPort.SetProtocol(YModem);
  SpYModemPort.OnTransferStart = [this](TObject* S) { SpYModemPortTransferStart(S); };
  SpYModemPort.OnFileInfo = [this](TObject* S, const std::string& Name, int32_t Size) {
    SpYModemPortFileInfo(S, Name, Size);
  };
  SpYModemPort.OnPacketEvent = [this](TObject* S, int32_t Packet, int32_t Bytes) {
    SpYModemPortPacketEvent(S, Packet, Bytes);
  };
  SpYModemPort.OnError = [this](TObject* S, int32_t Code, int32_t Count) {
    SpYModemPortError(S, Code, Count);
  };
  SpYModemPort.OnTransferEnd = [this](TObject* S, int32_t Code) {
    SpYModemPortTransferEnd(S, Code);
  };
  // These intervals are starting values: every place that enables one of the timers sets its
  // interval first, such as 200 in Start and 1000 in ButtonDownloadClick.
  TimerPing.SetEnabled(false);
  TimerPing.SetInterval(300);
  TimerPing.OnTimer = [this](TObject* S) { TimerPingTimer(S); };
  TimerDownload.SetEnabled(false);
  TimerDownload.SetInterval(3000);
  TimerDownload.OnTimer = [this](TObject* S) { TimerDownloadTimer(S); };
  TimerAbnormalLoad.SetEnabled(false);
  TimerAbnormalLoad.SetInterval(5000);
  TimerAbnormalLoad.OnTimer = [this](TObject* S) { TimerAbnormalLoadTimer(S); };
}

TTwFlashSequence::~TTwFlashSequence() {
  // No tick may reach a handler once the members start to go.
  TimerPing.SetEnabled(false);
  TimerDownload.SetEnabled(false);
  TimerAbnormalLoad.SetEnabled(false);
}

void TTwFlashSequence::ShowStatus(const std::string& Text) {
  if (OnStatus) {
    OnStatus(this, Text);
  }
}

// Several paths can end the sequence, so the flag lets OnFinished through once. It is set before
// the call, so a handler that asks Finished() already gets true.
void TTwFlashSequence::Finish() {
  if (FFinished) {
    return;
  }
  FFinished = true;
  if (OnFinished) {
    OnFinished(this);
  }
}

void TTwFlashSequence::Start() {
  if (FStarted) {
    return;
  }
  FStarted = true;
  try {
    std::string Error;
    if (!SpApplyPortName(FPort, SpCommPort, Error)) {
      throw ESpCommError(Error);
    }
    SpCommPort.Open();
  } catch (const std::exception& E) {
    // The window shows this in its error box and stays idle.
    FResultText = ExceptionMessageForDisplay(E.what());
    ShowStatus(FResultText);
    // Marks the port as closed, so that a LineLost arriving later returns at once.
    FDisconnected = true;
    Finish();
    return;
  }
  // Tag 1 with 200 ms gives "9" at 200, 400, 600 and 800 ms. Step 5 then runs at 1000 ms, and step
  // 6 presses Download at 1300 ms.
  TimerPing.Tag = 1;
  TimerPing.SetInterval(200);
  TimerPing.SetEnabled(true);
}

// Stops all three timers, then ends in one of two ways: a running transfer is cancelled and its
// end event does the rest, otherwise the close is armed here.
void TTwFlashSequence::LineLost() {
  // After the transfer the device resets on "X" and may well drop the line (a USB
  // loader re-enumerates): the outcome is known, the timers close the port.
  if (!FStarted || FFinished || FDisconnected || FLineLost || FTransferEnded) {
    return;
  }
  FLineLost = true;
  TimerPing.SetEnabled(false);
  // A Tag of 0 makes the tick handler return without writing, should a tick still arrive.
  TimerPing.Tag = 0;
  TimerDownload.SetEnabled(false);
  TimerDownload.Tag = 0;
  TimerAbnormalLoad.SetEnabled(false);
  FResultText = "the line was lost";
  ShowStatus(FResultText);
  // FLineLost is already set here, so SpYModemPortTransferEnd takes its short branch: no "X", and
  // FResultText keeps the text set above.
  if (SpYModemPort.IsActive()) {
    SpYModemPort.Cancel(); // its end disconnects and finishes
    return;
  }
  // No transfer will report an end, so the flag is set by hand; without it step 4 would close the
  // port but not call Finish.
  FTransferEnded = true;
  DisconnectSoon();
}

void TTwFlashSequence::DisconnectSoon() {
  // Step 4 closes the port and finishes, from a timer tick of its own rather than
  // inside the port's or the engine's event.
  TimerDownload.Tag = 4;
  TimerDownload.SetInterval(1);
  TimerDownload.SetEnabled(true);
}

// Steps 1 to 4 each send a "9", step 5 is a pause and step 6 starts the download. Step is read
// before Tag moves on, so the tests below see the step that is due now.
void TTwFlashSequence::TimerPingTimer(TObject*) {
  TimerPing.SetEnabled(false);
  int Step = TimerPing.Tag;
  if (Step == 0) {
    return;
  }
  if (Step < 5) {
    SpCommPort.WriteText("9");
    TimerPing.Tag = Step + 1;
    TimerPing.SetInterval(200);
    TimerPing.SetEnabled(true);
  } else if (Step == 5) {
    TimerPing.Tag = 6;
    TimerPing.SetInterval(300);
    TimerPing.SetEnabled(true);
  } else if (Step == 6) {
    TimerPing.Tag = 0;
    // Download becomes enabled: press it.
    ButtonDownloadClick(this);
  } else {
    TimerPing.Tag = 0;
  }
}

// Checks the chosen image, not FSendPath, before anything is sent for the download. When it is
// missing, the port is closed before Finish, because OnFinished promises a closed port.
void TTwFlashSequence::ButtonDownloadClick(TObject* Sender) {
  struct stat Info {};
  if (stat(FFilePath.c_str(), &Info) != 0) {
    ButtonDisconnectClick(Sender);
    FResultText = "File Not Found";
    ShowStatus(FResultText);
    Finish();
    return;
  }
  ShowStatus("Download Start");
  TimerDownload.Tag = 1;
  TimerDownload.SetInterval(1000);
  TimerDownload.SetEnabled(true);
}

// Steps: 1 sends "D", 2 starts the upload, 3 sends "X", 4 closes the port. Steps 1 and 3 arm their
// successor themselves; between 2 and 3 the sequence waits for the transfer's end or the watchdog.
void TTwFlashSequence::TimerDownloadTimer(TObject* Sender) {
  TimerDownload.SetEnabled(false);
  switch (TimerDownload.Tag) {
  case 0:
    return;
  case 1:
    SpCommPort.WriteText("D");
    TimerDownload.Tag = 2;
    TimerDownload.SetInterval(3000);
    TimerDownload.SetEnabled(true);
    return;
  case 2:
    try {
      ButtonReceiveClick(Sender);
    } catch (const std::exception& E) {
      // No transfer runs whose end could go on with the sequence: end it here.
      FResultText = ExceptionMessageForDisplay(E.what());
      ShowStatus(FResultText);
      ButtonDisconnectClick(Sender);
      // Also keeps a later LineLost from replacing the result.
      FTransferEnded = true;
      Finish();
      return;
    }
    TimerDownload.Tag = 0;
    return;
  case 3:
    ButtonResetClick(Sender);
    TimerDownload.Tag = 4;
    TimerDownload.SetInterval(2000);
    TimerDownload.SetEnabled(true);
    return;
  case 4:
    TimerDownload.Tag = 0;
    ButtonDisconnectClick(Sender);
    // A transfer still running ends later and runs steps 3 and 4 once more.
    if (FTransferEnded) {
      Finish();
    }
    return;
  default:
    TimerDownload.Tag = 0;
    return;
  }
}

// The list is cleared first so that the upload consists of this one file.
void TTwFlashSequence::ButtonReceiveClick(TObject*) {
  SpYModemPort.Files().Clear();
  SpYModemPort.Files().Add(FSendPath);
  SpYModemPort.SetMode(tmUpload);
  SpYModemPort.Execute();
}

void TTwFlashSequence::ButtonCancelClick(TObject*) {
  SpYModemPort.Cancel();
}

void TTwFlashSequence::ButtonResetClick(TObject*) {
  SpCommPort.WriteText("X");
}

// FDisconnected tells LineLost that the port was closed on purpose, so a loss reported afterwards
// changes nothing.
void TTwFlashSequence::ButtonDisconnectClick(TObject*) {
  SpCommPort.Close();
  FDisconnected = true;
}

// Step 3 is armed here as well as in SpYModemPortTransferEnd, so the device gets its "X" even if
// the cancelled transfer is slow to end. If the end does come in time, it sets the same step again
// and the 2000 ms count from there.
void TTwFlashSequence::TimerAbnormalLoadTimer(TObject* Sender) {
  TimerAbnormalLoad.SetEnabled(false);
  FTimedOut = true;
  ShowStatus("Download Timeout");
  ButtonCancelClick(Sender);
  TimerDownload.Tag = 3;
  TimerDownload.SetInterval(2000);
  TimerDownload.SetEnabled(true);
}

void TTwFlashSequence::SpYModemPortTransferStart(TObject*) {
  TimerAbnormalLoad.SetInterval(4000);
  TimerAbnormalLoad.SetEnabled(true);
}

void TTwFlashSequence::SpYModemPortFileInfo(TObject*, const std::string&, int32_t Size) {
  // Kept because the packet events carry the bytes sent but not the total, which OnProgress needs.
  FBinFileSize = Size;
  if (OnProgress) {
    OnProgress(this, 0, Size);
  }
  TimerAbnormalLoad.SetInterval(4000);
  TimerAbnormalLoad.SetEnabled(true);
}

void TTwFlashSequence::SpYModemPortPacketEvent(TObject*, int32_t, int32_t ByteCount) {
  if (OnProgress) {
    OnProgress(this, ByteCount, FBinFileSize);
  }
  // Switched off and on so that the 3000 ms count from this block; a transfer of any length goes
  // on as long as its blocks keep coming.
  TimerAbnormalLoad.SetEnabled(false);
  TimerAbnormalLoad.SetInterval(3000);
  TimerAbnormalLoad.SetEnabled(true);
}

void TTwFlashSequence::SpYModemPortError(TObject*, int32_t ErrorCode, int32_t ErrorCount) {
  ShowStatus("Download Error (" + std::to_string(ErrorCode) + "," + std::to_string(ErrorCount) +
             ")");
}

void TTwFlashSequence::SpYModemPortTransferEnd(TObject*, int32_t ExitCode) {
  if (FLineLost) {
    // No "X" can reach the device: the update is over.
    FTransferEnded = true;
    FSucceeded = false;
    ShowStatus("Download Error (" + std::to_string(ExitCode) + ")");
    DisconnectSoon();
    return;
  }
  TimerDownload.Tag = 3;
  TimerDownload.SetInterval(2000);
  TimerDownload.SetEnabled(true);
  // Without this the watchdog could still fire during the 2000 ms before "X", show a timeout for a
  // transfer that has ended and arm step 3 afresh.
  TimerAbnormalLoad.SetEnabled(false);
  FTransferEnded = true;
  std::string Text;
  if (ExitCode == 0) {
    if (OnProgress) {
      // Brings the bar to its full size, whatever count the last packet event gave.
      OnProgress(this, FBinFileSize, FBinFileSize);
    }
    Text = "Download Completed";
  } else {
    Text = "Download Error (" + std::to_string(ExitCode) + ")";
    // A -5 from the port's own error says little without the port's message.
    if (!SpYModemPort.FailureText().empty()) {
      ShowStatus(SpYModemPort.FailureText());
    }
  }
  ShowStatus(Text);
  // Must come before FResultText, which reads it. A transfer that completes although the watchdog
  // fired keeps "Download Completed"; one that ends as -3 after the watchdog reads "Download
  // Timeout".
  FSucceeded = ExitCode == 0;
  // The cancel after a timeout ends as -3; what the user needs to hear is why.
  FResultText = FTimedOut && !FSucceeded ? "Download Timeout" : Text;
}
