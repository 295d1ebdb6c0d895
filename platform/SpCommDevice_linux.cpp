// A serial port on POSIX termios. Linux: \\.\COMn names resolve through the
// device map of SpComPorts.h.
#include "SpCommDevice.h"

#include "SpComPorts.h"
#include "SpParse.h"
#include "SpWakePoll.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

using TClock = std::chrono::steady_clock;

std::string ErrorSuffix(int Error) {
  return "(" + std::to_string(Error) + "), " + SpSystemErrorText(Error);
}

[[noreturn]] void RaiseNotFound(const std::string& Name) {
  throw ESpCommError("Specified device not found (" + Name + ").", ENOENT);
}

[[noreturn]] void RaiseCantOpen(const std::string& Name, int Error) {
  throw ESpCommError("Can't open specified device " + Name + " (Error " + std::to_string(Error) +
                         ", " + SpSystemErrorText(Error) + ")",
                     Error);
}

// USB adapters (FTDI's among them) hand received bytes on in batches, by default
// 16 ms after the first: at 115200 that is a sixth of a 1024-byte block on every
// reply. Asked for low latency they pass bytes on at once (FTDI: a 1 ms timer).
// A driver without the setting (a pseudo-terminal, some adapters) refuses the
// request; the port works as before then. True when the flag was set here.
bool RequestLowLatency(int Fd) {
  serial_struct Serial{};
  if (ioctl(Fd, TIOCGSERIAL, &Serial) != 0 || (Serial.flags & ASYNC_LOW_LATENCY))
    return false;
  Serial.flags |= ASYNC_LOW_LATENCY;
  return ioctl(Fd, TIOCSSERIAL, &Serial) == 0;
}

// The device's setting as it was before RequestLowLatency.
void ReleaseLowLatency(int Fd) {
  serial_struct Serial{};
  if (ioctl(Fd, TIOCGSERIAL, &Serial) != 0)
    return;
  Serial.flags &= ~ASYNC_LOW_LATENCY;
  ioctl(Fd, TIOCSSERIAL, &Serial);
}

bool BaudrateSpeed(TSpBaudRate Rate, speed_t& Speed) {
  switch (Rate) {
  case br110:
    Speed = B110;
    return true;
  case br300:
    Speed = B300;
    return true;
  case br600:
    Speed = B600;
    return true;
  case br1200:
    Speed = B1200;
    return true;
  case br2400:
    Speed = B2400;
    return true;
  case br4800:
    Speed = B4800;
    return true;
  case br9600:
    Speed = B9600;
    return true;
  case br19200:
    Speed = B19200;
    return true;
  case br38400:
    Speed = B38400;
    return true;
    // POSIX names the rates up to 38400 only; the higher ones each where the
    // system has them (a rate it lacks is refused like the four below).
#ifdef B57600
  case br57600:
    Speed = B57600;
    return true;
#endif
#ifdef B115200
  case br115200:
    Speed = B115200;
    return true;
#endif
#ifdef B230400
  case br230400:
    Speed = B230400;
    return true;
#endif
#ifdef B460800
  case br460800:
    Speed = B460800;
    return true;
#endif
#ifdef B921600
  case br921600:
    Speed = B921600;
    return true;
#endif
  default:
    return false; // 14400, 56000, 128000, 256000: no termios rate
  }
}

