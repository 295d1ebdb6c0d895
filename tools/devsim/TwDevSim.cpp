#include "TwDevSim.h"

#include "SpComPortMap.h"
#include "SpMainThread.h"
#include "SpToolText.h"
#include "TwSha256.h"

#include <sys/stat.h>

TTwDevSim::TTwDevSim(const TTwDevSimOptions& Options, std::FILE* Out)
    : FOptions(Options), FOut(Out), FSelf(std::make_shared<TTwDevSim*>(this)) {}

TTwDevSim::~TTwDevSim() {
  *FSelf = nullptr;
  if (FLineUsers) {
    FLineUsers->Stop();
  }
  // The engine's last reply (an ACK) may still wait in the port's queue, which
  // Close drops: out to the relay with it, before the relay stops.
  if (FComm) {
    FComm->DrainOutput(1000);
  }
  if (FRelay) {
    FRelay->Stop();
  }
  FEngine.reset(); // ends a running transfer before its port goes
  if (FComm) {
    FComm->Close();
  }
  if (FPortNumber > 0) {
    UnregisterComPortLink(FPortNumber);
  }
}

const std::string& TTwDevSim::PortDevice() const {
  return FLine->SlavePath();
}

void TTwDevSim::Report(const std::string& Line) {
  std::fprintf(FOut, "%s\n", Line.c_str());
  std::fflush(FOut);
}

void TTwDevSim::PostToSelf(std::function<void()> Call) {
  std::weak_ptr<TTwDevSim*> Self = FSelf;
  MainThread()->Post([Self, Call = std::move(Call)] {
    if (auto Alive = Self.lock(); Alive && *Alive) {
      Call();
    }
  });
}

void TTwDevSim::Start() {
  FLine = std::make_unique<TTwPty>();
  FEngineLine = std::make_unique<TTwPty>();

  FComm = std::make_unique<TSpComm>();
  FComm->DeviceName = FEngineLine->SlavePath();
  FComm->Baudrate = br115200;
  FComm->CloseDelayMs = 0; // closed only as the simulator ends
  FComm->Open();

  FEngine = std::make_unique<TSpYModem>();
  FEngine->SetComm(FComm.get());
  FEngine->SetMode(tmDownload);
  FEngine->SetTimeout(FOptions.ReceiveTimeoutMs);
  // A device's loader asks again after a fault rather than giving up.
  FEngine->SetRecovery(true);
  FEngine->OnFileInfo = [this](TObject*, const std::string& Name, int32_t) {
    EngineFileInfo(Name, FEngine->FullFileSize());
  };
  FEngine->OnPacketEvent = [this](TObject*, int32_t, int32_t) { FRelay->FrameTaken(); };
  FEngine->OnError = [this](TObject*, int32_t Code, int32_t Count) { EngineError(Code, Count); };
  FEngine->OnTransferEnd = [this](TObject*, int32_t Code) { EngineTransferEnd(Code); };

  FRelay = std::make_unique<TTwDevSimRelay>(
      FLine->MasterFd(), FLine->SlaveFd(), FEngineLine->MasterFd(),
      TTwDevSimRelay::TSettings{FOptions.Baud, FOptions.LatencyMs});
  FRelay->OnCommand = [this](uint8_t Command) {
    PostToSelf([this, Command] { LineCommand(Command); });
  };
  FRelay->OnBreak = [this](TTwSessionFilter::TBreak Break) {
    PostToSelf([this, Break] { SessionBreak(Break); });
  };

  // A line that stays open and silent after an update (its reset lost on the
  // way, the program under test hung) must not keep --once waiting for ever.
  FResetWait = std::make_unique<TSpTimer>();
  FResetWait->SetEnabled(false);
  FResetWait->SetInterval(FOptions.ResetWaitMs);
  FResetWait->OnTimer = [this](TObject*) { ResetWaitOver(); };

  FLineUsers = std::make_unique<TTwLineUsers>(FLine->SlavePath());
  FLineUsers->OnAllClosed = [this] { PostToSelf([this] { LineClosed(); }); };
  FLineUsers->Start();

  FPortNumber = RegisterComPortLink(FLine->SlavePath());
  FRelay->Start();
  Report("COM" + std::to_string(FPortNumber) + " " + FLine->SlavePath());
}

void TTwDevSim::LineCommand(uint8_t Command) {
  switch (Command) {
  case '9':
    Report("ping");
    FPingSeen = true;
    // The program under test is still there: it may yet send the reset.
    if (FResetWait->Enabled()) {
      StartResetWait();
    }
    break;
  case 'D':
    DownloadRequest();
    break;
  case 'X':
    ResetRequest();
    break;
  default:
    break; // line noise, or the tail of an earlier transfer
  }
}

