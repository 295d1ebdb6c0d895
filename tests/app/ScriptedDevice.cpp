/*
 * Plays the receiving device on the master side of a pseudo-terminal, with faults chosen by a
 * script. A single thread polls the line and passes what it reads to Process, which logs command
 * bytes until "D" switches it to the loader, where it collects YModem frames for HandleFrame.
 * Answers go through a queue with due times, so a delayed ACK does not stop the reading. The
 * report and the stop flag are shared with the test's thread under FLock; the protocol state and
 * the queue are used by the device's thread alone.
 */
#include "ScriptedDevice.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr uint8_t kSOH = 0x01, kSTX = 0x02, kEOT = 0x04, kACK = 0x06, kNAK = 0x15, kCAN = 0x18;

// CRC-16 with the polynomial 0x1021, starting at 0, high bit first, as YModem uses it. The single
// byte 0x01 is shifted up to 0x8000 in seven steps, and the eighth gives 0x1021.
uint16_t Crc16(const uint8_t* Data, size_t Count) {
  uint16_t Crc = 0;
  for (size_t i = 0; i < Count; ++i) {
    Crc ^= static_cast<uint16_t>(Data[i]) << 8;
    for (int b = 0; b < 8; ++b)
      Crc = (Crc & 0x8000) ? static_cast<uint16_t>((Crc << 1) ^ 0x1021)
                           : static_cast<uint16_t>(Crc << 1);
  }
  return Crc;
}

} // namespace

TScriptedDevice::TScriptedDevice(const TDeviceScript& Script) : FScript(Script) {
  if (openpty(&FMaster, &FSlave, nullptr, nullptr, nullptr) != 0)
    throw std::runtime_error(std::string("openpty: ") + strerror(errno));
  FSlavePath = ttyname(FSlave);
  // Our own slave descriptor keeps the master from hanging up between the
  // window's opens; raw, so nothing is echoed before the window sets the line.
  termios T{};
  tcgetattr(FSlave, &T);
  cfmakeraw(&T);
  tcsetattr(FSlave, TCSANOW, &T);
  // A full line then makes write return EAGAIN instead of blocking the thread; FlushDue relies on
  // that.
  fcntl(FMaster, F_SETFL, fcntl(FMaster, F_GETFL) | O_NONBLOCK);
  FWake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  // Started last, because Run uses the descriptors set up above.
  FThread = std::thread([this] { Run(); });
}

// The flag is set before the wake-up, so the thread sees it when poll returns. The descriptors are
// closed only after the join, as the thread may use them until then.
TScriptedDevice::~TScriptedDevice() {
  {
    std::lock_guard<std::mutex> G(FLock);
    FStop = true;
  }
  uint64_t One = 1;
  (void)!write(FWake, &One, sizeof One);
  FThread.join();
  close(FWake);
  close(FSlave);
  close(FMaster);
}

TDeviceReport TScriptedDevice::Report() const {
  std::lock_guard<std::mutex> G(FLock);
  return FReport;
}

std::string TScriptedDevice::CommandText() const {
  std::lock_guard<std::mutex> G(FLock);
  std::string S;
  for (const TDeviceByte& B : FReport.Commands)
    S += static_cast<char>(B.Byte);
  return S;
}

// Only queues the bytes; FlushDue writes them. An answer is never due before the one queued ahead
// of it: a "C" without delay behind an ACK due in 150 ms waits those 150 ms too.
void TScriptedDevice::Send(const std::string& Bytes, int DelayMs) {
  TTestClock::time_point Due = TTestClock::now() + std::chrono::milliseconds(DelayMs);
  if (!FOut.empty())
    Due = std::max(Due, FOut.back().Due); // keep the order of the answers
  FOut.push_back({Due, Bytes});
}

void TScriptedDevice::FlushDue() {
  const TTestClock::time_point Now = TTestClock::now();
  while (!FOut.empty() && FOut.front().Due <= Now) {
    const std::string& B = FOut.front().Bytes;
    size_t Done = 0;
    while (Done < B.size()) {
      const ssize_t N = write(FMaster, B.data() + Done, B.size() - Done);
      if (N > 0) {
        Done += static_cast<size_t>(N);
        continue;
      }
      // The line is full: wait up to 100 ms for room, then try the rest again. Any other error
      // drops what is left of this answer.
      if (N < 0 && errno == EAGAIN) {
        pollfd P{FMaster, POLLOUT, 0};
        poll(&P, 1, 100);
        continue;
      }
      break;
    }
    FOut.erase(FOut.begin());
  }
}

