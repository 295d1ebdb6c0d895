// The serial port component: settings, clients, the receive and transmit queues
// and the two threads of an open port. The system's calls are in SpCommDevice_*.
#include "SpComm.h"

#include "SpComPorts.h"
#include "SpCommBuffer.h"
#include "SpCommDevice.h"
#include "SpMainThread.h"
#include "SpNetPortName.h"
#include "SpThreadCheck.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace {

const char* const KMsgPortOpen = "Can't perform this operation while port is open";
const char* const KMsgOutputFull = "Output buffer is full. Please check comm status.";

} // namespace

int SpBaudrateValue(TSpBaudRate Rate) {
  static const int Values[] = {110,   300,   600,   1200,   2400,   4800,   9600,   14400,  19200,
                               38400, 56000, 57600, 115200, 128000, 230400, 256000, 460800, 921600};
  return Values[Rate];
}

int SpBitsPerByte(const TSpCommDeviceSettings& Settings) {
  return 1 + (5 + Settings.Databits) + (Settings.Parity == paNone ? 0 : 1) +
         (Settings.Stopbits == sb1 ? 1 : 2);
}

// What the threads of one Open share with Close. An event thread that a Close
// inside its own delivery could not join keeps its session until it is joined.
struct TSpCommSession {
  TSpHandOff HandOff;
  std::atomic<bool> Stopping{false};
};

struct TSpComm::TImpl {
  explicit TImpl(TSpComm* AOwner) : Owner(AOwner) {}

  void EventThreadMain(TSpCommSession& Session);
  void TransmitThreadMain(TSpCommSession& Session);
  void Deliver(TSpCommEvents Events);
  // The smallest room of the active clients.
  int ClientRoom();
  // Moves what the device holds into RxQueue while there is room. DeviceLock
  // (shared) and RxLock held.
  int FillRxQueue();
  // The two modes of WriteBuf.
  bool WriteQueued(const uint8_t* Bytes, int Count);
  bool WriteDirect(const uint8_t* Bytes, int Count);
  std::vector<ISpCommUser*> ClientSnapshot();
  bool StillClient(ISpCommUser* Client);
  void JoinEventThread();
  void JoinRetired();

  TSpComm* Owner;

  // Clients and free notifications: UI thread, guarded for readers elsewhere.
  std::mutex ClientLock;
  std::vector<ISpCommUser*> Clients;
  std::vector<TSpCommComponent*> Notified;
  std::atomic<int> ClientCount{0};

  std::unique_ptr<TSpCommDevice> Device;
  std::atomic<bool> Connected{false};
  std::atomic<bool> Closing{false};
  std::atomic<bool> LineLost{false};
  std::atomic<bool> TxEmptyPending{false};
  std::atomic<bool> ErrorPending{false};
  // Received bytes wait that the clients had no room for; ResumeInput asked
  // for them to be handed on.
  std::atomic<bool> RxHeld{false};
  std::atomic<bool> RxResumed{false};

  // Settings taken by Open; read by the threads.
  TSpCommEvents MonitorEvents = 0;
  bool SyncThreads = true;
  bool DirectWrite = false;
  int WriteTimeout = 1000;
  double MsPerByte = 0; // line time of one byte, for DrainOutput

  // The device's lifetime: shared by every call that reaches the device from
  // outside the port's own threads (ReadBuf, a direct write, purges, drains) and
  // by deliveries; exclusive in Open and Close. The two threads reach it without
  // the lock, as Close joins them before it closes the device. Lock order:
  // Direct, then Device, then Rx, then Tx; nobody takes it shared twice.
  std::shared_mutex DeviceLock;
  bool DeviceOpen = false;

  // Received bytes not yet handed over; this lock guards the queue only.
  std::mutex RxLock;
  std::unique_ptr<TSpCommBuffer> RxQueue;

