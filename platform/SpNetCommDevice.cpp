#include "SpNetCommDevice.h"

#include "SpNetLineSetup.h"

#include <algorithm>

using namespace SpTelnet;

namespace {

// How long Close waits for the server to confirm the end of the connection, so
// that the last bytes written reach the remote line before the socket goes.
constexpr int KCloseWaitMs = 1000;

} // namespace

int TSpNetCommDeviceBase::MsLeft(TClock::time_point Deadline) {
  const auto Left =
      std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now()).count();
  return Left < 0 ? 0 : static_cast<int>(Left);
}

void TSpNetCommDeviceBase::Open(const std::string& Name, const TSpCommDeviceSettings& S) {
  Close();
  FName = Name;
  TSpNetAddress Address;
  std::string Error;
  if (!SpParseNetPortName(Name, Address, Error))
    throw ESpCommError("Specified device not found (" + Name + ").", FCodes.NotFound);
  FTelnet = Address.Scheme == nsRfc2217;
  FCodec = TSpTelnetCodec(FTelnet);
  FEof = false;
  FLost = false;
  const auto Deadline =
      TClock::now() + std::chrono::milliseconds(S.ConnectTimeoutMs > 0 ? S.ConnectTimeoutMs : 0);
  Connect(Address, Deadline);
  if (S.Buffers.ReadSize < 1 || S.Buffers.WriteSize < 1)
    FailWith("Error initializing buffers ", FCodes.InvalidParameter, "");
  OpenWakes();
  if (FTelnet)
    SetUpLine(S, Deadline);
  AttachEvents();
}

void TSpNetCommDeviceBase::Close() {
  if (SocketOpen()) {
    // Our end first, then the server's: a socket closed with input unread
    // resets the connection, and a server may drop what it had not yet passed
    // to its line.
    {
      std::lock_guard Guard(FSendLock);
      FlushOut();
    }
    EndSending();
    const auto Deadline = TClock::now() + std::chrono::milliseconds(KCloseWaitMs);
    for (;;) {
      uint8_t Sink[4096];
      const int N = ReceiveRaw(Sink, sizeof Sink);
      if (N > 0)
        continue;
      if (N < 0)
        break;
      const int Wait = MsLeft(Deadline);
      if (Wait <= 0 || WaitReadable(Wait) <= 0)
        break;
    }
    CloseSocket();
  }
  FOut.clear();
  FRxPending.clear();
  CloseEvents();
}

int TSpNetCommDeviceBase::Read(void* Buf, int Count) {
  std::lock_guard Guard(FReadLock);
  auto* Bytes = static_cast<uint8_t*>(Buf);
  int Taken = TakePending(Bytes, Count);
  if (Taken == Count)
    return Taken;
  if (FEof)
    return Taken > 0 ? Taken : -1;
  // What the codec decodes is never longer than what it was given.
  std::vector<uint8_t> Raw(static_cast<size_t>(Count - Taken));
  const int N = ReceiveInto(Raw.data(), static_cast<int>(Raw.size()));
  if (N < 0) {
    FEof = true;
    return Taken > 0 ? Taken : -1;
  }
  Taken += TakePending(Bytes + Taken, Count - Taken);
  return Taken;
}

int TSpNetCommDeviceBase::Write(const void* Buf, int Count, int TimeoutMs) {
  const auto Deadline = TClock::now() + std::chrono::milliseconds(TimeoutMs < 0 ? 0 : TimeoutMs);
  const auto* Bytes = static_cast<const uint8_t*>(Buf);
  std::unique_lock Guard(FSendLock);
  for (;;) {
    if (FLost || !FlushOut())
      return -1;
    if (FOut.size() < KOutLimit) {
      // As much as fits: the escaped text of a block of 0xFF is twice its size.
      const int Taken = std::min(Count, static_cast<int>((KOutLimit - FOut.size()) / 2) + 1);
      if (FTelnet)
        TSpTelnetCodec::Escape(Bytes, Taken, FOut);
      else
        FOut.append(reinterpret_cast<const char*>(Bytes), static_cast<size_t>(Taken));
      if (!FlushOut())
        return -1;
      if (!FOut.empty())
        WakeEvents(); // the event thread sends the rest as the socket takes it
      return Taken;
    }
    int Wait = -1;
    if (TimeoutMs >= 0) {
      Wait = MsLeft(Deadline);
      if (Wait <= 0)
        return 0;
    }
    Guard.unlock();
    const int Room = WaitForRoom(Wait);
    Guard.lock();
    if (Room <= 0)
      return Room;
  }
}

void TSpNetCommDeviceBase::PurgeInput() {
  {
    // What the socket holds is the driver's input here.
    std::lock_guard Guard(FReadLock);
    FRxPending.clear();
    uint8_t Raw[4096];
    while (!FEof && ReceiveInto(Raw, sizeof Raw) > 0)
      FRxPending.clear();
    FRxPending.clear();
  }
  if (FTelnet)
    SendControl(TSpTelnetCodec::ComPortCommand(KPurgeData, 1));
}

