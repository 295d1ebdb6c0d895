// The worker base: the run loop, the receive FIFO and its waits, counted
// errors, the file stream and the end of a run.
#include "SpProtocol_p.h"

#include "SpFileStream.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>

TSpProtocolThread::TSpProtocolThread(TSpProtocol* AOwner)
    : FBuffer(std::max<int32_t>(0, AOwner->BufferSize())), FOwner(AOwner),
      FLink(std::make_shared<TSpWorkerLink>()) {
  FreeOnTerminate = true;
  FLink->Worker = this;
  SetPriority(tpHigher);
}

TSpProtocolThread::~TSpProtocolThread() {
  {
    std::lock_guard<std::mutex> Guard(FLink->Mutex);
    FLink->Worker = nullptr;
  }
  CloseStream();
}

void TSpProtocolThread::Execute() {
  while (!Terminated()) {
    bool Receiving = false;
    try {
      ResetState();
      Receiving = FOwner->Mode() == tmDownload;
      if (!Receiving)
        SendFiles();
      else
        ReceiveFiles();
      // A body returns when its batch is through; every failure left it
      // through FinishTransfer.
      FOwner->SetExitCode(ecSuccess);
    } catch (const ESpTransferEnd&) {
    } catch (const std::exception& E) {
      // A failure no layer turned into a code (a port error, no memory): never
      // report it as success, and keep its message. Written before the end is
      // reported, read after it on the UI thread.
      FOwner->FFailureText = E.what();
      FOwner->SetExitCode(ecProtocol);
    } catch (...) {
      FOwner->SetExitCode(ecProtocol);
    }
    // A receiver that gives up says so: a sender left without a word waits for
    // minutes. The peer's own cancel needs no answer.
    const int32_t Code = FOwner->FExitCode;
    if (Receiving && Code != ecSuccess && Code != ecPeerCancelled && !FCancelSent) {
      try {
        SendCancel();
      } catch (...) {
        // the port's own error; the run has ended anyway
      }
    }
    CloseStream();
    Terminate();
  }
}

void TSpProtocolThread::TerminatedSet() {
  FAbortTransfer = true;
  FTimeEvent.SetEvent();
}

void TSpProtocolThread::Cancel() {
  FCancelRequested = true;
  FAbortTransfer = true;
  FTimeEvent.SetEvent();
}

void TSpProtocolThread::ResetState() {
  // The FIFO starts empty and the port was purged before the worker started, so
  // what arrived since belongs to this transfer (an early start character); only a
  // repeated run starts from an empty FIFO.
  if (FRunCount++ > 0) {
    std::lock_guard<TSpCriticalSection> Guard(FCriticalSection);
    FBuffer.Clear();
    FBufferedCount = 0;
  }
  FErrorCount = 0;
  FErrorCode = 0;
  FCancelSent = false;
  // A Cancel or Terminate made before the run started still counts.
  FAbortTransfer = FCancelRequested.load() || Terminated();
}

void TSpProtocolThread::ReceiveData(const uint8_t* Buf, int Count) {
  if (FBufferOverrun)
    return;
  {
    std::lock_guard<TSpCriticalSection> Guard(FCriticalSection);
    const int Limit = std::min(MaxBufferedBytes, FBuffer.Capacity());
    if (FBuffer.Size() + Count > Limit) {
      FBufferOverrun = true;
    } else {
      FBuffer.Write(Buf, Count);
      FBufferedCount = FBuffer.Size();
    }
  }
  // Signalled after the lock is left, so the woken worker does not run straight
  // into the lock this thread still holds.
  FTimeEvent.SetEvent();
}

int TSpProtocolThread::DataRoom() const {
  // After an overrun every block is dropped: no reason to hold the port back.
  if (FBufferOverrun)
    return INT_MAX;
  return std::max(0, BufferLimit() - FBufferedCount.load());
}

int TSpProtocolThread::BufferLimit() const {
  return std::min(MaxBufferedBytes, FBuffer.Capacity());
}

void TSpProtocolThread::LineEvent() {
  FTimeEvent.SetEvent();
}

bool TSpProtocolThread::LineIsLost() const {
  TSpComm* Comm = FOwner->Comm();
  return Comm != nullptr && Comm->LineLost();
}

void TSpProtocolThread::SetFailureText(const std::string& Text) {
  // Read on the UI thread only after the run has ended.
  FOwner->FFailureText = Text;
}