  // The transmit queue; TxChanged: bytes queued, room freed, closed.
  std::mutex TxLock;
  std::condition_variable TxChanged;
  bool TxOpen = false;
  std::unique_ptr<TSpCommBuffer> TxQueue;
  uint64_t TxGeneration = 0; // counts purges, so a purged chunk is not removed twice
  std::mutex DirectLock;     // one direct writer at a time

  std::shared_ptr<TSpCommSession> Session;
  std::thread EventThread;
  std::thread TransmitThread;
  // Event threads that Close could not join: it ran inside their delivery.
  std::vector<std::pair<std::shared_ptr<TSpCommSession>, std::thread>> Retired;
  // Inside a hand-off of an event thread. Counted and read on the UI thread only
  // (deliveries without SyncThreads are not counted), which is why Open and
  // Close are UI-thread calls.
  int DeliveryDepth = 0;
};

std::vector<ISpCommUser*> TSpComm::TImpl::ClientSnapshot() {
  std::lock_guard Guard(ClientLock);
  return Clients;
}

bool TSpComm::TImpl::StillClient(ISpCommUser* Client) {
  std::lock_guard Guard(ClientLock);
  return std::find(Clients.begin(), Clients.end(), Client) != Clients.end();
}

int TSpComm::TImpl::FillRxQueue() {
  int Total = 0;
  uint8_t Chunk[4096];
  while (!LineLost.load()) {
    const int Room = RxQueue->Capacity() - RxQueue->Size();
    if (Room <= 0)
      break;
    const int Asked = std::min(Room, static_cast<int>(sizeof Chunk));
    const int N = Device->Read(Chunk, Asked);
    if (N < 0) {
      LineLost.store(true);
      if (MonitorEvents & ceError)
        ErrorPending.store(true);
      break;
    }
    if (N == 0)
      break;
    RxQueue->Write(Chunk, N);
    Total += N;
    // The driver had no more: asking again would only cost a read that returns
    // nothing, on the path of every reply. What comes later wakes the event wait.
    if (N < Asked)
      break;
  }
  return Total;
}

void TSpComm::TImpl::EventThreadMain(TSpCommSession& Session) {
  // After a hand-off the port may have been closed and opened again: test the
  // session's flag before touching anything else.
  while (!Session.Stopping.load()) {
    bool WatchInput;
    {
      std::lock_guard Guard(RxLock);
      // A full queue or a lost line: watching the device would only spin.
      WatchInput = !LineLost.load() && RxQueue->Size() < RxQueue->Capacity();
    }
    // A loss found by the last delivery's own read has not been told yet: tell it
    // now, since with the line gone nothing would end the wait.
    const unsigned Wait = ErrorPending.load() ? 0u : Device->WaitEvent(WatchInput);
    if (Session.Stopping.load())
      break;
    bool Arrived = false;
    if (Wait & (dwInput | dwLineLost)) {
      std::shared_lock Device(DeviceLock);
      std::lock_guard Guard(RxLock);
      Arrived = FillRxQueue() > 0;
      if ((Wait & dwLineLost) && !LineLost.exchange(true) && (MonitorEvents & ceError))
        ErrorPending.store(true);
    }
    // A line error is told as a lost line is, but the line stays: clients that
    // find LineLost false go on (the bytes' own checks catch what was garbled).
    if ((Wait & dwLineError) && (MonitorEvents & ceError))
      ErrorPending.store(true);
    if (RxResumed.exchange(false)) {
      std::lock_guard Guard(RxLock);
      Arrived = Arrived || RxQueue->Size() > 0;
    }
    TSpCommEvents Events = 0;
    if (TxEmptyPending.exchange(false))
      Events |= ceTxEmpty;
    if (ErrorPending.exchange(false))
      Events |= ceError;
    if (!Arrived && !Events)
      continue;
    if (SyncThreads)
      Session.HandOff.Run([this, Events] { Deliver(Events); });
    else
      Deliver(Events);
  }
  Session.HandOff.Finish();
}

