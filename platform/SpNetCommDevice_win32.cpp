// Windows: a serial port on another machine over Winsock, rfc2217:// or
// socket:// (SpNetCommDevice.h). The socket is non-blocking; after the line's
// set-up its network events go to one event object (WSAEventSelect), which
// whichever thread wakes on it takes apart into "readable" and "writable" events
// of our own, so the event thread and the transmit thread each wait for what
// they need.
#include "SpNetCommDevice.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>
// clang-format on

#include <atomic>
#include <chrono>

namespace {

// As on Linux: probes after 5 s of silence, one a second.
constexpr ULONG KKeepIdleMs = 5000, KKeepIntervalMs = 1000;

const TSpNetErrorCodes KWindowsCodes{ERROR_FILE_NOT_FOUND, ERROR_INVALID_PARAMETER,
                                     WSAEPROTONOSUPPORT, WSAETIMEDOUT, WSAECONNRESET};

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

class TSpNetCommDeviceWin32 final : public TSpNetCommDeviceBase {
public:
  TSpNetCommDeviceWin32() : TSpNetCommDeviceBase(KWindowsCodes) {}
  ~TSpNetCommDeviceWin32() override { Close(); }

  unsigned WaitEvent(bool WatchInput) override {
    for (;;) {
      bool Pending = false;
      if (const unsigned Queued = QueuedEvent(WatchInput, Pending))
        return Queued;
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

  // Also during the line's set-up, before the events exist.
  void WakeEvents() override {
    if (FEventWake)
      SetEvent(FEventWake);
  }

  void WakeTransmit() override { SetEvent(FTransmitWake); }

private:
  void Connect(const TSpNetAddress& Address, TClock::time_point Deadline) override {
    if (!StartWinsock())
      RaiseCantOpen(WSAGetLastError());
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

    const BOOL On = TRUE;
    setsockopt(FSock, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&On), sizeof On);
    setsockopt(FSock, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&On), sizeof On);
    tcp_keepalive Keep{1, KKeepIdleMs, KKeepIntervalMs};
    DWORD Returned = 0;
    WSAIoctl(FSock, SIO_KEEPALIVE_VALS, &Keep, sizeof Keep, nullptr, 0, &Returned, nullptr,
             nullptr); // an older stack keeps its own intervals
  }

  // After the line's set-up, which select() waited for.
  void AttachEvents() override {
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

  bool SocketOpen() const override { return FSock != INVALID_SOCKET; }

  // The socket leaves the event object and becomes non-blocking again, so that
  // Close reads the server's end with select().
  void EndSending() override {
    if (FNetEvent != WSA_INVALID_EVENT)
      WSAEventSelect(FSock, nullptr, 0);
    u_long NonBlocking = 1;
    ioctlsocket(FSock, FIONBIO, &NonBlocking);
    shutdown(FSock, SD_SEND);
  }

  void CloseSocket() override {
    closesocket(FSock);
    FSock = INVALID_SOCKET;
  }

  void CloseEvents() override {
    for (HANDLE* Handle : {&FReadable, &FWritable, &FEventWake, &FTransmitWake})
      if (*Handle) {
        CloseHandle(*Handle);
        *Handle = nullptr;
      }
    if (FNetEvent != WSA_INVALID_EVENT) {
      WSACloseEvent(FNetEvent);
      FNetEvent = WSA_INVALID_EVENT;
    }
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

  // The readable event is reset before the receive, so an event recorded
  // meanwhile sets it again instead of being lost.
  int ReceiveRaw(uint8_t* Raw, int Count) override {
    if (FReadable)
      ResetEvent(FReadable);
    const int N = recv(FSock, reinterpret_cast<char*>(Raw), Count, 0);
    if (N == 0)
      return -1;
    if (N < 0)
      return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
    if (FReadable)
      SetEvent(FReadable); // more may wait
    return N;
  }

  // The writable event as the readable one in ReceiveRaw.
  int SendRaw(const char* Bytes, size_t Count) override {
    if (FWritable)
      ResetEvent(FWritable);
    const int N = send(FSock, Bytes, static_cast<int>(Count), 0);
    if (N > 0) {
      if (FWritable)
        SetEvent(FWritable);
      return N;
    }
    return N < 0 && WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
  }

  int WaitReadable(int Ms) override { return SelectFor(FSock, false, Ms) ? 1 : 0; }

  int WaitForRoom(int WaitMs) override {
    HANDLE Handles[3] = {FTransmitWake, FWritable, FNetEvent};
    const DWORD Got = WaitForMultipleObjects(3, Handles, FALSE,
                                             WaitMs < 0 ? INFINITE : static_cast<DWORD>(WaitMs));
    if (Got == WAIT_OBJECT_0 + 2)
      Pump();
    if (Got == WAIT_OBJECT_0)
      return 0;
    if (Got == WAIT_FAILED)
      return -1;
    return 1;
  }

  SOCKET FSock = INVALID_SOCKET;
  WSAEVENT FNetEvent = WSA_INVALID_EVENT;
  HANDLE FReadable = nullptr, FWritable = nullptr; // manual-reset, ours
  HANDLE FEventWake = nullptr, FTransmitWake = nullptr;
  std::mutex FPumpLock;
  std::atomic<bool> FClosed{false};
};

} // namespace

std::unique_ptr<TSpCommDevice> CreateSpNetCommDevice() {
  return std::make_unique<TSpNetCommDeviceWin32>();
}
