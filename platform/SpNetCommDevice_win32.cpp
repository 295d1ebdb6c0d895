// Windows: a serial port on another machine over Winsock, rfc2217:// or
// socket://, as SpNetCommDevice_linux.cpp does it on POSIX sockets. The socket
// is non-blocking; after the line's set-up its network events go to one event
// object (WSAEventSelect), which whichever thread wakes on it takes apart into
// "readable" and "writable" events of our own, so the event thread and the
// transmit thread each wait for what they need.
#include "SpCommDevice.h"

#include "SpNetLineSetup.h"
#include "SpNetPortName.h"
#include "SpTelnet.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;
using namespace SpTelnet;

constexpr size_t KOutLimit = 8192;
// As on Linux: probes after 5 s of silence, one a second.
constexpr ULONG KKeepIdleMs = 5000, KKeepIntervalMs = 1000;
constexpr int KCloseWaitMs = 1000;

int MsLeft(TClock::time_point Deadline) {
  const auto Left =
      std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now()).count();
  return Left < 0 ? 0 : static_cast<int>(Left);
}

// Waits until Sock is readable (or writable), at most Ms; true when it is.
bool SelectFor(SOCKET Sock, bool Write, int Ms) {
  fd_set Set, Errors;
  FD_ZERO(&Set);
  FD_ZERO(&Errors);
  FD_SET(Sock, &Set);
  FD_SET(Sock, &Errors);
  timeval Timeout{Ms / 1000, (Ms % 1000) * 1000};
  const int Ready = select(0, Write ? nullptr : &Set, Write ? &Set : nullptr, &Errors, &Timeout);
  return Ready > 0;
}

bool StartWinsock() {
  static const bool Started = [] {
    WSADATA Data;
    return WSAStartup(MAKEWORD(2, 2), &Data) == 0;
  }();
  return Started;
}

class TSpNetCommDeviceWin32 final : public TSpCommDevice {
public:
  ~TSpNetCommDeviceWin32() override { Close(); }