void TSpComm::TImpl::Deliver(TSpCommEvents Events) {
  struct TDepthGuard {
    TImpl* Impl;
    bool Counted;
    ~TDepthGuard() {
      if (Counted)
        --Impl->DeliveryDepth;
    }
  } DepthGuard{this, SyncThreads};
  if (DepthGuard.Counted)
    ++DeliveryDepth;

  if (Events) {
    for (ISpCommUser* Client : ClientSnapshot())
      if (StillClient(Client))
        CallEventHandler([&] { Client->CommEvent(Events); });
  }

  const bool HandBlock = ClientCount.load() > 0 || (!Owner->OnRxChar && Owner->OnRxBuf);
  if (!HandBlock && !Owner->OnRxChar)
    return; // nobody takes them: the bytes wait for ReadBuf
  // Set before the rooms are read: a client that frees room after that sees it
  // in ResumeInput, so kept-back bytes never wait for a client that waits too.
  if (HandBlock)
    RxHeld.store(true);
  const int Room = HandBlock ? ClientRoom() : INT_MAX;
  std::vector<uint8_t> Block;
  int Waiting = 0;
  int Count = 0;
  {
    std::shared_lock Open(DeviceLock);
    if (!DeviceOpen)
      return;
    std::lock_guard Guard(RxLock);
    const bool WasFull = RxQueue->Size() == RxQueue->Capacity();
    // What came while this hand-off waited for the UI thread joins the block.
    // Delivered on the event thread itself, nothing waited since its own read.
    if (SyncThreads)
      FillRxQueue();
    Waiting = RxQueue->Size();
    // Rooms only grow until the block is handed: this thread is the only writer.
    Count = std::min(Waiting, Room);
    if (HandBlock && Count > 0) {
      Block.resize(static_cast<size_t>(Count));
      RxQueue->Read(Block.data(), Count);
      if (WasFull)
        Device->WakeEvents();
    }
    if (Count == Waiting)
      RxHeld.store(false);
  }
  if (!HandBlock) {
    if (Waiting > 0)
      CallEventHandler([&] { Owner->OnRxChar(Owner, Waiting); });
    return;
  }
  if (Count <= 0)
    return;
  for (ISpCommUser* Client : ClientSnapshot())
    if (StillClient(Client))
      CallEventHandler([&] { Client->CommDataReceived(Block.data(), Count); });
  if (Owner->OnRxBuf)
    CallEventHandler([&] { Owner->OnRxBuf(Owner, Block.data(), Count); });
}

int TSpComm::TImpl::ClientRoom() {
  int Room = INT_MAX;
  for (ISpCommUser* Client : ClientSnapshot())
    if (StillClient(Client))
      Room = std::min(Room, std::max(0, Client->CommDataRoom()));
  return Room;
}

void TSpComm::TImpl::TransmitThreadMain(TSpCommSession& Session) {
  std::vector<uint8_t> Chunk(static_cast<size_t>(TxQueue->Capacity()));
  std::unique_lock Guard(TxLock);
  for (;;) {
    TxChanged.wait(Guard, [&] { return Session.Stopping.load() || TxQueue->Size() > 0; });
    if (Session.Stopping.load())
      break;
    const int Count = TxQueue->Size();
    TxQueue->Peek(Chunk.data(), Count);
    const uint64_t Generation = TxGeneration;
    Guard.unlock();

    int Written = Count; // a lost line takes everything: nobody is listening
    if (!LineLost.load()) {
      Written = Device->Write(Chunk.data(), Count, -1);
      if (Written < 0) {
        Written = Count;
        if (!LineLost.exchange(true) && (MonitorEvents & ceError)) {
          ErrorPending.store(true);
          Device->WakeEvents();
        }
      }
    }

    Guard.lock();
    if (Generation == TxGeneration && Written > 0) {
      TxQueue->Read(Chunk.data(), Written);
      if (TxQueue->Size() == 0 && (MonitorEvents & ceTxEmpty) && ClientCount.load() > 0) {
        TxEmptyPending.store(true);
        Device->WakeEvents();
      }
    }
    TxChanged.notify_all();
  }
}

