// A serial port on another machine, over TCP: rfc2217://HOST:PORT (telnet with
// RFC 2217's COM-PORT-OPTION, as ser2net serves it) or socket://HOST:PORT (the
// bytes as they are). The port component above sees a serial device: reads that
// never wait, writes that wait for room, purges, and a lost line when the
// connection ends. Nothing here waits for the server per byte: the settings are
// sent and checked once, at open.
#include "SpCommDevice.h"

#include "SpNetLineSetup.h"
#include "SpNetPortName.h"
#include "SpTelnet.h"
#include "SpWakePoll.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using TClock = std::chrono::steady_clock;
using namespace SpTelnet;

// The escaped output the socket has not taken yet: beyond it a write waits.
constexpr size_t KOutLimit = 8192;
// A dead peer that sends no reset (cable, power, a firewall): keep-alive probes
// after 5 s of silence, one a second, three unanswered end the line; unacknowledged
// data ends it after 10 s.
constexpr int KKeepIdleS = 5, KKeepIntervalS = 1, KKeepCount = 3, KUserTimeoutMs = 10000;
// How long Close waits for the server to confirm the end of the connection, so
// that the last bytes written reach the remote line before the socket goes.
constexpr int KCloseWaitMs = 1000;

int MsLeft(TClock::time_point Deadline) {
  const auto Left =
      std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now()).count();
  return Left < 0 ? 0 : static_cast<int>(Left);
}

class TSpNetCommDevice final : public TSpCommDevice {
public:
  ~TSpNetCommDevice() override { Close(); }

  void Open(const std::string& Name, const TSpCommDeviceSettings& S) override {
    Close();
    FName = Name;
    TSpNetAddress Address;
    std::string Error;
    if (!SpParseNetPortName(Name, Address, Error))
      throw ESpCommError("Specified device not found (" + Name + ").", ENOENT);
    FTelnet = Address.Scheme == nsRfc2217;
    FCodec = TSpTelnetCodec(FTelnet);
    FEof = false;
    FLost = false;
    const auto Deadline =
        TClock::now() + std::chrono::milliseconds(S.ConnectTimeoutMs > 0 ? S.ConnectTimeoutMs : 0);
    Connect(Address, Deadline);

    const int On = 1;
    setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &On, sizeof On);
    setsockopt(FFd, SOL_SOCKET, SO_KEEPALIVE, &On, sizeof On);
    setsockopt(FFd, IPPROTO_TCP, TCP_KEEPIDLE, &KKeepIdleS, sizeof KKeepIdleS);
    setsockopt(FFd, IPPROTO_TCP, TCP_KEEPINTVL, &KKeepIntervalS, sizeof KKeepIntervalS);
    setsockopt(FFd, IPPROTO_TCP, TCP_KEEPCNT, &KKeepCount, sizeof KKeepCount);
    setsockopt(FFd, IPPROTO_TCP, TCP_USER_TIMEOUT, &KUserTimeoutMs, sizeof KUserTimeoutMs);