bool TSpProtocolThread::WaitForData(int TimeoutMs, bool StopOnLineLost) {
  while (FBufferedCount.load() == 0 && !FAbortTransfer && !FBufferOverrun) {
    // Clear before the second test: a block arriving after it sets the event again.
    FTimeEvent.ResetEvent();
    if (FBufferedCount.load() > 0 || FAbortTransfer || FBufferOverrun)
      break;
    if (StopOnLineLost && LineIsLost())
      return false;
    if (FTimeEvent.WaitFor(TimeoutMs) != wrSignaled)
      return false;
  }
  return true;
}

int TSpProtocolThread::TakeByte() {
  if (FBufferOverrun) {
    SendCancel();
    FinishTransfer(ecOverrun);
  }
  if (FAbortTransfer)
    return 0;
  uint8_t Value;
  int Left;
  {
    std::lock_guard<TSpCriticalSection> Guard(FCriticalSection);
    if (FBuffer.Size() == 0)
      return rbTimedOut;
    FBuffer.Read(&Value, 1);
    Left = FBuffer.Size();
    FBufferedCount = Left;
  }
  // Half empty: let the port hand on what it kept back, before the FIFO runs dry.
  if (Left <= BufferLimit() / 2)
    FOwner->Dispatcher()->ResumeInput();
  return Value;
}

int TSpProtocolThread::ReadByte() {
  while (!WaitForData(FOwner->Timeout(), false))
    RecordError(ecTimeout, false);
  return TakeByte();
}

int TSpProtocolThread::ReadByteOrTimeout() {
  if (!WaitForData(FOwner->Timeout(), false)) {
    RecordError(ecTimeout, false);
    return rbTimedOut;
  }
  return TakeByte();
}

int TSpProtocolThread::TakeBytes(uint8_t* Buf, int Count) {
  int Taken, Left;
  {
    std::lock_guard<TSpCriticalSection> Guard(FCriticalSection);
    Taken = std::min(Count, FBuffer.Size());
    FBuffer.Read(Buf, Taken);
    Left = FBuffer.Size();
    FBufferedCount = Left;
  }
  if (Left <= BufferLimit() / 2)
    FOwner->Dispatcher()->ResumeInput();
  return Taken;
}

bool TSpProtocolThread::TakeArrived(uint8_t*& Buf, int& Count) {
  if (FBufferOverrun) {
    SendCancel();
    FinishTransfer(ecOverrun);
  }
  if (FAbortTransfer) {
    std::memset(Buf, 0, static_cast<size_t>(Count));
    Count = 0;
    return true;
  }
  const int Taken = TakeBytes(Buf, Count);
  Buf += Taken;
  Count -= Taken;
  return false;
}

bool TSpProtocolThread::ReadBytes(uint8_t* Buf, int Count, bool StopAtTimeOut) {
  while (Count > 0) {
    // A byte at a time would wait here just as often: only when the FIFO is empty.
    if (StopAtTimeOut) {
      if (!WaitForData(FOwner->Timeout(), false)) {
        RecordError(ecTimeout, false);
        return false;
      }
    } else {
      while (!WaitForData(FOwner->Timeout(), false))
        RecordError(ecTimeout, false);
    }
    if (TakeArrived(Buf, Count))
      return true;
  }
  return true;
}

bool TSpProtocolThread::ReadFrameBytes(uint8_t* Buf, int Count, int GapMs, int FrameMs) {
  using TClock = std::chrono::steady_clock;
  const auto Deadline = TClock::now() + std::chrono::milliseconds(std::max(1, FrameMs));
  while (Count > 0) {
    const auto Left =
        std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now()).count();
    if (Left <= 0 || !WaitForData(static_cast<int>(std::min<int64_t>(GapMs, Left)), false)) {
      RecordError(ecTimeout, false);
      return false;
    }
    if (TakeArrived(Buf, Count))
      return true;
  }
  return true;
}

int TSpProtocolThread::ReadByteBefore(std::chrono::steady_clock::time_point Deadline, bool Count) {
  const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        Deadline - std::chrono::steady_clock::now())
                        .count();
  const int WaitMs = static_cast<int>(std::clamp<int64_t>(Left, 0, FOwner->Timeout()));
  if (!WaitForData(WaitMs, false)) {
    if (Count)
      RecordError(ecTimeout, false);
    return rbTimedOut;
  }
  return TakeByte();
}

bool TSpProtocolThread::ByteComesWithin(int TimeoutMs) {
  return WaitForData(TimeoutMs, false) && DataAvailable() && !FAbortTransfer;
}

