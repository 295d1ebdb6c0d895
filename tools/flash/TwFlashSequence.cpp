#include "TwFlashSequence.h"

#include "SpMainThread.h"
#include "SpToolPort.h"

#include <atomic>

TTwFlashSequence::TTwFlashSequence(const std::string& Port, const std::string& FilePath,
                                   const std::string& SendPath)
    : TComponent(nullptr), SpCommPort(this), SpYModemPort(this), TimerPing(this),
      TimerDownload(this), TimerAbnormalLoad(this),
      Sequence({SpCommPort, SpYModemPort, TimerPing, TimerDownload, TimerAbnormalLoad}, this),
      FPort(Port), FFilePath(FilePath), FSendPath(SendPath) {
  // The window's layout.
  SpCommPort.Baudrate = br115200;
  SpCommPort.Databits = db8;
  SpCommPort.Parity = paNone;
  SpCommPort.Stopbits = sb1;
  SpCommPort.FlowControl = TSpFlowControl{};
  SpCommPort.FlowControl.ControlDtr = dtrDisabled;
  SpCommPort.FlowControl.ControlRts = rtsDisabled;
  // The window's 300 ms after closing would only delay the result line.
  SpCommPort.CloseDelayMs = 0;
  // The frames go to the device from the worker that made them, as in
  // twr52ymodem: no hand-off to a transmit thread per block, and one thread
  // less per board. The bytes and their order are the same.
  SpCommPort.DirectWrite = true;
  SpYModemPort.SetComm(&SpCommPort);
  SpYModemPort.SetMode(tmUpload);
  SpYModemPort.SetProtocol(YModem);
  for (TSpTimer* Timer : {&TimerPing, &TimerDownload, &TimerAbnormalLoad})
    Timer->SetEnabled(false);

  Sequence.BindHandlers();
  QueueEngineEvents();
  // Unattended: a step that fails ends this port's run instead of waiting for a
  // user who is not there.
  Sequence.EndOnStepError = true;
  Sequence.OnStatus = [this](TTwUpdateSequence*, const std::string& Text, TTwStatusColor) {
    ShowStatus(Text);
  };
  Sequence.OnFailureText = [this](TTwUpdateSequence*, const std::string& Text) {
    ShowStatus(Text);
  };
  Sequence.OnBarsClear = [this](TObject*) { FFileSize = -1; };
  Sequence.OnBarRange = [this](TTwUpdateSequence*, TTwBar Bar, int32_t, int32_t Max) {
    if (Bar == brMain)
      FFileSize = Max;
  };
  Sequence.OnBarPosition = [this](TTwUpdateSequence*, TTwBar Bar, int32_t Position) {
    if (Bar == brMain && FFileSize >= 0 && OnProgress)
      OnProgress(this, Position, FFileSize);
  };
  // Download becomes possible: press it.
  Sequence.OnDownloadReady = [this](TObject*) { Sequence.Download(FFilePath, FSendPath); };
  Sequence.OnEnd = [this](TObject*) { Finish(); };
}

void TTwFlashSequence::QueueEngineEvents() {
  // The engine's per-block events run on its worker, which then goes on at once
  // instead of waiting for the one loop that serves every board. The sequence's
  // handlers (its timers, bars and lamps) belong to the UI thread, so each event
  // is queued for them there: in the engine's order, and before the transfer's
  // end, which reaches the loop through the same queue after them.
  SpYModemPort.SetEventsOnWorker(true);
  auto Queue = [Alive = FAlive](std::function<void()> Call) {
    if (TSpMainThread* Loop = MainThread())
      Loop->Post([Alive, Call = std::move(Call)] {
        if (*Alive)
          Call();
      });
  };
  SpYModemPort.OnFileInfo = [Queue, Handler = SpYModemPort.OnFileInfo](
                                TObject* Sender, const std::string& Name, int32_t Size) {
    Queue([=] { Handler(Sender, Name, Size); });
  };
  SpYModemPort.OnPacketEvent = [Queue, Handler = SpYModemPort.OnPacketEvent](
                                   TObject* Sender, int32_t Packet, int32_t Bytes) {
    Queue([=] { Handler(Sender, Packet, Bytes); });
  };
  SpYModemPort.OnError = [Queue, Handler = SpYModemPort.OnError](TObject* Sender, int32_t Code,
                                                                 int32_t Count) {
    Queue([=] { Handler(Sender, Code, Count); });
  };
  // Received bytes go from the port's thread straight into the engine's FIFO,
  // without a wait for the loop per reply. The sequence only counts them (the
  // lamps, whether the board answered at all): the counts add up here and reach
  // it in one queued call for as many deliveries as came before it ran.
  SpCommPort.SyncThreads = false;
  auto Received = std::make_shared<std::atomic<int>>(0);
  SpCommPort.OnRxBuf = [Alive = FAlive, Received,
                        Handler = SpCommPort.OnRxBuf](TObject* Sender, const uint8_t*, int Count) {
    if (Count <= 0 || Received->fetch_add(Count) != 0)
      return;
    if (TSpMainThread* Loop = MainThread())
      Loop->Post([Alive, Received, Handler, Sender] {
        const int Total = Received->exchange(0);
        // The sequence's handler takes the count, not the bytes.
        if (*Alive && Total > 0)
          Handler(Sender, nullptr, Total);
      });
  };
}

TTwFlashSequence::~TTwFlashSequence() {
  // Queued events that have not run yet reach nothing (read on the UI thread).
  *FAlive = false;
  // The engine goes after the sequence and the timers and still services its
  // worker's pending events as it goes: let them reach nothing.
  // The three events of the worker stay: it may still read them, and what they
  // queue finds FAlive false.
  SpYModemPort.OnTransferStart = nullptr;
  SpYModemPort.OnTransferEnd = nullptr;
  // OnRxBuf stays for the same reason: the port's thread may still read it.
}

void TTwFlashSequence::ShowStatus(const std::string& Text) {
  if (OnStatus)
    OnStatus(this, Text);
}

void TTwFlashSequence::Finish() {
  if (FFinished)
    return;
  FFinished = true;
  if (OnFinished)
    OnFinished(this);
}

void TTwFlashSequence::Start() {
  if (FStarted)
    return;
  FStarted = true;
  try {
    std::string Error;
    if (!SpApplyPortName(FPort, SpCommPort, Error))
      throw ESpCommError(Error);
    SpCommPort.Open();
  } catch (const ESpCommError& E) {
    FOpenErrorCode = E.ErrorCode();
    FOpenError = ExceptionMessageForDisplay(E.what());
    ShowStatus(FOpenError);
    Finish();
    return;
  } catch (const std::exception& E) {
    // The window shows this in its error box and stays idle.
    FOpenError = ExceptionMessageForDisplay(E.what());
    ShowStatus(FOpenError);
    Finish();
    return;
  }
  Sequence.StartPingBurst();
}