void TSpComm::TImpl::JoinEventThread() {
  if (!EventThread.joinable())
    return;
  Session->HandOff.ServiceUntilFinished();
  EventThread.join();
}

void TSpComm::TImpl::JoinRetired() {
  for (auto& [Retiree, Thread] : Retired) {
    Retiree->HandOff.ServiceUntilFinished();
    Thread.join();
  }
  Retired.clear();
}

// ---------------------------------------------------------------------------

TSpComm::TSpComm(TComponent* AOwner) : TComponent(AOwner), FImpl(std::make_unique<TImpl>(this)) {}

TSpComm::~TSpComm() {
  SP_ASSERT_UI_THREAD("TSpComm::~TSpComm");
  Close();
  FImpl->JoinRetired();
  std::lock_guard Guard(FImpl->ClientLock);
  for (TSpCommComponent* Component : FImpl->Notified)
    Component->FComm.store(nullptr);
  FImpl->Notified.clear();
  FImpl->Clients.clear();
  FImpl->ClientCount.store(0);
}

void TSpComm::SetPortNum(int Value) {
  SP_ASSERT_UI_THREAD("TSpComm::SetPortNum");
  if (Connected())
    throw ESpCommError(KMsgPortOpen);
  FPortNum = Value;
}

std::string TSpComm::FullDeviceName() const {
  if (SpIsDevicePath(DeviceName) || SpIsNetPortName(DeviceName))
    return DeviceName; // a path of its own: /dev/ttyUSB0; on Windows \\.\COM12 too

  std::string Name = DeviceName;
  const auto At = Name.find("%d");
  if (At != std::string::npos)
    Name.replace(At, 2, std::to_string(FPortNum));
  return "\\\\.\\" + Name;
}

bool TSpComm::Connected() const {
  return FImpl->Connected.load();
}

bool TSpComm::LineLost() const {
  return FImpl->LineLost.load();
}

void TSpComm::Open() {
  SP_ASSERT_UI_THREAD("TSpComm::Open");
  TImpl& I = *FImpl;
  if (Connected())
    throw ESpCommError(KMsgPortOpen);
  // Event threads left by a Close inside their own delivery; inside a delivery
  // they wait for it, and wait on until a later Open or the destructor.
  if (I.DeliveryDepth == 0)
    I.JoinRetired();

  TSpCommDeviceSettings Settings;
  Settings.Baudrate = Baudrate;
  Settings.Databits = Databits;
  Settings.Parity = Parity;
  Settings.Stopbits = Stopbits;
  Settings.FlowControl = FlowControl;
  Settings.Buffers = Buffers;
  Settings.MonitorEvents = MonitorEvents;
  Settings.ConnectTimeoutMs = ConnectTimeoutMs;
  const std::string Remote = SpRemotePortName(FullDeviceName());
  auto Device = Remote.empty() ? CreateSpCommDevice() : CreateSpNetCommDevice();
  Device->Open(Remote.empty() ? FullDeviceName() : Remote, Settings);

  I.MonitorEvents = MonitorEvents;
  I.SyncThreads = SyncThreads;
  I.DirectWrite = DirectWrite;
  I.WriteTimeout = Buffers.WriteTimeout;
  I.MsPerByte = 1000.0 * SpBitsPerByte(Settings) / SpBaudrateValue(Settings.Baudrate);
  I.LineLost.store(false);
  I.RxHeld.store(false);
  I.RxResumed.store(false);
  I.TxEmptyPending.store(false);
  I.ErrorPending.store(false);
  {
    std::unique_lock Open(I.DeviceLock);
    I.Device = std::move(Device);
    I.DeviceOpen = true;
    std::lock_guard Guard(I.RxLock);
    I.RxQueue = std::make_unique<TSpCommBuffer>(Buffers.ReadSize);
  }
  {
    std::lock_guard Guard(I.TxLock);
    I.TxQueue = std::make_unique<TSpCommBuffer>(Buffers.WriteSize);
    I.TxOpen = true;
  }
  I.Session = std::make_shared<TSpCommSession>();
  try {
    I.EventThread = std::thread([&I, Session = I.Session] { I.EventThreadMain(*Session); });
    // Direct writes never queue: a transmit thread would only wait, one more
    // thread per port (a flasher serving many boards counts them).
    if (!I.DirectWrite)
      I.TransmitThread = std::thread([&I, Session = I.Session] { I.TransmitThreadMain(*Session); });
  } catch (const std::system_error& Error) {
    I.Connected.store(true);
    Close();
    throw ESpCommError(std::string(" Error setting EventMask (") +
                           std::to_string(Error.code().value()) + "), " + Error.what(),
                       Error.code().value());
  }
  I.Connected.store(true);
}