void TScriptedDevice::Run() {
  uint8_t Buf[4096];
  for (;;) {
    {
      std::lock_guard<std::mutex> G(FLock);
      if (FStop)
        return;
    }
    const TTestClock::time_point Now = TTestClock::now();
    // "C" is repeated every second until the sender's first byte clears FRequesting.
    if (FRequesting && Now >= FNextRequest) {
      Send("C");
      FNextRequest = Now + std::chrono::milliseconds(1000);
    }
    FlushDue();
    int Timeout = 1000;
    auto Until = [&](TTestClock::time_point T) {
      const auto Ms = std::chrono::duration_cast<std::chrono::milliseconds>(T - Now).count();
      // The cast cuts off fractions, so 0.4 ms would become a timeout of 0 and the loop would
      // spin; the added 1 prevents that. A time already past counts as 0.
      Timeout = std::min<int>(Timeout, static_cast<int>(std::max<long long>(Ms, 0)) + 1);
    };
    if (FRequesting)
      Until(FNextRequest);
    if (!FOut.empty())
      Until(FOut.front().Due);
    pollfd P[2] = {{FMaster, POLLIN, 0}, {FWake, POLLIN, 0}};
    if (poll(P, 2, Timeout) < 0 && errno != EINTR)
      return;
    if (P[1].revents & POLLIN)
      continue; // the stop flag is read at the top
    if (P[0].revents & POLLIN) {
      const ssize_t N = read(FMaster, Buf, sizeof Buf);
      if (N > 0)
        Process(Buf, static_cast<size_t>(N), TTestClock::now());
    }
  }
}

void TScriptedDevice::Process(const uint8_t* Data, size_t Count, TTestClock::time_point At) {
  for (size_t i = 0; i < Count; ++i) {
    const uint8_t B = Data[i];
    {
      std::lock_guard<std::mutex> G(FLock);
      FReport.Received.push_back({B, At});
      // Inside a frame the same value is plain data, so CAN counts only between frames.
      if (B == kCAN && FFrameLength == 0)
        ++FReport.CanReceived;
    }
    if (FState == dsCommand) {
      {
        std::lock_guard<std::mutex> G(FLock);
        FReport.Commands.push_back({B, At});
      }
      if (B == '9' && !FScript.PingReply.empty())
        Send(FScript.PingReply);
      if (B == 'D' && FScript.AnswerDownload) {
        FState = dsWaitFrame;
        FRequesting = true;
        FNextRequest = At + std::chrono::milliseconds(500);
        FExpectHeader = true;
        FExpectedBlock = 0;
      }
      continue;
    }
    // In the loader.
    if (FFrameLength > 0) {
      FFrame.push_back(B);
      if (FFrame.size() == FFrameLength)
        HandleFrame(At);
      continue;
    }
    FRequesting = false; // the sender answered
    if (B == kSOH || B == kSTX) {
      // Start byte, block number, its complement, 128 or 1024 bytes of data and two of CRC: 3 +
      // 128 + 2 = 133 and 3 + 1024 + 2 = 1029.
      FFrameLength = B == kSOH ? 133 : 1029;
      FFrame.assign(1, B);
      if (FExpectHeader) {
        std::lock_guard<std::mutex> G(FLock);
        // Keeps the time of the first header; the empty one that closes the batch does not replace
        // it.
        if (FReport.HeaderAt == TTestClock::time_point{})
          FReport.HeaderAt = At;
      }
    } else if (B == kEOT) {
      // End of the file: acknowledge and ask for the next header.
      {
        std::lock_guard<std::mutex> G(FLock);
        // Cuts the padding of the last block: 3000 bytes arrive as 3072. A size of -1, when the
        // header gave none, keeps everything.
        if (FReport.FileSize >= 0 &&
            FReport.FileData.size() > static_cast<size_t>(FReport.FileSize))
          FReport.FileData.resize(static_cast<size_t>(FReport.FileSize));
      }
      Send(std::string(1, static_cast<char>(kACK)));
      Send("C");
      FExpectHeader = true;
      FExpectedBlock = 0;
    } else if (B == kCAN) {
      FState = dsCommand; // the sender gave up
    } else if (B == 'X' || B == '9' || B == 'D') {
      std::lock_guard<std::mutex> G(FLock);
      FReport.Commands.push_back({B, At});
    }
  }
}