void TTwDevSim::DownloadRequest() {
  Report("download");
  FResetWait->SetEnabled(false); // a new update: the wait starts after it
  FDownloadSeen = true;
  FUpdated = false;
  FImageWhole = false;
  FFilePath.clear();
  FFileSize = -1;
  if (FOptions.Silent || FEngine->IsActive()) {
    FRelay->EndSession();
    return;
  }
  TTwSessionOptions Session = FOptions.Session;
  Session.Streaming = FOptions.Protocol == YModemG;
  // The filter must be in place before the engine's first start request.
  FRelay->BeginSession(Session);
  FEngine->SetProtocol(FOptions.Protocol);
  FEngine->SetTargetFolder(FOptions.OutDir);
  try {
    FEngine->Execute();
  } catch (const std::exception& E) {
    Report(std::string("failed 0 ") + E.what());
    FRelay->EndSession();
    FUpdated = true; // an update that went wrong: its reset (or the wait) ends --once
    if (FOptions.Once) {
      StartResetWait();
    }
  }
}

void TTwDevSim::ResetRequest() {
  Report("reset");
  // A silent device has still been through an update once "D" has come.
  if (FOptions.Once && (FUpdated || FOptions.Silent)) {
    FinishOnce(FImageWhole ? 0 : 1);
  }
}

void TTwDevSim::FinishOnce(int Status) {
  // A reset, the line's close and the end of the wait can all come at the end of
  // one update: the first of them ends it.
  if (FFinished) {
    return;
  }
  FFinished = true;
  FResetWait->SetEnabled(false);
  if (OnFinished) {
    OnFinished(Status);
  }
}

void TTwDevSim::StartResetWait() {
  FResetWait->SetEnabled(false);
  FResetWait->SetEnabled(true);
}

void TTwDevSim::ResetWaitOver() {
  FResetWait->SetEnabled(false);
  if (FFinished || FEngine->IsActive()) {
    return;
  }
  Report("no reset within " + std::to_string(FOptions.ResetWaitMs) + " ms");
  FinishOnce(FImageWhole ? NoResetStatus : 1);
}

void TTwDevSim::LineClosed() {
  // The program under test has let go of the line: with --once an update that has
  // run is over, also when its "X" was lost on the way. A transfer still running
  // ends by its own time-outs (the sender is gone) and finishes then.
  if (!FOptions.Once || FFinished) {
    return;
  }
  if (!FDownloadSeen) {
    // It talked to the device and went without asking for an update (it gave up,
    // or was stopped): nobody is left to send the "D". An open and close without
    // a word (a program looking at the port) is no such end.
    if (FPingSeen) {
      Report("closed");
      FinishOnce(1);
    }
    return;
  }
  if (FEngine->IsActive()) {
    FClosedPending = true;
    return;
  }
  if ((FUpdated || FOptions.Silent) && !FFinished) {
    Report("closed");
    FinishOnce(FImageWhole ? 0 : 1);
  }
}

void TTwDevSim::SessionBreak(TTwSessionFilter::TBreak Break) {
  if (Break == TTwSessionFilter::bkReset) {
    // A device resets whatever its loader was doing: the transfer goes first.
    FResetPending = true;
    FEngine->Cancel();
    if (!FEngine->IsActive()) {
      FResetPending = false;
      ResetRequest();
    }
    return;
  }
  Report(Break == TTwSessionFilter::bkStall ? "stall" : "cancel");
  FEngine->Cancel();
}

void TTwDevSim::EngineFileInfo(const std::string& Name, int64_t Size) {
  FFilePath = Name;
  FFileSize = Size;
  FRelay->FrameTaken();
  Report("file " + std::to_string(Size) + " " + SpPrintableText(Name));
}

void TTwDevSim::EngineError(int32_t Code, int32_t Count) {
  Report("error " + std::to_string(Code) + " " + std::to_string(Count));
}

void TTwDevSim::EngineTransferEnd(int32_t ExitCode) {
  FRelay->EndSession(ExitCode == 0);
  FUpdated = true;
  struct stat Info {};
  bool HaveFile = !FFilePath.empty() && stat(FFilePath.c_str(), &Info) == 0;
  // A header without a usable size announces none (-1); then all data counts.
  bool SizeKnown = FFileSize >= 0;
  FImageWhole = ExitCode == 0 && HaveFile && (!SizeKnown || Info.st_size == FFileSize);
  if (FImageWhole) {
    Report("received " + std::to_string(Info.st_size) + " " + TTwSha256::HexOfFile(FFilePath) +
           " " + SpPrintableText(FFilePath));
  } else if (ExitCode == 0 && HaveFile) {
    Report("failed 0 " + std::to_string(Info.st_size) + " bytes stored, " +
           std::to_string(FFileSize) + " announced");
  } else if (ExitCode == 0) {
    Report("failed 0 no image in the batch");
  } else {
    Report("failed " + std::to_string(ExitCode) + " " + TransferCodeMeaning(ExitCode));
  }
  if (FResetPending) {
    FResetPending = false;
    FClosedPending = false;
    ResetRequest();
  } else if (FClosedPending) {
    FClosedPending = false;
    if (FOptions.Once && !FFinished) {
      Report("closed");
      FinishOnce(FImageWhole ? 0 : 1);
    }
  } else if (FOptions.Once && !FFinished) {
    StartResetWait();
  }
}