void TSpComm::Close() {
  SP_ASSERT_UI_THREAD("TSpComm::Close");
  TImpl& I = *FImpl;
  if (!Connected() || I.Closing.exchange(true))
    return;
  I.Session->Stopping.store(true);
  {
    std::lock_guard Guard(I.TxLock);
    I.TxOpen = false;
  }
  I.TxChanged.notify_all();
  I.Device->WakeEvents();
  I.Device->WakeTransmit();
  if (I.TransmitThread.joinable())
    I.TransmitThread.join();
  // Inside a delivery the event thread may wait for this very call; it ends as
  // soon as the delivery returns and is joined by a later Open or the destructor.
  if (I.DeliveryDepth == 0)
    I.JoinEventThread();
  else if (I.EventThread.joinable())
    I.Retired.emplace_back(I.Session, std::move(I.EventThread));
  {
    // Waits for a ReadBuf, purge or drain under way; a direct write was woken.
    std::unique_lock Open(I.DeviceLock);
    I.DeviceOpen = false;
    I.Device->Close();
    std::lock_guard Guard(I.RxLock);
    I.RxQueue->Clear();
  }
  {
    std::lock_guard Guard(I.TxLock);
    I.TxQueue->Clear();
  }
  I.Connected.store(false);
  I.Closing.store(false);
  if (CloseDelayMs > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(CloseDelayMs));
}

bool TSpComm::WriteText(const std::string& Text) {
  return WriteBuf(Text.data(), static_cast<int>(Text.size()));
}

bool TSpComm::WriteBuf(const void* Buf, int Count) {
  if (Count < 0)
    return false;
  const auto* Bytes = static_cast<const uint8_t*>(Buf);
  return FImpl->DirectWrite ? FImpl->WriteDirect(Bytes, Count) : FImpl->WriteQueued(Bytes, Count);
}

bool TSpComm::TImpl::WriteQueued(const uint8_t* Bytes, int Count) {
  std::unique_lock Guard(TxLock);
  if (!TxOpen)
    return false;
  const auto Timeout = std::chrono::milliseconds(std::max(0, WriteTimeout));
  const int Capacity = TxQueue->Capacity();
  while (Count > 0) {
    // A write that fits is queued whole, so writers on several threads don't interleave.
    const int Need = std::min(Count, Capacity);
    if (!TxChanged.wait_for(Guard, Timeout,
                            [&] { return !TxOpen || Capacity - TxQueue->Size() >= Need; }))
      throw ESpCommError(KMsgOutputFull);
    if (!TxOpen)
      return false;
    const int N = std::min(Count, Capacity - TxQueue->Size());
    TxQueue->Write(Bytes, N);
    Bytes += N;
    Count -= N;
    TxChanged.notify_all();
  }
  return true;
}

