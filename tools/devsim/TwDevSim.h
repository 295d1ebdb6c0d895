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
//                                          without a reset that arrived
#pragma once

#include "SpComm.h"
#include "SpProtocol.h"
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
  // transfer is cancelled first), or the line closed by the program under test
  // after a transfer. The status is 0 when an image arrived whole.
  std::function<void(int Status)> OnFinished;

private:
  void Report(const std::string& Line);
  void LineCommand(uint8_t Command);
  void DownloadRequest();
  void ResetRequest();
  void LineClosed();
  void FinishOnce();
  void SessionBreak(TTwSessionFilter::TBreak Break);
  void EngineFileInfo(const std::string& Name, int32_t Size);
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
  int FPortNumber = 0;
  std::shared_ptr<TTwDevSim*> FSelf; // weak references from posted calls

  bool FUpdated = false; // a transfer has ended since the last reset
  bool FImageWhole = false;
  bool FDownloadSeen = false;
  bool FResetPending = false;  // "X" came during a transfer: reset at its end
  bool FClosedPending = false; // the line closed during a transfer: end at its end
  std::string FFilePath;
  int64_t FFileSize = -1;
};
