// One device's update without a window: the window's sequence with the window's
// times, as if Download were pressed the moment it becomes enabled.
//
//   0 ms        open the port
//   200..800    "9" four times, 200 ms apart; Download enabled at 1300 ms
//   +1000       "D"
//   +3000       the YModem upload; watchdog 4000 ms from its start, 3000 ms after
//               each data block
//   end +2000   "X"
//   end +4000   close
//
// The step machines run on toolkit timers (TSpTimer, the window's rules) with the
// window's handler names, on the UI thread; nothing sleeps. The status texts are
// the window's: "Download Start", "Download Completed", "Download Error (-4)",
// "Download Error (-15,1)", "Download Timeout", "File Not Found".
#pragma once

#include "SpComm.h"
#include "SpProtocol.h"
#include "SpTimer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TTwFlashSequence : public TComponent {
public:
  // Port: "COMn", "\\.\COMn" or a device path; a name that opens nothing fails
  // this port alone, with the reason as its result.
  // FilePath is the image as chosen; SendPath, when given, the file the engine
  // sends in its place (a private copy of the same name).
  TTwFlashSequence(const std::string& Port, const std::string& FilePath,
                   const std::string& SendPath = "");
  ~TTwFlashSequence() override;

  // Opens the port and starts the ping burst; an open failure finishes at once.
  void Start();
  // The port's line is gone (device unplugged, other end closed): nothing reaches
  // the device any more, so the sequence ends now, not after its watchdog and the
  // reset's timers. A running transfer is cancelled; the result is "the line was
  // lost". Nothing changes once the transfer has ended. UI thread.
  void LineLost();

  const std::string& Port() const { return FPort; }
  bool Finished() const { return FFinished; }
  // The transfer ended with "Download Completed".
  bool Succeeded() const { return FSucceeded; }
  // The outcome in the window's words: "Download Completed", "Download Timeout"
  // (the watchdog fired and the transfer did not complete), "Download Error (-4)",
  // "File Not Found", "the line was lost", or the port's error message.
  const std::string& ResultText() const { return FResultText; }

  // Every text the window's status line would show, in order.
  std::function<void(TTwFlashSequence* Sender, const std::string& Text)> OnStatus;
  // The main bar: bytes sent of Size.
  std::function<void(TTwFlashSequence* Sender, int32_t Bytes, int32_t Size)> OnProgress;
  // The port is closed and the sequence idle.
  std::function<void(TTwFlashSequence* Sender)> OnFinished;

  // The window's engine and port, for tests that look inside.
  TSpComm SpCommPort;
  TSpYModem SpYModemPort;
  TSpTimer TimerPing;
  TSpTimer TimerDownload;
  TSpTimer TimerAbnormalLoad;

private:
  void ShowStatus(const std::string& Text);
  void Finish();
  void DisconnectSoon();

  void TimerPingTimer(TObject* Sender);
  void ButtonDownloadClick(TObject* Sender);
  void TimerDownloadTimer(TObject* Sender);
  void ButtonReceiveClick(TObject* Sender);
  void ButtonCancelClick(TObject* Sender);
  void ButtonResetClick(TObject* Sender);
  void ButtonDisconnectClick(TObject* Sender);
  void TimerAbnormalLoadTimer(TObject* Sender);
  void SpYModemPortTransferStart(TObject* Sender);
  void SpYModemPortFileInfo(TObject* Sender, const std::string& Name, int32_t Size);
  void SpYModemPortPacketEvent(TObject* Sender, int32_t Packet, int32_t ByteCount);
  void SpYModemPortError(TObject* Sender, int32_t ErrorCode, int32_t ErrorCount);
  void SpYModemPortTransferEnd(TObject* Sender, int32_t ExitCode);

  std::string FPort;
  std::string FFilePath;
  std::string FSendPath;
  int32_t FBinFileSize = 0;
  bool FStarted = false;
  bool FDisconnected = false;
  bool FTransferEnded = false;
  bool FTimedOut = false;
  bool FFinished = false;
  bool FSucceeded = false;
  bool FLineLost = false;
  std::string FResultText;
};