void TScriptedDevice::HandleFrame(TTestClock::time_point At) {
  const size_t Length = FFrameLength - 5;
  // Cleared before any return below, so that the next byte is read as the start of a new frame.
  FFrameLength = 0;
  const int Number = FFrame[1];
  // A number and its complement add up to 0xFF, as 0x01 and 0xFE do. The cast brings the int sum
  // back to 8 bits.
  const bool NumberOk = static_cast<uint8_t>(FFrame[1] + FFrame[2]) == 0xFF;
  const uint16_t Crc = Crc16(&FFrame[3], Length);
  const bool CrcOk = FFrame[3 + Length] == (Crc >> 8) && FFrame[4 + Length] == (Crc & 0xFF);
  {
    std::lock_guard<std::mutex> G(FLock);
    FReport.Blocks.push_back({Number, static_cast<int>(Length), NumberOk && CrcOk, At});
  }
  if (!NumberOk || !CrcOk) {
    Send(std::string(1, static_cast<char>(kNAK)));
    return;
  }
  const uint8_t* Payload = &FFrame[3];
  if (FExpectHeader) {
    if (Number != 0) {
      Send(std::string(2, static_cast<char>(kCAN)));
      FState = dsCommand;
      return;
    }
    Send(std::string(1, static_cast<char>(kACK)));
    // A header without a name closes the batch, and the device takes commands again.
    if (Payload[0] == 0) {
      std::lock_guard<std::mutex> G(FLock);
      FReport.BatchEnded = true;
      FReport.BatchEndAt = TTestClock::now();
      FState = dsCommand;
      return;
    }
    const char* Text = reinterpret_cast<const char*>(Payload);
    const size_t NameLength = strnlen(Text, Length);
    {
      std::lock_guard<std::mutex> G(FLock);
      FReport.FileName.assign(Text, NameLength);
      // The size follows the name's terminating zero as decimal text: for "firmware.bin", 12
      // characters, it starts at offset 13.
      FReport.FileSize = NameLength + 1 < Length ? atoll(Text + NameLength + 1) : -1;
      FReport.FileData.clear();
    }
    FExpectHeader = false;
    FExpectedBlock = 1;
    Send("C");
    return;
  }
  const int Expected = FExpectedBlock & 0xFF;
  // The number on the line is 8 bits wide, so block 256 is sent as 0 and both sides are masked. A
  // repeat is acknowledged but not stored, which keeps its data from appearing twice.
  if (Number == ((FExpectedBlock - 1) & 0xFF)) {
    Send(std::string(1, static_cast<char>(kACK)), FScript.AckDelayMs); // a repeat: ACK was lost
    return;
  }
  if (Number != Expected) {
    Send(std::string(2, static_cast<char>(kCAN)));
    FState = dsCommand;
    return;
  }
  // The expected block does not advance, so repeats of it end here as well.
  if (FScript.StallAtBlock == FExpectedBlock)
    return;
  if (FScript.CancelAtBlock == FExpectedBlock) {
    Send(std::string(2, static_cast<char>(kCAN)));
    FState = dsCommand;
    return;
  }
  if (FScript.NakBlock == FExpectedBlock && !FNakDone) {
    FNakDone = true;
    Send(std::string(1, static_cast<char>(kNAK)));
    return;
  }
  {
    std::lock_guard<std::mutex> G(FLock);
    // Stored with its padding; the end of the file trims it to the announced size.
    FReport.FileData.insert(FReport.FileData.end(), Payload, Payload + Length);
  }
  ++FExpectedBlock;
  Send(std::string(1, static_cast<char>(kACK)), FScript.AckDelayMs);
}