  void Open(const std::string& Name, const TSpCommDeviceSettings& S) override {
    Close();
    FName = Name;
    TSpNetAddress Address;
    std::string Error;
    if (!SpParseNetPortName(Name, Address, Error))
      throw ESpCommError("Specified device not found (" + Name + ").", ERROR_FILE_NOT_FOUND);
    if (!StartWinsock())
      RaiseCantOpen(WSAGetLastError());
    FTelnet = Address.Scheme == nsRfc2217;
    FCodec = TSpTelnetCodec(FTelnet);
    FEof = false;
    FLost = false;
    const auto Deadline =
        TClock::now() + std::chrono::milliseconds(S.ConnectTimeoutMs > 0 ? S.ConnectTimeoutMs : 0);
    Connect(Address, Deadline);

    const BOOL On = TRUE;
    setsockopt(FSock, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&On), sizeof On);
    setsockopt(FSock, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&On), sizeof On);
    tcp_keepalive Keep{1, KKeepIdleMs, KKeepIntervalMs};
    DWORD Returned = 0;
    WSAIoctl(FSock, SIO_KEEPALIVE_VALS, &Keep, sizeof Keep, nullptr, 0, &Returned, nullptr,
             nullptr); // an older stack keeps its own intervals

    if (S.Buffers.ReadSize < 1 || S.Buffers.WriteSize < 1)
      FailWith("Error initializing buffers ", ERROR_INVALID_PARAMETER, "");
    if (FTelnet)
      SetUpLine(S, Deadline);

    FNetEvent = WSACreateEvent();
    FReadable = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    FWritable = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    FEventWake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    FTransmitWake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (FNetEvent == WSA_INVALID_EVENT || !FReadable || !FWritable || !FEventWake || !FTransmitWake)
      FailWith(" Error setting EventMask ", static_cast<int>(GetLastError()), "");
    if (WSAEventSelect(FSock, FNetEvent, FD_READ | FD_WRITE | FD_CLOSE) != 0)
      FailWith(" Error setting EventMask ", WSAGetLastError(), "");
  }

  void Close() override {
    if (FSock != INVALID_SOCKET) {
      // Our end first, then the server's, as on Linux: the last bytes written
      // reach the remote line before the socket goes.
      {
        std::lock_guard Guard(FSendLock);
        FlushOut();
      }
      if (FNetEvent != WSA_INVALID_EVENT)
        WSAEventSelect(FSock, nullptr, 0);
      u_long NonBlocking = 1;
      ioctlsocket(FSock, FIONBIO, &NonBlocking);
      shutdown(FSock, SD_SEND);
      const auto Deadline = TClock::now() + std::chrono::milliseconds(KCloseWaitMs);
      for (;;) {
        char Sink[4096];
        const int N = recv(FSock, Sink, sizeof Sink, 0);
        if (N > 0)
          continue;
        if (N == 0 || WSAGetLastError() != WSAEWOULDBLOCK)
          break;
        const int Wait = MsLeft(Deadline);
        if (Wait <= 0 || !SelectFor(FSock, false, Wait))
          break;
      }
      closesocket(FSock);
      FSock = INVALID_SOCKET;
    }
    for (HANDLE* Handle : {&FReadable, &FWritable, &FEventWake, &FTransmitWake})
      if (*Handle) {
        CloseHandle(*Handle);
        *Handle = nullptr;
      }
    if (FNetEvent != WSA_INVALID_EVENT) {
      WSACloseEvent(FNetEvent);
      FNetEvent = WSA_INVALID_EVENT;
    }
    FOut.clear();
    FRxPending.clear();
  }

  unsigned WaitEvent(bool WatchInput) override {
    for (;;) {
      bool Pending;
      {
        std::lock_guard Guard(FReadLock);
        if (WatchInput && (!FRxPending.empty() || FEof))
          return dwInput;
      }
      {
        std::lock_guard Guard(FSendLock);
        if (FLost)
          return dwLineLost;
        Pending = !FOut.empty();
      }
      if (!WatchInput && FClosed)
        return dwLineLost;
      HANDLE Handles[4] = {FEventWake, FNetEvent};
      DWORD Count = 2;
      const DWORD ReadAt = WatchInput ? Count++ : MAXDWORD;
      if (WatchInput)
        Handles[ReadAt] = FReadable;
      const DWORD WriteAt = Pending ? Count++ : MAXDWORD;
      if (Pending)
        Handles[WriteAt] = FWritable;
      const DWORD Got = WaitForMultipleObjects(Count, Handles, FALSE, INFINITE);
      if (Got == WAIT_OBJECT_0)
        return dwWoken;
      if (Got == WAIT_OBJECT_0 + 1) {
        Pump();
      } else if (Got == WAIT_OBJECT_0 + ReadAt) {
        return dwInput;
      } else if (Got == WAIT_OBJECT_0 + WriteAt) {
        std::lock_guard Guard(FSendLock);
        if (!FlushOut())
          return dwLineLost;
      } else {
        return dwLineLost;
      }
    }
  }

  void WakeEvents() override { SetEvent(FEventWake); }

  int Read(void* Buf, int Count) override {
    std::lock_guard Guard(FReadLock);
    auto* Bytes = static_cast<uint8_t*>(Buf);
    int Taken = TakePending(Bytes, Count);
    if (Taken == Count)
      return Taken;
    if (FEof)
      return Taken > 0 ? Taken : -1;
    std::vector<uint8_t> Raw(static_cast<size_t>(Count - Taken));
    if (ReceiveInto(Raw.data(), static_cast<int>(Raw.size())) < 0) {
      FEof = true;
      return Taken > 0 ? Taken : -1;
    }
    Taken += TakePending(Bytes + Taken, Count - Taken);
    return Taken;
  }

  int Write(const void* Buf, int Count, int TimeoutMs) override {
    const auto Deadline = TClock::now() + std::chrono::milliseconds(TimeoutMs < 0 ? 0 : TimeoutMs);
    const auto* Bytes = static_cast<const uint8_t*>(Buf);
    std::unique_lock Guard(FSendLock);
    for (;;) {
      if (FLost || !FlushOut())
        return -1;
      if (FOut.size() < KOutLimit) {
        const int Taken = std::min(Count, static_cast<int>((KOutLimit - FOut.size()) / 2) + 1);
        if (FTelnet)
          TSpTelnetCodec::Escape(Bytes, Taken, FOut);
        else
          FOut.append(reinterpret_cast<const char*>(Bytes), static_cast<size_t>(Taken));
        if (!FlushOut())
          return -1;
        if (!FOut.empty())
          SetEvent(FEventWake); // the event thread sends the rest as the socket takes it
        return Taken;
      }
      DWORD Wait = INFINITE;
      if (TimeoutMs >= 0) {
        const int Left = MsLeft(Deadline);
        if (Left <= 0)
          return 0;
        Wait = static_cast<DWORD>(Left);
      }
      Guard.unlock();
      HANDLE Handles[3] = {FTransmitWake, FWritable, FNetEvent};
      const DWORD Got = WaitForMultipleObjects(3, Handles, FALSE, Wait);
      if (Got == WAIT_OBJECT_0 + 2)
        Pump();
      Guard.lock();
      if (Got == WAIT_OBJECT_0)
        return 0;
      if (Got == WAIT_FAILED)
        return -1;
    }
  }

  void WakeTransmit() override { SetEvent(FTransmitWake); }

  void PurgeInput() override {
    {
      std::lock_guard Guard(FReadLock);
      uint8_t Raw[4096];
      while (!FEof && ReceiveInto(Raw, sizeof Raw) > 0)
        FRxPending.clear();
      FRxPending.clear();
    }
    if (FTelnet)
      SendControl(TSpTelnetCodec::ComPortCommand(KPurgeData, 1));
  }

  void PurgeOutput() override {
    // As on Linux: the escaped bytes queued here stay whole; the server's purge,
    // behind them, takes them.
    if (FTelnet)
      SendControl(TSpTelnetCodec::ComPortCommand(KPurgeData, 2));
  }

  int OutputWaiting() override {
    std::lock_guard Guard(FSendLock);
    return static_cast<int>(FOut.size());
  }

