// Linux: a serial port on another machine over POSIX sockets, rfc2217:// or
// socket:// (SpNetCommDevice.h). The socket is non-blocking; the event thread
// and a waiting write each poll it beside their own eventfd wake-up.
#include "SpNetCommDevice.h"

#include "SpWakePoll.h"

#include <cerrno>
#include <chrono>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A dead peer that sends no reset (cable, power, a firewall): keep-alive probes
// after 5 s of silence, one a second, three unanswered end the line; unacknowledged
// data ends it after 10 s.
constexpr int KKeepIdleS = 5, KKeepIntervalS = 1, KKeepCount = 3, KUserTimeoutMs = 10000;

// Filled by position, so the order must stay that of TSpNetErrorCodes: a refused COM-PORT-OPTION
// gives EPROTONOSUPPORT, a silent server ETIMEDOUT.
constexpr TSpNetErrorCodes KErrnoCodes{ENOENT, EINVAL, EPROTONOSUPPORT, ETIMEDOUT, ECONNRESET};

class TSpNetCommDevice final : public TSpNetCommDeviceBase {
public:
  TSpNetCommDevice() : TSpNetCommDeviceBase(KErrnoCodes) {}
  ~TSpNetCommDevice() override { Close(); }

  // Each round rebuilds the poll mask from the queues' present state. A round that only sent
  // queued output leaves Result at 0 and goes round again, so the caller returns only for input, a
  // wake-up or a lost line.
  unsigned WaitEvent(bool WatchInput) override {
    for (;;) {
      bool Pending = false;
      // Bytes already decoded into FRxPending have left the socket, so poll would not report them;
      // the queues are looked at first.
      if (const unsigned Queued = QueuedEvent(WatchInput, Pending))
        return Queued;
      // A full queue still hears a hang-up (POLLHUP is reported unasked).
      const short Events = static_cast<short>((WatchInput ? POLLIN : 0) | (Pending ? POLLOUT : 0));
      pollfd Line[1] = {{FFd, Events, 0}};
      const TSpPollResult Polled = SpPollOrWake(Line, FEventWake, -1);
      if (Polled.Failed)
        return dwLineLost;
      unsigned Result = Polled.Woken ? static_cast<unsigned>(dwWoken) : 0u;
      if (Line[0].revents & POLLOUT) {
        // The lock keeps this flush from mixing with a Write or a codec reply working on FOut.
        std::lock_guard Guard(FSendLock);
        if (!FlushOut())
          Result |= dwLineLost;
      }
      if (Line[0].revents & POLLIN)
        Result |= dwInput;
      // While input is watched, a hang-up is reported with dwInput too, because the socket may
      // still hold bytes to read before the end.
      if (Line[0].revents & (POLLHUP | POLLERR | POLLNVAL))
        Result |= WatchInput ? dwInput | dwLineLost : dwLineLost;
      if (Result)
        return Result;
    }
  }

