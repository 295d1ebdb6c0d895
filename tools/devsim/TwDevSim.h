// A simulated Tarnwell R-52 on a pseudo-terminal, registered as a COMn port.
//
// Two pseudo-terminals: the program under test opens the slave of the line pty
// through the port map; the receiving engine's own port (a TSpComm, which opens
// devices by path) opens the slave of a second, private pty. The relay thread
// joins the two masters, and everything the device hears or says passes through
// it, paced and, on request, mangled. So the engine runs exactly as it does on a
// real port, and the misbehaviours need no hooks inside it.
//
// Reports go to Out, one line each, flushed:
//   COM5 /dev/pts/7                        the port, always the first line
//   ping | download | reset                a command character
//   file <size> <path>                     the header arrived
//   error <code> <count>                   a recoverable error of the transfer
//   received <size> <sha256> <path>        an image arrived whole
//   failed <code> <meaning>                the update did not deliver an image
//   closed                                 with --once: the program under test
//                                          closed the line after an update
//                                          without a reset that arrived, or
//                                          after pings without an update
//   no reset within <ms> ms                with --once: neither a reset nor a
//                                          close came after an update
#pragma once

#include "SpComm.h"
#include "SpProtocol.h"
#include "SpTimer.h"
#include "TwDevSimOptions.h"
#include "TwDevSimRelay.h"
#include "TwLineUsers.h"
#include "TwPty.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

class TTwDevSim {
public:
  // UI thread (a TSpEventLoop or another MainThread) for all of it.
  TTwDevSim(const TTwDevSimOptions& Options, std::FILE* Out);
  ~TTwDevSim();

  // Creates the line, registers COMn, opens the engine's port, prints the port.
  // Throws std::runtime_error or ESpCommError on failure.
  void Start();

  int PortNumber() const { return FPortNumber; }
  const std::string& PortDevice() const;

  // With Options.Once: the update is over: "X" after a transfer or during it (the
  // transfer is cancelled first), the line closed by the program under test after
  // a transfer or after pings without a "D", or neither within
  // Options.ResetWaitMs after a transfer. Called once. The status is 0 when an
  // image arrived whole and the update ended, 1 when no image arrived whole,
  // NoResetStatus for a whole image without a reset.
  std::function<void(int Status)> OnFinished;
  static constexpr int NoResetStatus = 3;

private:
  void Report(const std::string& Line);
  void LineCommand(uint8_t Command);
  void DownloadRequest();
  void ResetRequest();
  void LineClosed();
  void FinishOnce(int Status);
  // With Once, after a transfer: the wait for its reset starts (again).
  void StartResetWait();
  void ResetWaitOver();
  void SessionBreak(TTwSessionFilter::TBreak Break);
  void EngineFileInfo(const std::string& Name, int64_t Size);
  void EngineError(int32_t Code, int32_t Count);
  void EngineTransferEnd(int32_t ExitCode);
  // Runs Call on the UI thread later, unless this object is gone by then.
  void PostToSelf(std::function<void()> Call);

  TTwDevSimOptions FOptions;
  std::FILE* FOut;
  std::unique_ptr<TTwPty> FLine;
  std::unique_ptr<TTwPty> FEngineLine;
  std::unique_ptr<TSpComm> FComm;
  std::unique_ptr<TSpYModem> FEngine;
  std::unique_ptr<TTwDevSimRelay> FRelay;
  std::unique_ptr<TTwLineUsers> FLineUsers;
  std::unique_ptr<TSpTimer> FResetWait;
  int FPortNumber = 0;
  std::shared_ptr<TTwDevSim*> FSelf; // weak references from posted calls

  bool FUpdated = false; // a transfer has ended since the last reset
  bool FImageWhole = false;
  bool FDownloadSeen = false;
  bool FPingSeen = false;
  bool FResetPending = false;  // "X" came during a transfer: reset at its end
  bool FClosedPending = false; // the line closed during a transfer: end at its end
  bool FFinished = false;      // OnFinished has been called
  std::string FFilePath;
  int64_t FFileSize = -1;
};