bool TSpComm::TImpl::WriteDirect(const uint8_t* Bytes, int Count) {
  // Straight to the device, past the queue, with the queue's time-out for room.
  // Only the device's lifetime is held across the wait: the event thread and
  // ReadBuf go on receiving meanwhile.
  std::lock_guard Direct(DirectLock);
  std::shared_lock Open(DeviceLock);
  if (!DeviceOpen || Closing.load())
    return false;
  while (Count > 0) {
    const int N = LineLost.load() ? Count : Device->Write(Bytes, Count, WriteTimeout);
    if (N == 0) {
      if (Closing.load())
        return false; // woken by Close: a closed port drops writes
      throw ESpCommError(KMsgOutputFull);
    }
    if (N < 0) {
      // Told to the clients as the transmit thread tells it: the event thread
      // may be about to read, find the line already marked lost, and say nothing.
      if (!LineLost.exchange(true) && (MonitorEvents & ceError)) {
        ErrorPending.store(true);
        Device->WakeEvents();
      }
      return true; // a lost line takes everything
    }
    Bytes += N;
    Count -= N;
  }
  return true;
}

int TSpComm::ReadBuf(void* Buf, int Count) {
  TImpl& I = *FImpl;
  if (Count <= 0)
    return 0;
  auto* Bytes = static_cast<uint8_t*>(Buf);
  std::shared_lock Open(I.DeviceLock);
  if (!I.DeviceOpen)
    return 0;
  std::lock_guard Guard(I.RxLock);
  const bool WasFull = I.RxQueue->Size() == I.RxQueue->Capacity();
  int Taken = std::min(Count, I.RxQueue->Size());
  I.RxQueue->Read(Bytes, Taken);
  if (Taken < Count && !I.LineLost.load()) {
    const int N = I.Device->Read(Bytes + Taken, Count - Taken);
    if (N > 0)
      Taken += N;
  }
  if (WasFull && Taken > 0)
    I.Device->WakeEvents();
  return Taken;
}

bool TSpComm::DrainOutput(int TimeoutMs) {
  TImpl& I = *FImpl;
  using TClock = std::chrono::steady_clock;
  const auto Deadline = TClock::now() + std::chrono::milliseconds(std::max(0, TimeoutMs));
  {
    // The transmit thread takes a chunk off the queue once the driver holds it.
    std::unique_lock Guard(I.TxLock);
    if (!I.TxChanged.wait_until(Guard, Deadline, [&] {
          return !I.TxOpen || I.TxQueue->Size() == 0 || I.LineLost.load();
        }))
      return false;
  }
  for (;;) {
    int Waiting = 0;
    {
      std::shared_lock Open(I.DeviceLock);
      if (!I.DeviceOpen || I.LineLost.load())
        return true;
      Waiting = I.Device->OutputWaiting();
    }
    if (Waiting <= 0)
      return true;
    const auto Left = Deadline - TClock::now();
    if (Left <= TClock::duration::zero())
      return false;
    // The driver sends at the line rate: sleep for as long as that takes.
    const auto LineTime = std::chrono::duration_cast<TClock::duration>(
        std::chrono::duration<double, std::milli>(Waiting * I.MsPerByte + 1.0));
    std::this_thread::sleep_for(std::min<TClock::duration>(Left, LineTime));
  }
}

void TSpComm::PurgeReadWrite() {
  TImpl& I = *FImpl;
  // A direct write under way finishes first, as it did when it held the queue.
  std::unique_lock<std::mutex> Direct;
  if (I.DirectWrite)
    Direct = std::unique_lock(I.DirectLock);
  std::shared_lock Open(I.DeviceLock);
  if (!I.DeviceOpen)
    return;
  // The event thread reads under RxLock: nothing purged slips into the queue.
  std::lock_guard Guard(I.RxLock);
  I.RxQueue->Clear();
  I.RxHeld.store(false);
  I.Device->PurgeInput();
  {
    std::lock_guard Tx(I.TxLock);
    I.TxQueue->Clear();
    ++I.TxGeneration;
  }
  I.TxChanged.notify_all();
  I.Device->PurgeOutput();
  // The transmit thread drops the chunk it holds; the event thread watches again.
  // No direct write is under way (DirectLock); a wake left for them would cut
  // the next one's wait for room short.
  if (!I.DirectWrite)
    I.Device->WakeTransmit();
  I.Device->WakeEvents();
}