private:
  void Connect(const TSpNetAddress& Address, TClock::time_point Deadline) {
    addrinfo Hints{};
    Hints.ai_family = AF_UNSPEC;
    Hints.ai_socktype = SOCK_STREAM;
    addrinfo* Found = nullptr;
    const std::string Service = std::to_string(Address.Port);
    if (getaddrinfo(Address.Host.c_str(), Service.c_str(), &Hints, &Found) != 0)
      throw ESpCommError("Specified device not found (" + FName + ").", ERROR_FILE_NOT_FOUND);
    int Error = WSAETIMEDOUT;
    for (addrinfo* A = Found; A && FSock == INVALID_SOCKET; A = A->ai_next) {
      const SOCKET Sock = socket(A->ai_family, A->ai_socktype, A->ai_protocol);
      if (Sock == INVALID_SOCKET) {
        Error = WSAGetLastError();
        continue;
      }
      u_long NonBlocking = 1;
      ioctlsocket(Sock, FIONBIO, &NonBlocking);
      if (connect(Sock, A->ai_addr, static_cast<int>(A->ai_addrlen)) != 0 &&
          WSAGetLastError() != WSAEWOULDBLOCK) {
        Error = WSAGetLastError();
        closesocket(Sock);
        continue;
      }
      int SoError = 0;
      int Size = sizeof SoError;
      if (!SelectFor(Sock, true, MsLeft(Deadline)))
        SoError = WSAETIMEDOUT;
      if (SoError == 0 &&
          getsockopt(Sock, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&SoError), &Size) != 0)
        SoError = WSAGetLastError();
      if (SoError != 0) {
        Error = SoError;
        closesocket(Sock);
        continue;
      }
      FSock = Sock;
    }
    freeaddrinfo(Found);
    if (FSock == INVALID_SOCKET)
      RaiseCantOpen(Error);
  }

  void SetUpLine(const TSpCommDeviceSettings& S, TClock::time_point Deadline) {
    SendControl(FCodec.Greeting());
    WaitUntil(Deadline, [&] { return FCodec.ComPortState() != tsPending; });
    if (FCodec.ComPortState() != tsAccepted)
      FailWith("Error writing dcb ", WSAEPROTONOSUPPORT, SpComPortFailure(FCodec.ComPortState()));
    const std::vector<TSpLineRequest> Line = SpLineRequests(S);
    SendControl(SpLineCommands(S, Line));
    WaitUntil(Deadline, [&] { return SpLineAnswered(FCodec, Line); });
    std::string Detail;
    switch (SpLineCheck(FCodec, Line, Detail)) {
    case lfNone:
      return;
    case lfUnanswered:
      FailWith("Error writing dcb ", WSAETIMEDOUT, Detail);
    case lfDifferent:
      FailWith("Error writing dcb ", ERROR_INVALID_PARAMETER, Detail);
    }
  }

  // Before the event object is attached: select() waits for the answers.
  template <typename TDone> void WaitUntil(TClock::time_point Deadline, TDone Done) {
    std::lock_guard Guard(FReadLock);
    uint8_t Raw[4096];
    while (!Done() && !FEof) {
      const int Wait = MsLeft(Deadline);
      if (Wait <= 0)
        return;
      if (SelectFor(FSock, false, Wait) && ReceiveInto(Raw, sizeof Raw) < 0)
        FEof = true;
    }
    if (FEof)
      FailWith("Error writing dcb ", WSAECONNRESET, ", the server closed the connection");
  }

  // Takes the socket's recorded network events into our own events.
  void Pump() {
    std::lock_guard Guard(FPumpLock);
    WSANETWORKEVENTS Events{};
    if (WSAEnumNetworkEvents(FSock, FNetEvent, &Events) != 0)
      return;
    if (Events.lNetworkEvents & FD_READ)
      SetEvent(FReadable);
    if (Events.lNetworkEvents & FD_WRITE)
      SetEvent(FWritable);
    if (Events.lNetworkEvents & FD_CLOSE) {
      FClosed = true;
      SetEvent(FReadable); // what is left is read, then the end
    }
  }

  // As on Linux; the readable event is reset before the receive, so an event
  // recorded meanwhile sets it again instead of being lost. FReadLock held.
  int ReceiveInto(uint8_t* Raw, int Count) {
    if (FReadable)
      ResetEvent(FReadable);
    const int N = recv(FSock, reinterpret_cast<char*>(Raw), Count, 0);
    if (N == 0)
      return -1;
    if (N < 0)
      return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
    if (FReadable)
      SetEvent(FReadable); // more may wait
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

  int TakePending(uint8_t* Bytes, int Count) {
    const int N = std::min(Count, static_cast<int>(FRxPending.size()));
    std::copy(FRxPending.begin(), FRxPending.begin() + N, Bytes);
    FRxPending.erase(FRxPending.begin(), FRxPending.begin() + N);
    return N;
  }

  void SendControl(const std::string& Command) {
    std::lock_guard Guard(FSendLock);
    FOut += Command;
    FlushOut();
    if (!FOut.empty() && FEventWake)
      SetEvent(FEventWake);
  }

  // FSendLock held; the writable event as the readable one in ReceiveInto.
  bool FlushOut() {
    while (!FOut.empty() && !FLost) {
      if (FWritable)
        ResetEvent(FWritable);
      const int N = send(FSock, FOut.data(), static_cast<int>(FOut.size()), 0);
      if (N > 0) {
        FOut.erase(0, static_cast<size_t>(N));
        if (FWritable)
          SetEvent(FWritable);
        continue;
      }
      if (N < 0 && WSAGetLastError() == WSAEWOULDBLOCK)
        return true;
      FLost = true;
    }
    return !FLost;
  }

  [[noreturn]] void RaiseCantOpen(int Error) {
    Close();
    throw ESpCommError("Can't open specified device " + FName + " (Error " + std::to_string(Error) +
                           ", " + SpSystemErrorText(Error) + ")",
                       Error);
  }

  [[noreturn]] void FailWith(const char* What, int Error, const std::string& Detail) {
    Close();
    throw ESpCommError(What + ("(" + std::to_string(Error) + "), " + SpSystemErrorText(Error)) +
                           (Detail.empty() ? "" : Detail + " (" + FName + ")"),
                       Error);
  }

  std::string FName;
  bool FTelnet = false;
  SOCKET FSock = INVALID_SOCKET;
  WSAEVENT FNetEvent = WSA_INVALID_EVENT;
  HANDLE FReadable = nullptr, FWritable = nullptr; // manual-reset, ours
  HANDLE FEventWake = nullptr, FTransmitWake = nullptr;
  std::mutex FPumpLock;
  std::atomic<bool> FClosed{false};

  std::mutex FReadLock;
  TSpTelnetCodec FCodec{false};
  std::vector<uint8_t> FRxPending;
  bool FEof = false;

  std::mutex FSendLock;
  std::string FOut;
  bool FLost = false;
};

} // namespace

std::unique_ptr<TSpCommDevice> CreateSpNetCommDevice() {
  return std::make_unique<TSpNetCommDeviceWin32>();
}
