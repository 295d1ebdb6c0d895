// One device's update without a window: the window's update sequence
// (TwUpdateSequence.h) on a port of its own, with Download pressed the moment it
// becomes possible. Nothing sleeps; the steps run on the UI thread's timers.
// The status texts are the window's: "Download Start", "Download Completed",
// "Download Error (-4)", "Download Error (-15,1)", "Download Timeout",
// "File Not Found".
#pragma once

#include "SpComm.h"
#include "SpProtocol.h"
#include "SpTimer.h"
#include "TwUpdateSequence.h"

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
  // The port's line is gone: TTwUpdateSequence::LineLost.
  void LineLost() { Sequence.LineLost(); }

  const std::string& Port() const { return FPort; }
  bool Finished() const { return FFinished; }
  // The transfer ended with "Download Completed".
  bool Succeeded() const { return Sequence.Succeeded(); }
  // The outcome in the window's words (TTwUpdateSequence::ResultText), or the
  // port's error message when it could not be opened.
  const std::string& ResultText() const {
    return FOpenError.empty() ? Sequence.ResultText() : FOpenError;
  }
  // The port could not be opened; the system's error code when the port said one
  // (errno on POSIX, GetLastError on Windows), else 0.
  bool OpenFailed() const { return !FOpenError.empty(); }
  int OpenErrorCode() const { return FOpenErrorCode; }

  // Every text the window's status line would show, in order, and the port's
  // message before a "Download Error (-5)" that it caused.
  std::function<void(TTwFlashSequence* Sender, const std::string& Text)> OnStatus;
  // The main bar: bytes sent of Size.
  std::function<void(TTwFlashSequence* Sender, int32_t Bytes, int32_t Size)> OnProgress;
  // The port is closed and the sequence idle.
  std::function<void(TTwFlashSequence* Sender)> OnFinished;

  // The window's engine and port, and the sequence on them.
  TSpComm SpCommPort;
  TSpYModem SpYModemPort;
  TSpTimer TimerPing;
  TSpTimer TimerDownload;
  TSpTimer TimerAbnormalLoad;
  TTwUpdateSequence Sequence;

private:
  // The engine's events, raised on its worker, queued for the sequence.
  void QueueEngineEvents();
  void ShowStatus(const std::string& Text);
  void Finish();

  std::string FPort;
  std::string FFilePath;
  std::string FSendPath;
  std::string FOpenError;
  int FOpenErrorCode = 0;
  int32_t FFileSize = -1; // the main bar's range; -1 until the transfer announced it
  bool FStarted = false;
  bool FFinished = false;
  // False once this sequence is gone; only the UI thread reads or writes it.
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};