    if (S.Buffers.ReadSize < 1 || S.Buffers.WriteSize < 1)
      FailWith("Error initializing buffers ", EINVAL, "");
    if (!FEventWake.Open() || !FTransmitWake.Open())
      FailWith(" Error setting EventMask ", errno, "");
    if (FTelnet)
      SetUpLine(S, Deadline);
  }

  void Close() override {
    if (FFd >= 0) {
      // Our end first, then the server's: a socket closed with input unread
      // resets the connection, and a server may drop what it had not yet passed
      // to its line.
      {
        std::lock_guard Guard(FSendLock);
        FlushOut();
      }
      shutdown(FFd, SHUT_WR);
      const auto Deadline = TClock::now() + std::chrono::milliseconds(KCloseWaitMs);
      for (;;) {
        uint8_t Sink[4096];
        const ssize_t N = recv(FFd, Sink, sizeof Sink, MSG_DONTWAIT);
        if (N > 0)
          continue;
        if (N == 0 || (errno != EAGAIN && errno != EINTR))
          break;
        pollfd Line{FFd, POLLIN, 0};
        const int Wait = MsLeft(Deadline);
        if (Wait <= 0 || poll(&Line, 1, Wait) <= 0)
          break;
      }
      close(FFd);
      FFd = -1;
    }
    FOut.clear();
    FRxPending.clear();
    FEventWake.Close();
    FTransmitWake.Close();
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
      // A full queue still hears a hang-up (POLLHUP is reported unasked).
      const short Events = static_cast<short>((WatchInput ? POLLIN : 0) | (Pending ? POLLOUT : 0));
      pollfd Line[1] = {{FFd, Events, 0}};
      const TSpPollResult Polled = SpPollOrWake(Line, FEventWake, -1);
      if (Polled.Failed)
        return dwLineLost;
      unsigned Result = Polled.Woken ? static_cast<unsigned>(dwWoken) : 0u;
      if (Line[0].revents & POLLOUT) {
        std::lock_guard Guard(FSendLock);
        if (!FlushOut())
          Result |= dwLineLost;
      }
      if (Line[0].revents & POLLIN)
        Result |= dwInput;
      if (Line[0].revents & (POLLHUP | POLLERR | POLLNVAL))
        Result |= WatchInput ? dwInput | dwLineLost : dwLineLost;
      if (Result)
        return Result;
    }
  }

  void WakeEvents() override { FEventWake.Signal(); }

  int Read(void* Buf, int Count) override {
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

  int Write(const void* Buf, int Count, int TimeoutMs) override {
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
          FEventWake.Signal(); // the event thread sends the rest as the socket takes it
        return Taken;
      }
      int Wait = -1;
      if (TimeoutMs >= 0) {
        Wait = MsLeft(Deadline);
        if (Wait <= 0)
          return 0;
      }
      Guard.unlock();
      pollfd Line[1] = {{FFd, POLLOUT, 0}};
      const TSpPollResult Polled = SpPollOrWake(Line, FTransmitWake, Wait);
      Guard.lock();
      if (Polled.Failed)
        return -1;
      if (Polled.Woken)
        return 0;
      if (Line[0].revents & (POLLERR | POLLNVAL))
        return -1;
    }
  }

  void WakeTransmit() override { FTransmitWake.Signal(); }

  void PurgeInput() override {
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

  void PurgeOutput() override {
    // The bytes still queued here are left: dropping part of an escaped pair
    // would garble what follows. The server's purge, behind them, takes them.
    if (FTelnet)
      SendControl(TSpTelnetCodec::ComPortCommand(KPurgeData, 2));
  }

  int OutputWaiting() override {
    std::lock_guard Guard(FSendLock);
    int Unsent = 0;
    if (FFd < 0 || ioctl(FFd, SIOCOUTQ, &Unsent) != 0)
      Unsent = 0;
    return static_cast<int>(FOut.size()) + Unsent;
  }

private:
  void Connect(const TSpNetAddress& Address, TClock::time_point Deadline) {
    addrinfo Hints{};
    Hints.ai_family = AF_UNSPEC;
    Hints.ai_socktype = SOCK_STREAM;
    Hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* Found = nullptr;
    const std::string Service = std::to_string(Address.Port);
    const int Gai = getaddrinfo(Address.Host.c_str(), Service.c_str(), &Hints, &Found);
    if (Gai != 0) {
      if (Gai == EAI_SYSTEM)
        RaiseCantOpen(errno);
      throw ESpCommError("Specified device not found (" + FName + ").", ENOENT);
    }
    int Error = ETIMEDOUT;
    for (addrinfo* A = Found; A && FFd < 0; A = A->ai_next) {
      const int Fd =
          socket(A->ai_family, A->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, A->ai_protocol);
      if (Fd < 0) {
        Error = errno;
        continue;
      }
      if (connect(Fd, A->ai_addr, A->ai_addrlen) != 0 && errno != EINPROGRESS) {
        Error = errno;
        close(Fd);
        continue;
      }
      pollfd Line{Fd, POLLOUT, 0};
      int Ready;
      do
        Ready = poll(&Line, 1, MsLeft(Deadline));
      while (Ready < 0 && errno == EINTR);
      int SoError = 0;
      socklen_t Size = sizeof SoError;
      if (Ready <= 0)
        SoError = Ready == 0 ? ETIMEDOUT : errno;
      else if (getsockopt(Fd, SOL_SOCKET, SO_ERROR, &SoError, &Size) != 0)
        SoError = errno;
      if (SoError != 0) {
        Error = SoError;
        close(Fd);
        continue;
      }
      FFd = Fd;
    }
    freeaddrinfo(Found);
    if (FFd < 0)
      RaiseCantOpen(Error);
  }

  // The telnet options, then the line's settings, each answer checked.
  void SetUpLine(const TSpCommDeviceSettings& S, TClock::time_point Deadline) {
    SendControl(FCodec.Greeting());
    WaitUntil(Deadline, [&] { return FCodec.ComPortState() != tsPending; });
    if (FCodec.ComPortState() != tsAccepted)
      FailWith("Error writing dcb ", EPROTONOSUPPORT, SpComPortFailure(FCodec.ComPortState()));
    const std::vector<TSpLineRequest> Line = SpLineRequests(S);
    SendControl(SpLineCommands(S, Line));
    WaitUntil(Deadline, [&] { return SpLineAnswered(FCodec, Line); });
    std::string Detail;
    switch (SpLineCheck(FCodec, Line, Detail)) {
    case lfNone:
      return;
    case lfUnanswered:
      FailWith("Error writing dcb ", ETIMEDOUT, Detail);
    case lfDifferent:
      FailWith("Error writing dcb ", EINVAL, Detail);
    }
  }

  template <typename TDone> void WaitUntil(TClock::time_point Deadline, TDone Done) {
    std::lock_guard Guard(FReadLock);
    uint8_t Raw[4096];
    while (!Done() && !FEof) {
      pollfd Line{FFd, POLLIN, 0};
      const int Wait = MsLeft(Deadline);
      if (Wait <= 0)
        return;
      const int Ready = poll(&Line, 1, Wait);
      if (Ready < 0 && errno != EINTR)
        return;
      if (Ready > 0 && ReceiveInto(Raw, sizeof Raw) < 0)
        FEof = true;
    }
    if (FEof)
      FailWith("Error writing dcb ", ECONNRESET, ", the server closed the connection");
  }

  // Receives and decodes what the socket holds, at most Count raw bytes. The
  // data joins FRxPending; the codec's replies are sent. Returns the raw count,
  // 0 when nothing is waiting, -1 at the end of the connection. FReadLock held.
  int ReceiveInto(uint8_t* Raw, int Count) {
    ssize_t N;
    do
      N = recv(FFd, Raw, static_cast<size_t>(Count), MSG_DONTWAIT);
    while (N < 0 && errno == EINTR);
    if (N == 0)
      return -1;
    if (N < 0)
      return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    if (!FTelnet) {
      FRxPending.insert(FRxPending.end(), Raw, Raw + N);
      return static_cast<int>(N);
    }
    std::string Reply;
    FCodec.Decode(Raw, static_cast<int>(N), FRxPending, Reply);
    if (!Reply.empty())
      SendControl(Reply);
    return static_cast<int>(N);
  }

  int TakePending(uint8_t* Bytes, int Count) {
    const int N = std::min(Count, static_cast<int>(FRxPending.size()));
    std::copy(FRxPending.begin(), FRxPending.begin() + N, Bytes);
    FRxPending.erase(FRxPending.begin(), FRxPending.begin() + N);
    return N;
  }

  // A command between two writes: the output holds whole escaped writes only.
  void SendControl(const std::string& Command) {
    std::lock_guard Guard(FSendLock);
    FOut += Command;
    FlushOut();
    if (!FOut.empty())
      FEventWake.Signal();
  }

  // Sends what the socket takes without waiting; false when the connection has
  // gone. FSendLock held.
  bool FlushOut() {
    while (!FOut.empty() && !FLost) {
      const ssize_t N = send(FFd, FOut.data(), FOut.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (N > 0) {
        FOut.erase(0, static_cast<size_t>(N));
        continue;
      }
      if (N < 0 && errno == EINTR)
        continue;
      if (N < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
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
  int FFd = -1;
  TSpWakeUp FEventWake;
  TSpWakeUp FTransmitWake;

  // Reading: the event thread, ReadBuf and purges; the codec's state with it.
  std::mutex FReadLock;
  TSpTelnetCodec FCodec{false};
  std::vector<uint8_t> FRxPending; // decoded, not yet read
  bool FEof = false;

  // Sending: the transmit thread or a direct write, and the codec's replies.
  std::mutex FSendLock;
  std::string FOut; // escaped, not yet taken by the socket
  bool FLost = false;
};

} // namespace

std::unique_ptr<TSpCommDevice> CreateSpNetCommDevice() {
  return std::make_unique<TSpNetCommDevice>();
}