void TSpComm::ResumeInput() {
  TImpl& I = *FImpl;
  if (!I.RxHeld.load() || !I.RxHeld.exchange(false))
    return;
  std::shared_lock Open(I.DeviceLock);
  if (!I.DeviceOpen)
    return;
  I.RxResumed.store(true);
  I.Device->WakeEvents();
}

void TSpComm::InsertClient(ISpCommUser* Client) {
  SP_ASSERT_UI_THREAD("TSpComm::InsertClient");
  if (!Client)
    return;
  std::lock_guard Guard(FImpl->ClientLock);
  auto& Clients = FImpl->Clients;
  if (std::find(Clients.begin(), Clients.end(), Client) == Clients.end())
    Clients.push_back(Client);
  FImpl->ClientCount.store(static_cast<int>(Clients.size()));
}

void TSpComm::RemoveClient(ISpCommUser* Client) {
  SP_ASSERT_UI_THREAD("TSpComm::RemoveClient");
  std::lock_guard Guard(FImpl->ClientLock);
  auto& Clients = FImpl->Clients;
  Clients.erase(std::remove(Clients.begin(), Clients.end(), Client), Clients.end());
  FImpl->ClientCount.store(static_cast<int>(Clients.size()));
}

void TSpComm::AddFreeNotification(TSpCommComponent* Component) {
  std::lock_guard Guard(FImpl->ClientLock);
  auto& Notified = FImpl->Notified;
  if (std::find(Notified.begin(), Notified.end(), Component) == Notified.end())
    Notified.push_back(Component);
}

void TSpComm::RemoveFreeNotification(TSpCommComponent* Component) {
  std::lock_guard Guard(FImpl->ClientLock);
  auto& Notified = FImpl->Notified;
  Notified.erase(std::remove(Notified.begin(), Notified.end(), Component), Notified.end());
}

// ---------------------------------------------------------------------------

TSpCommComponent::TSpCommComponent(TComponent* AOwner)
    : TComponent(AOwner), FDispatcher(std::make_unique<TSpDispatcher>(this)) {}

TSpCommComponent::~TSpCommComponent() {
  SetComm(nullptr);
}

void TSpCommComponent::SetComm(TSpComm* Value) {
  SP_ASSERT_UI_THREAD("TSpCommComponent::SetComm");
  TSpComm* Old = FComm.load();
  if (Value == Old)
    return;
  if (Old) {
    Old->RemoveClient(FDispatcher.get());
    Old->RemoveFreeNotification(this);
  }
  FComm.store(Value);
  if (Value) {
    Value->InsertClient(FDispatcher.get());
    Value->AddFreeNotification(this);
  }
}

void TSpCommComponent::DataReceived(const uint8_t*, int) {}

void TSpCommComponent::CommEventReceived(TSpCommEvents) {}

// ---------------------------------------------------------------------------

TSpDispatcher::TSpDispatcher(TSpCommComponent* AOwner) : FOwner(AOwner) {}

bool TSpDispatcher::Active() const {
  return FActive.load();
}

void TSpDispatcher::SetActive(bool Value) {
  FActive.store(Value);
}

bool TSpDispatcher::WriteBuf(const void* Buf, int Count) {
  TSpComm* Comm = FOwner->FComm.load(); // once: SetComm may change it meanwhile
  return Comm ? Comm->WriteBuf(Buf, Count) : false;
}

void TSpDispatcher::PurgeReadWrite() {
  if (TSpComm* Comm = FOwner->FComm.load())
    Comm->PurgeReadWrite();
}

void TSpDispatcher::CommEvent(TSpCommEvents Events) {
  if (FActive.load())
    FOwner->CommEventReceived(Events);
}

void TSpDispatcher::CommDataReceived(const uint8_t* Buf, int Count) {
  if (FActive.load())
    FOwner->DataReceived(Buf, Count);
}

int TSpDispatcher::CommDataRoom() {
  return FActive.load() ? FOwner->DataRoom() : INT_MAX;
}

void TSpDispatcher::ResumeInput() {
  if (TSpComm* Comm = FOwner->FComm.load())
    Comm->ResumeInput();
}
