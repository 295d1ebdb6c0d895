// The transfer component: starting a run, handing the port's bytes to its
// worker, the events, and the end of a run.
#include "SpProtocol_p.h"

#include "SpThreadCheck.h"

#include <climits>
#include <mutex>

TSpProtocol::TSpProtocol(TComponent* AOwner) : TSpCommComponent(AOwner) {
  // Port data reaches the component only while a transfer runs.
  Dispatcher()->SetActive(false);
}

TSpProtocol::~TSpProtocol() {
  EndTransferForDestruction();
}

void TSpProtocol::EndTransferForDestruction() {
  if (FThread == nullptr)
    return;
  FDestroying = true;
  std::shared_ptr<TSpHandOff> HandOff;
  {
    std::lock_guard<std::mutex> Guard(FWorkerLink->Mutex);
    if (TSpProtocolThread* Worker = FWorkerLink->Worker) {
      HandOff = Worker->HandOff();
      Worker->Terminate();
    }
  }
  // The worker now fails fast; its pending calls are skipped or stop at "being
  // destroyed". Waiting here is what keeps it from touching a dead component.
  if (HandOff)
    HandOff->ServiceUntilFinished();
  FThread = nullptr;
  SetWorkerLink(nullptr);
  Dispatcher()->SetActive(false);
}

void TSpProtocol::SetWorkerLink(std::shared_ptr<TSpWorkerLink> Link) {
  std::lock_guard<std::mutex> Guard(FDeliveryLock);
  FWorkerLink = std::move(Link);
}

int32_t TSpProtocol::ErrorCode() const {
  return FThread != nullptr ? FThread->ErrorCode() : 0;
}

int32_t TSpProtocol::ErrorCount() const {
  return FThread != nullptr ? FThread->ErrorCount() : 0;
}

void TSpProtocol::CheckInactive() {
  if (FThread != nullptr)
    throw ESpProtocolError("Transfer already in progress...");
}

void TSpProtocol::PrepareTransfer() {
  FExitCode = 0;
  FFailureText.clear();
  Dispatcher()->PurgeReadWrite();
  Dispatcher()->SetActive(true);
}

void TSpProtocol::Execute() {
  SP_ASSERT_UI_THREAD("TSpProtocol::Execute");
  CheckInactive();
  PrepareTransfer();
  TSpProtocolThread* Worker = nullptr;
  try {
    Worker = CreateProtocolThread();
  } catch (...) {
    Dispatcher()->SetActive(false);
    throw;
  }
  FThread = Worker;
  SetWorkerLink(Worker->Link());
  Worker->OnTerminate = [this](TObject* Sender) { ThreadTerminated(Sender); };
  DoTransferStart();
  Worker->Start();
}

void TSpProtocol::Cancel() {
  SP_ASSERT_UI_THREAD("TSpProtocol::Cancel");
  if (FThread != nullptr)
    FThread->Cancel();
}

void TSpProtocol::DataReceived(const uint8_t* Buf, int Count) {
  // Through the link rather than FThread: a port that delivers on its own thread
  // (SyncThreads off) may call this while the UI thread ends the transfer, and the
  // link tells whether the worker still takes blocks.
  if (Count <= 0)
    return;
  std::lock_guard<std::mutex> Guard(FDeliveryLock);
  if (!FWorkerLink)
    return;
  std::lock_guard<std::mutex> WorkerGuard(FWorkerLink->Mutex);
  if (FWorkerLink->Worker != nullptr)
    FWorkerLink->Worker->ReceiveData(Buf, Count);
}

int TSpProtocol::DataRoom() {
  std::lock_guard<std::mutex> Guard(FDeliveryLock);
  if (!FWorkerLink)
    return INT_MAX; // dropped anyway
  std::lock_guard<std::mutex> WorkerGuard(FWorkerLink->Mutex);
  return FWorkerLink->Worker != nullptr ? FWorkerLink->Worker->DataRoom() : INT_MAX;
}

void TSpProtocol::CommEventReceived(TSpCommEvents Events) {
  if ((Events & ceError) == 0)
    return;
  std::lock_guard<std::mutex> Guard(FDeliveryLock);
  if (!FWorkerLink)
    return;
  std::lock_guard<std::mutex> WorkerGuard(FWorkerLink->Mutex);
  if (FWorkerLink->Worker != nullptr)
    FWorkerLink->Worker->LineEvent();
}

void TSpProtocol::DoTransferStart() {
  if (OnTransferStart)
    CallEventHandler([this] { OnTransferStart(this); });
}

void TSpProtocol::DoTransferEnd() {
  if (OnTransferEnd)
    CallEventHandler([this] { OnTransferEnd(this, FExitCode); });
}

void TSpProtocol::DoError() {
  if (OnError)
    CallEventHandler([this] { OnError(this, ErrorCode(), ErrorCount()); });
}

void TSpProtocol::ThreadTerminated(TObject* /*Sender*/) {
  Dispatcher()->SetActive(false);
  // What the port kept back for the worker goes to the port's other takers now.
  Dispatcher()->ResumeInput();
  if (FDestroying)
    return;
  FThread = nullptr;
  SetWorkerLink(nullptr);
  DoTransferEnd();
}