void TSpNetCommDeviceBase::PurgeOutput() {
  // The bytes still queued here are left: dropping part of an escaped pair
  // would garble what follows. The server's purge, behind them, takes them.
  if (FTelnet)
    SendControl(TSpTelnetCodec::ComPortCommand(KPurgeData, 2));
}

int TSpNetCommDeviceBase::OutputWaiting() {
  std::lock_guard Guard(FSendLock);
  return static_cast<int>(FOut.size()) + SocketUnsent();
}

unsigned TSpNetCommDeviceBase::QueuedEvent(bool WatchInput, bool& Pending) {
  {
    std::lock_guard Guard(FReadLock);
    if (WatchInput && (!FRxPending.empty() || FEof))
      return dwInput;
  }
  std::lock_guard Guard(FSendLock);
  if (FLost)
    return dwLineLost;
  Pending = !FOut.empty();
  return 0;
}

// The telnet options, then the line's settings, each answer checked.
void TSpNetCommDeviceBase::SetUpLine(const TSpCommDeviceSettings& S, TClock::time_point Deadline) {
  SendControl(FCodec.Greeting());
  WaitUntil(Deadline, [&] { return FCodec.ComPortState() != tsPending; });
  if (FCodec.ComPortState() != tsAccepted)
    FailWith("Error writing dcb ", FCodes.NotRfc2217, SpComPortFailure(FCodec.ComPortState()));
  const std::vector<TSpLineRequest> Line = SpLineRequests(S);
  SendControl(SpLineCommands(S, Line));
  WaitUntil(Deadline, [&] { return SpLineAnswered(FCodec, Line); });
  std::string Detail;
  switch (SpLineCheck(FCodec, Line, Detail)) {
  case lfNone:
    return;
  case lfUnanswered:
    FailWith("Error writing dcb ", FCodes.TimedOut, Detail);
  case lfDifferent:
    FailWith("Error writing dcb ", FCodes.InvalidParameter, Detail);
  }
}

// Before the socket's events go to the event thread: the set-up's answers are
// read here.
template <typename TDone>
void TSpNetCommDeviceBase::WaitUntil(TClock::time_point Deadline, TDone Done) {
  std::lock_guard Guard(FReadLock);
  uint8_t Raw[4096];
  while (!Done() && !FEof) {
    const int Wait = MsLeft(Deadline);
    if (Wait <= 0)
      return;
    const int Ready = WaitReadable(Wait);
    if (Ready < 0)
      return;
    if (Ready > 0 && ReceiveInto(Raw, sizeof Raw) < 0)
      FEof = true;
  }
  if (FEof)
    FailWith("Error writing dcb ", FCodes.Reset, ", the server closed the connection");
}

int TSpNetCommDeviceBase::ReceiveInto(uint8_t* Raw, int Count) {
  const int N = ReceiveRaw(Raw, Count);
  if (N <= 0)
    return N;
  if (!FTelnet) {
    FRxPending.insert(FRxPending.end(), Raw, Raw + N);
    return N;
  }
  std::string Reply;
  FCodec.Decode(Raw, N, FRxPending, Reply);
  if (!Reply.empty())
    SendControl(Reply);
  return N;
}

int TSpNetCommDeviceBase::TakePending(uint8_t* Bytes, int Count) {
  const int N = std::min(Count, static_cast<int>(FRxPending.size()));
  std::copy(FRxPending.begin(), FRxPending.begin() + N, Bytes);
  FRxPending.erase(FRxPending.begin(), FRxPending.begin() + N);
  return N;
}

// A command between two writes: the output holds whole escaped writes only.
void TSpNetCommDeviceBase::SendControl(const std::string& Command) {
  std::lock_guard Guard(FSendLock);
  FOut += Command;
  FlushOut();
  if (!FOut.empty())
    WakeEvents();
}

bool TSpNetCommDeviceBase::FlushOut() {
  while (!FOut.empty() && !FLost) {
    const int N = SendRaw(FOut.data(), FOut.size());
    if (N > 0) {
      FOut.erase(0, static_cast<size_t>(N));
      continue;
    }
    if (N == 0)
      return true;
    FLost = true;
  }
  return !FLost;
}

[[noreturn]] void TSpNetCommDeviceBase::RaiseCantOpen(int Error) {
  Close();
  throw ESpCommError("Can't open specified device " + FName + " (Error " + std::to_string(Error) +
                         ", " + SpSystemErrorText(Error) + ")",
                     Error);
}

[[noreturn]] void TSpNetCommDeviceBase::FailWith(const char* What, int Error,
                                                 const std::string& Detail) {
  Close();
  throw ESpCommError(What + ("(" + std::to_string(Error) + "), " + SpSystemErrorText(Error)) +
                         (Detail.empty() ? "" : Detail + " (" + FName + ")"),
                     Error);
}