int TSpProtocolThread::ReadByteWithin(int TimeoutMs) {
  using TClock = std::chrono::steady_clock;
  const auto Deadline = TClock::now() + std::chrono::milliseconds(std::max(0, TimeoutMs));
  for (;;) {
    const auto Left =
        std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now()).count();
    // A wake-up without data (a line event) waits again for what is left.
    if (!WaitForData(static_cast<int>(std::max<int64_t>(0, Left)) + 1, true))
      return rbTimedOut;
    const int Value = TakeByte();
    if (Value != rbTimedOut)
      return Value;
  }
}

void TSpProtocolThread::PurgeInput() {
  FOwner->Dispatcher()->PurgeReadWrite();
  std::lock_guard<TSpCriticalSection> Guard(FCriticalSection);
  FBuffer.Clear();
  FBufferedCount = 0;
}

int TSpProtocolThread::TakeWaiting(uint8_t* Buf, int Capacity) {
  if (FBufferedCount.load() == 0)
    return 0;
  int Taken, Left;
  {
    std::lock_guard<TSpCriticalSection> Guard(FCriticalSection);
    const int Size = FBuffer.Size();
    Taken = std::min(Capacity, Size);
    FBuffer.Peek(Buf, Taken);
    if (Taken == Size && Taken > 0 && Buf[Taken - 1] == CAN &&
        (Taken == 1 || Buf[Taken - 2] != CAN))
      --Taken;
    FBuffer.Read(Buf, Taken);
    Left = FBuffer.Size();
    FBufferedCount = Left;
  }
  if (Taken > 0 && Left <= BufferLimit() / 2)
    FOwner->Dispatcher()->ResumeInput();
  return Taken;
}

int TSpProtocolThread::PeekByte() {
  if (FBufferedCount.load() == 0)
    return -1;
  std::lock_guard<TSpCriticalSection> Guard(FCriticalSection);
  if (FBuffer.Size() == 0)
    return -1;
  uint8_t Value;
  FBuffer.Peek(&Value, 1);
  return Value;
}

void TSpProtocolThread::WriteData(const void* Buf, int Count) {
  if (Terminated())
    return;
  FOwner->Dispatcher()->WriteBuf(Buf, Count);
}

void TSpProtocolThread::WriteByte(uint8_t Value) {
  WriteData(&Value, 1);
}

void TSpProtocolThread::RecordError(int32_t Code, bool CancelAtLimit) {
  const int32_t Count = FErrorCount.load() + 1;
  FErrorCode = Code;
  FErrorCount = Count;
  if (Count == FOwner->MaxErrors()) {
    if (CancelAtLimit)
      SendCancel();
    FinishTransfer(ecTooManyErrors);
  }
  if (!Terminated())
    RaiseEvent([this] {
      if (!Terminated())
        FOwner->DoError();
    });
}

bool TSpProtocolThread::RaiseEvent(const std::function<void()>& Method) {
  if (!FOwner->EventsOnWorker())
    return Synchronize(Method);
  Method();
  return true;
}

void TSpProtocolThread::StepDone() {
  if (FOwner->Recovery())
    FErrorCount = 0;
}

void TSpProtocolThread::FinishTransfer(int32_t Code) {
  FOwner->SetExitCode(Code);
  throw ESpTransferEnd{};
}

void TSpProtocolThread::OpenSourceFile(const std::string& FileName) {
  CloseStream();
  std::string Reason;
  FStream = TSpFileStream::OpenRead(FileName, &Reason);
  if (!FStream) {
    // The code alone does not say which file or why; written before the end is
    // reported, read after it.
    FOwner->FFailureText = "cannot open " + FileName + ": " + Reason;
    SendCancel();
    FinishTransfer(ecOpenFailed);
  }
}

bool TSpProtocolThread::CreateTargetFile(const std::string& FileName) {
  CloseStream();
  TSpFileStream::TOpenResult Result;
  std::string Reason;
  FStream = TSpFileStream::CreateNew(FileName, Result, &Reason);
  if (FStream)
    return true;
  if (Result == TSpFileStream::orExists)
    return false;
  FOwner->FFailureText = "cannot create " + FileName + ": " + Reason;
  SendCancel();
  FinishTransfer(ecCreateFailed);
}

void TSpProtocolThread::CloseStream() {
  FStream.reset();
}

bool TSpProtocolThread::AtEndOfStream() const {
  return !FStream || FStream->Position() == FStream->Size();
}