// The line parameters into T; false when termios cannot express them.
bool ApplyLineSettings(termios& T, const TSpCommDeviceSettings& S) {
  speed_t Speed;
  if (!BaudrateSpeed(S.Baudrate, Speed) || S.Stopbits == sb1_5)
    return false;
  cfmakeraw(&T);
  if (cfsetispeed(&T, Speed) != 0 || cfsetospeed(&T, Speed) != 0)
    return false;
  T.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  T.c_cflag |= CLOCAL | CREAD;
  static const tcflag_t Sizes[] = {CS5, CS6, CS7, CS8};
  T.c_cflag |= Sizes[S.Databits];
  switch (S.Parity) {
  case paNone:
    break;
  case paOdd:
    T.c_cflag |= PARENB | PARODD;
    break;
  case paEven:
    T.c_cflag |= PARENB;
    break;
  case paMark:
    T.c_cflag |= PARENB | CMSPAR | PARODD;
    break;
  case paSpace:
    T.c_cflag |= PARENB | CMSPAR;
    break;
  }
  if (S.Parity != paNone)
    T.c_iflag |= INPCK;
  if (S.Stopbits == sb2)
    T.c_cflag |= CSTOPB;
  // Linux has one hardware handshake, RTS/CTS; DSR flow has no equivalent.
  if (S.FlowControl.OutCtsFlow || S.FlowControl.ControlRts == rtsHandshake)
    T.c_cflag |= CRTSCTS;
  T.c_iflag &= ~(IXON | IXOFF | IXANY);
  if (S.FlowControl.XonXoffOut)
    T.c_iflag |= IXON;
  if (S.FlowControl.XonXoffIn)
    T.c_iflag |= IXOFF;
  return true;
}

bool SameLineSettings(const termios& A, const termios& B) {
  const tcflag_t Mask = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
  return cfgetispeed(&A) == cfgetispeed(&B) && cfgetospeed(&A) == cfgetospeed(&B) &&
         (A.c_cflag & Mask) == (B.c_cflag & Mask) &&
         (A.c_iflag & (IXON | IXOFF)) == (B.c_iflag & (IXON | IXOFF));
}

class TSpCommDevicePosix final : public TSpCommDevice {
public:
  ~TSpCommDevicePosix() override { Close(); }

  void Open(const std::string& Name, const TSpCommDeviceSettings& S) override {
    Close();
    std::string Path = Name;
    if (Name.empty() || Name[0] != '/') {
      const int Number = SpComDeviceNumber(Name);
      Path = Number > 0 ? ResolveComPort(Number) : std::string();
      if (Path.empty())
        RaiseNotFound(Name);
    }

    FFd = open(Path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (FFd < 0) {
      const int Error = errno;
      if (Error == ENOENT)
        RaiseNotFound(Name);
      RaiseCantOpen(Name, Error);
    }
    // TIOCEXCL keeps out other opens except root's; the lock keeps out root too.
    // Not a terminal: TIOCEXCL fails, and tcgetattr below reports it.
    ioctl(FFd, TIOCEXCL);
    if (flock(FFd, LOCK_EX | LOCK_NB) != 0) {
      const int Error = errno == EWOULDBLOCK ? EBUSY : errno;
      Fail();
      RaiseCantOpen(Name, Error);
    }

    termios T{};
    if (tcgetattr(FFd, &T) != 0)
      FailWith("Error writing dcb ", errno);
    if (!ApplyLineSettings(T, S))
      FailWith("Error writing dcb ", EINVAL);
    if (tcsetattr(FFd, TCSANOW, &T) != 0)
      FailWith("Error writing dcb ", errno);
    termios Applied{};
    if (tcgetattr(FFd, &Applied) != 0)
      FailWith("Error writing dcb ", errno);
    if (!SameLineSettings(T, Applied))
      FailWith("Error writing dcb ", EINVAL);

    // The driver's queues have a fixed size here; the port's own queues take these.
    if (S.Buffers.ReadSize < 1 || S.Buffers.WriteSize < 1)
      FailWith("Error initializing buffers ", EINVAL);

    // Reads return at once with what has arrived, nothing included.
    Applied.c_cc[VMIN] = 0;
    Applied.c_cc[VTIME] = 0;
    if (tcsetattr(FFd, TCSANOW, &Applied) != 0)
      FailWith("Error setting timeouts ", errno);

    if (!FEventWake.Open() || !FTransmitWake.Open())
      FailWith(" Error setting EventMask ", errno);

    // Modem lines; a pseudo-terminal has none, so failures here are no error.
    const int Dtr = TIOCM_DTR, Rts = TIOCM_RTS;
    ioctl(FFd, S.FlowControl.ControlDtr == dtrDisabled ? TIOCMBIC : TIOCMBIS, &Dtr);
    ioctl(FFd, S.FlowControl.ControlRts == rtsDisabled ? TIOCMBIC : TIOCMBIS, &Rts);

    FLowLatencySet = RequestLowLatency(FFd);
  }

  void Close() override {
    if (FFd >= 0) {
      // Unsent output would hold close() until the driver's drain time-out. Only
      // then: a pseudo-terminal reports none, and a flush there drops what was
      // written but not yet passed on to the other end.
      if (OutputWaiting() > 0)
        tcflush(FFd, TCOFLUSH);
      // The adapter is left as this port found it.
      if (FLowLatencySet)
        ReleaseLowLatency(FFd);
      FLowLatencySet = false;
      ioctl(FFd, TIOCNXCL);
      close(FFd);
      FFd = -1;
    }
    FEventWake.Close();
    FTransmitWake.Close();
  }

  unsigned WaitEvent(bool WatchInput) override {
    for (;;) {
      pollfd Line[1] = {{WatchInput ? FFd : -1, POLLIN, 0}};
      const TSpPollResult Polled = SpPollOrWake(Line, FEventWake, -1);
      if (Polled.Failed)
        return dwLineLost;
      unsigned Result = Polled.Woken ? static_cast<unsigned>(dwWoken) : 0u;
      if (Line[0].revents & POLLIN)
        Result |= dwInput;
      if (Line[0].revents & (POLLHUP | POLLERR | POLLNVAL))
        Result |= dwLineLost;
      if (Result)
        return Result;
    }
  }

  void WakeEvents() override { FEventWake.Signal(); }

  int Read(void* Buf, int Count) override {
    for (;;) {
      const ssize_t N = read(FFd, Buf, static_cast<size_t>(Count));
      if (N >= 0)
        return static_cast<int>(N);
      if (errno == EINTR)
        continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK)
        return 0;
      return -1; // EIO: the other end has gone
    }
  }