  void WakeEvents() override { FEventWake.Signal(); }
  void WakeTransmit() override { FTransmitWake.Signal(); }

private:
  // Tries the resolved addresses in order until one connects. They share one Deadline: if the
  // first uses it all up, MsLeft gives 0 and the next is polled just once, without waiting. The
  // error raised is that of the last address tried.
  void Connect(const TSpNetAddress& Address, TClock::time_point Deadline) override {
    addrinfo Hints{};
    Hints.ai_family = AF_UNSPEC;
    Hints.ai_socktype = SOCK_STREAM;
    Hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* Found = nullptr;
    const std::string Service = std::to_string(Address.Port);
    const int Gai = getaddrinfo(Address.Host.c_str(), Service.c_str(), &Hints, &Found);
    if (Gai != 0) {
      // Only EAI_SYSTEM leaves the cause in errno; the resolver's other codes are no errno values
      // and are reported as an unknown host.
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
      // POLLOUT says only that the connection attempt has ended; SO_ERROR tells whether it
      // succeeded.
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
      // Set only once connected, so after a failure Close finds no open socket and skips its wait
      // for the server.
      FFd = Fd;
    }
    freeaddrinfo(Found);
    if (FFd < 0)
      RaiseCantOpen(Error);

    const int On = 1;
    setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &On, sizeof On);
    setsockopt(FFd, SOL_SOCKET, SO_KEEPALIVE, &On, sizeof On);
    setsockopt(FFd, IPPROTO_TCP, TCP_KEEPIDLE, &KKeepIdleS, sizeof KKeepIdleS);
    setsockopt(FFd, IPPROTO_TCP, TCP_KEEPINTVL, &KKeepIntervalS, sizeof KKeepIntervalS);
    setsockopt(FFd, IPPROTO_TCP, TCP_KEEPCNT, &KKeepCount, sizeof KKeepCount);
    setsockopt(FFd, IPPROTO_TCP, TCP_USER_TIMEOUT, &KUserTimeoutMs, sizeof KUserTimeoutMs);
  }

  // Runs before the line's set-up, since SendControl may already signal FEventWake there.
  void OpenWakes() override {
    if (!FEventWake.Open() || !FTransmitWake.Open())
      FailWith(" Error setting EventMask ", errno, "");
  }

  bool SocketOpen() const override { return FFd >= 0; }

  void EndSending() override { shutdown(FFd, SHUT_WR); }

  void CloseSocket() override {
    close(FFd);
    FFd = -1;
  }

  // Close calls this even when no socket was opened, so the wake-ups may not be open here.
  void CloseEvents() override {
    FEventWake.Close();
    FTransmitWake.Close();
  }

  // Count must be at least 1: a zero-byte recv also returns 0, which is taken here for the end of
  // the connection.
  int ReceiveRaw(uint8_t* Raw, int Count) override {
    ssize_t N;
    do
      N = recv(FFd, Raw, static_cast<size_t>(Count), MSG_DONTWAIT);
    while (N < 0 && errno == EINTR);
    if (N == 0)
      return -1;
    if (N < 0)
      return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    return static_cast<int>(N);
  }

  int SendRaw(const char* Bytes, size_t Count) override {
    for (;;) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE,
      // which by default ends the process.
      const ssize_t N = send(FFd, Bytes, Count, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (N > 0)
        return static_cast<int>(N);
      if (N < 0 && errno == EINTR)
        continue;
      return N < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    }
  }

  int WaitReadable(int Ms) override {
    pollfd Line{FFd, POLLIN, 0};
    const int Ready = poll(&Line, 1, Ms);
    // An interrupted wait counts as "no input"; WaitUntil then works out the time left and waits
    // again.
    if (Ready < 0)
      return errno == EINTR ? 0 : -1;
    return Ready > 0 ? 1 : 0;
  }

  int WaitForRoom(int WaitMs) override {
    pollfd Line[1] = {{FFd, POLLOUT, 0}};
    const TSpPollResult Polled = SpPollOrWake(Line, FTransmitWake, WaitMs);
    if (Polled.Failed)
      return -1;
    if (Polled.Woken)
      return 0;
    if (Line[0].revents & (POLLERR | POLLNVAL))
      return -1;
    // A timeout and a plain hang-up also end here: Write flushes again, which shows a lost
    // connection, and checks its own deadline.
    return 1;
  }

  // SIOCOUTQ also counts bytes sent but not yet acknowledged. With 100 bytes in FOut and 300 here,
  // OutputWaiting gives 400.
  int SocketUnsent() override {
    int Unsent = 0;
    if (FFd < 0 || ioctl(FFd, SIOCOUTQ, &Unsent) != 0)
      Unsent = 0;
    return Unsent;
  }

  int FFd = -1;
  TSpWakeUp FEventWake;
  TSpWakeUp FTransmitWake;
};

} // namespace

std::unique_ptr<TSpCommDevice> CreateSpNetCommDevice() {
  return std::make_unique<TSpNetCommDevice>();
}