  int Write(const void* Buf, int Count, int TimeoutMs) override {
    const auto Deadline = TClock::now() + std::chrono::milliseconds(TimeoutMs < 0 ? 0 : TimeoutMs);
    for (;;) {
      const ssize_t N = write(FFd, Buf, static_cast<size_t>(Count));
      if (N > 0)
        return static_cast<int>(N);
      if (N < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        return -1;
      int Wait = -1;
      if (TimeoutMs >= 0) {
        const auto Left =
            std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now()).count();
        if (Left <= 0)
          return 0;
        Wait = static_cast<int>(Left);
      }
      pollfd Line[1] = {{FFd, POLLOUT, 0}};
      const TSpPollResult Polled = SpPollOrWake(Line, FTransmitWake, Wait);
      if (Polled.Failed)
        return -1;
      if (Polled.Woken)
        return 0;
      if (Line[0].revents & (POLLHUP | POLLERR | POLLNVAL))
        return -1;
    }
  }

  void WakeTransmit() override { FTransmitWake.Signal(); }

  void PurgeInput() override { tcflush(FFd, TCIFLUSH); }
  void PurgeOutput() override { tcflush(FFd, TCOFLUSH); }
  int OutputWaiting() override {
    int Waiting = 0;
    return ioctl(FFd, TIOCOUTQ, &Waiting) == 0 ? Waiting : 0;
  }

private:
  void Fail() { Close(); }

  [[noreturn]] void FailWith(const char* What, int Error) {
    Fail();
    throw ESpCommError(What + ErrorSuffix(Error), Error);
  }

  int FFd = -1;
  TSpWakeUp FEventWake;
  TSpWakeUp FTransmitWake;
  bool FLowLatencySet = false;
};

} // namespace

std::unique_ptr<TSpCommDevice> CreateSpCommDevice() {
  return std::make_unique<TSpCommDevicePosix>();
}

std::string SpSystemErrorText(int Error) {
  char Buffer[256];
  std::string Text = strerror_r(Error, Buffer, sizeof Buffer);
  while (!Text.empty() && (Text.back() == ' ' || Text.back() == '.'))
    Text.pop_back();
  return Text;
}
