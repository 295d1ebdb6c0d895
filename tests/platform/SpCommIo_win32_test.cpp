// The port's reads and writes on Windows over a named pipe in place of the COM
// port: under Wine every read and write of a serial port completes at once, while
// a pipe's pend until the other end takes or sends bytes, so the pending, the
// time-out and the cancel paths run here as on a real line. The test holds the
// pipe's other end, standing in for the device. The driver's queue count comes
// from PeekNamedPipe, and the line errors a UART would report are given by the
// test (a pipe has none).
#include "SpCommIo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr DWORD PipeBuffer = 4096;

std::vector<char> Pattern(size_t Size, unsigned Seed) {
  std::vector<char> Bytes(Size);
  for (size_t I = 0; I < Size; ++I)
    Bytes[I] = static_cast<char>((I * 131 + Seed * 7 + I / 251) & 0xFF);
  return Bytes;
}

class SpCommIoPipe : public ::testing::Test {
protected:
  void SetUp() override {
    static std::atomic<int> Counter{0};
    Name = L"\\\\.\\pipe\\twr52-commio-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(Counter++);
    Line = CreateNamedPipeW(Name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, PipeBuffer,
                            PipeBuffer, 0, nullptr);
    ASSERT_NE(Line, INVALID_HANDLE_VALUE) << GetLastError();
    LineEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  void TearDown() override {
    Io.reset();
    if (Port != INVALID_HANDLE_VALUE)
      CloseHandle(Port);
    CloseHandle(Line);
    CloseHandle(LineEvent);
  }

  // The port's end, opened as the device opens \\.\COMn, with TSpCommIo on it.
  void OpenPort() {
    Port = CreateFileW(Name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(Port, INVALID_HANDLE_VALUE) << GetLastError();
    MakeIo(Port);
  }
  void MakeIo(HANDLE Handle) {
    Io = std::make_unique<TSpCommIo>(Handle, [this](HANDLE H, DWORD* Errors, COMSTAT* Stat) {
      *Errors = InjectedErrors.exchange(0);
      DWORD Available = 0;
      if (!PeekNamedPipe(H, nullptr, 0, nullptr, &Available, nullptr))
        Available = 0; // a pipe not connected yet holds nothing
      *Stat = COMSTAT{};
      Stat->cbInQue = Available + ClaimedExtra;
      return TRUE;
    });
    ASSERT_TRUE(Io->Valid());
  }

  // The device's side: blocking reads and writes on the other end.
  std::string LineRead(DWORD Count) {
    std::string Got(Count, '\0');
    OVERLAPPED Ov{};
    Ov.hEvent = LineEvent;
    ResetEvent(LineEvent);
    DWORD N = 0;
    if (!ReadFile(Line, Got.data(), Count, &N, &Ov)) {
      if (GetLastError() != ERROR_IO_PENDING || !GetOverlappedResult(Line, &Ov, &N, TRUE))
        N = 0;
    }
    Got.resize(N);
    return Got;
  }
  // Everything that arrives, until Total bytes or nothing more within a second.
  std::string LineReadAll(size_t Total) {
    std::string All;
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (All.size() < Total && std::chrono::steady_clock::now() < Deadline) {
      if (LineWaiting() == 0) {
        WaitForLineBytes(1000);
        if (LineWaiting() == 0)
          break;
      }
      All += LineRead(static_cast<DWORD>(std::min<size_t>(Total - All.size(), 65536)));
    }
    return All;
  }
  DWORD LineWaiting() {
    DWORD Available = 0;
    PeekNamedPipe(Line, nullptr, 0, nullptr, &Available, nullptr);
    return Available;
  }
  // Waits until the port's bytes are in the pipe (a writer's pending write has begun).
  bool WaitForLineBytes(int TimeoutMs) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    while (LineWaiting() == 0) {
      if (std::chrono::steady_clock::now() >= Deadline)
        return false;
      // Nothing signals the arrival on this end without reading it away.
      Sleep(1);
    }
    return true;
  }
  void LineWrite(const std::string& Bytes) {
    OVERLAPPED Ov{};
    Ov.hEvent = LineEvent;
    ResetEvent(LineEvent);
    DWORD N = 0;
    if (!WriteFile(Line, Bytes.data(), static_cast<DWORD>(Bytes.size()), &N, &Ov)) {
      ASSERT_EQ(GetLastError(), DWORD(ERROR_IO_PENDING));
      ASSERT_TRUE(GetOverlappedResult(Line, &Ov, &N, TRUE));
    }
    ASSERT_EQ(N, Bytes.size());
  }

  std::wstring Name;
  HANDLE Line = INVALID_HANDLE_VALUE;
  HANDLE LineEvent = nullptr;
  HANDLE Port = INVALID_HANDLE_VALUE;
  std::unique_ptr<TSpCommIo> Io;
  std::atomic<DWORD> InjectedErrors{0};
  DWORD ClaimedExtra = 0; // bytes the driver claims beyond what the pipe holds
};

// A write larger than the pipe pends until the device has taken it all; its
// count is the write's own.
TEST_F(SpCommIoPipe, PendingWriteEndsWithItsCount) {
  OpenPort();
  const std::vector<char> Data = Pattern(256 * 1024, 1);
  int Written = -2;
  std::atomic<bool> Returned{false};
  std::thread Writer([&] {
    Written = Io->Write(Data.data(), int(Data.size()), -1);
    Returned = true;
  });
  ASSERT_TRUE(WaitForLineBytes(10000));
  EXPECT_FALSE(Returned.load()) << "the write did not wait for the device";
  const std::string Got = LineReadAll(Data.size());
  Writer.join();
  EXPECT_EQ(Written, int(Data.size()));
  EXPECT_TRUE(Got == std::string(Data.begin(), Data.end())) << Got.size() << " bytes arrived";
}

// A write that the device does not take: its time-out, or a wake, cancels it, and
// it reports what went out before the cancel, which is what the device gets; a
// new write goes on from there.
enum TEndBy { ebTimeOut, ebWake };

class SpCommIoCancelledWrite : public SpCommIoPipe, public ::testing::WithParamInterface<TEndBy> {};

TEST_P(SpCommIoCancelledWrite, ReportsWhatWentOut) {
  OpenPort();
  const std::vector<char> Data = Pattern(256 * 1024, 2);
  int Written = -2;
  std::atomic<bool> Returned{false};
  std::thread Writer([&] {
    Written = Io->Write(Data.data(), int(Data.size()), GetParam() == ebTimeOut ? 300 : -1);
    Returned = true;
  });
  ASSERT_TRUE(WaitForLineBytes(10000));
  if (GetParam() == ebWake) {
    EXPECT_FALSE(Returned.load()) << "the write did not wait for the device";
    Io->WakeTransmit();
  }
  Writer.join();
  ASSERT_GE(Written, 0);
  ASSERT_LT(Written, int(Data.size()));
  const std::string Got = LineReadAll(Data.size());
  EXPECT_EQ(Got.size(), size_t(Written)) << "the count is what the device got";
  EXPECT_TRUE(Got == std::string(Data.begin(), Data.begin() + Got.size()));

  const std::string More = "after the cancel";
  std::thread Again([&] { Written = Io->Write(More.data(), int(More.size()), 5000); });
  const std::string Next = LineReadAll(More.size());
  Again.join();
  EXPECT_EQ(Written, int(More.size()));
  EXPECT_EQ(Next, More);
}

INSTANTIATE_TEST_SUITE_P(EndBy, SpCommIoCancelledWrite, ::testing::Values(ebTimeOut, ebWake),
                         [](const auto& Info) {
                           return Info.param == ebTimeOut ? "TimeOut" : "Wake";
                         });

// A read of bytes the driver said it held, which do not come: it is cancelled,
// takes nothing, and loses nothing that comes after.
TEST_F(SpCommIoPipe, PendingReadIsCancelledAndLosesNothing) {
  OpenPort();
  char Buf[64];
  EXPECT_EQ(Io->Read(Buf, sizeof Buf, 16), 0);
  LineWrite("abc");
  const int Waiting = Io->InputWaiting();
  ASSERT_EQ(Waiting, 3);
  ASSERT_EQ(Io->Read(Buf, sizeof Buf, Waiting), 3);
  EXPECT_EQ(std::string(Buf, 3), "abc");
}

// The event thread reads while the transmit thread writes, both pending at once
// and ending all the time, as on a line in both directions: each call reports its
// own count (a shared count swapped them: a read returning a write's count, more
// than its room, a write reporting a read's, so bytes went twice or never).
TEST_F(SpCommIoPipe, ReadAndWriteAtOnceKeepTheirCounts) {
  OpenPort();
  const std::vector<char> Out = Pattern(2 * 1024 * 1024, 3);
  const std::vector<char> In = Pattern(7 * 1024, 4);
  std::string LineGot, PortGot;
  std::atomic<int> BadRead{0}, BadWrite{0};

  std::thread Writer([&] {
    for (size_t At = 0; At < Out.size();) {
      const int Chunk = int(std::min<size_t>(Out.size() - At, 5000 + At % 3000));
      const int N = Io->Write(Out.data() + At, Chunk, 20000);
      if (N <= 0 || N > Chunk) {
        BadWrite = N;
        return;
      }
      At += size_t(N);
    }
  });
  std::thread Reader([&] {
    char Buf[64 + 16];
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (PortGot.size() < In.size() && std::chrono::steady_clock::now() < Deadline) {
      std::memset(Buf, 0x5A, sizeof Buf);
      const int Waiting = Io->InputWaiting();
      // One more than queued when nothing is: the read pends until bytes come.
      const int N = Io->Read(Buf, 64, std::max(Waiting, 1));
      if (N < 0 || N > 64 || Buf[64] != 0x5A) {
        BadRead = N < 0 ? -1 : N;
        return;
      }
      PortGot.append(Buf, size_t(N));
    }
  });
  // The device's side: its own events, as two threads of its own.
  std::thread LineWriter([&] {
    const HANDLE Event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    for (size_t At = 0; At < In.size(); At += 7) {
      OVERLAPPED Ov{};
      Ov.hEvent = Event;
      DWORD N = 0;
      const DWORD Chunk = DWORD(std::min<size_t>(7, In.size() - At));
      if (!WriteFile(Line, In.data() + At, Chunk, &N, &Ov) &&
          (GetLastError() != ERROR_IO_PENDING || !GetOverlappedResult(Line, &Ov, &N, TRUE)))
        break;
      // A reply now and then, as a device gives them: the port's reads find the
      // pipe empty between them, and pend.
      Sleep(1);
    }
    CloseHandle(Event);
  });
  {
    const HANDLE Event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::vector<char> Buf(65536);
    while (LineGot.size() < Out.size() && !BadWrite.load()) {
      OVERLAPPED Ov{};
      Ov.hEvent = Event;
      DWORD N = 0;
      if (!ReadFile(Line, Buf.data(), DWORD(Buf.size()), &N, &Ov)) {
        if (GetLastError() != ERROR_IO_PENDING)
          break;
        // Bounded: a writer that stopped leaves the read pending.
        if (WaitForSingleObject(Event, 20000) != WAIT_OBJECT_0) {
          CancelIoEx(Line, &Ov);
          GetOverlappedResult(Line, &Ov, &N, TRUE);
          break;
        }
        if (!GetOverlappedResult(Line, &Ov, &N, FALSE))
          break;
      }
      LineGot.append(Buf.data(), N);
    }
    CloseHandle(Event);
  }
  Writer.join();
  LineWriter.join();
  Reader.join();
  EXPECT_EQ(BadWrite.load(), 0);
  EXPECT_EQ(BadRead.load(), 0);
  EXPECT_EQ(LineGot.size(), Out.size());
  EXPECT_TRUE(LineGot == std::string(Out.begin(), Out.end())) << "the device got other bytes";
  EXPECT_EQ(PortGot.size(), In.size());
  EXPECT_TRUE(PortGot == std::string(In.begin(), In.end())) << "the port read other bytes";
}

// A read that fails with bytes queued (here: the pipe's end not connected yet)
// takes nothing and asks the reader to wait longer each time, up to a bound; a
// read that succeeds ends the back-off.
TEST_F(SpCommIoPipe, FailedReadsBackOff) {
  MakeIo(Line);
  ClaimedExtra = 10;
  char Buf[16];
  std::vector<DWORD> Backoffs;
  for (int I = 0; I < 7; ++I) {
    ASSERT_EQ(Io->Read(Buf, sizeof Buf, Io->InputWaiting()), 0);
    Backoffs.push_back(Io->ReadBackoffMs());
  }
  EXPECT_EQ(Backoffs, (std::vector<DWORD>{1, 2, 4, 8, 16, 16, 16}));

  ClaimedExtra = 0;
  const HANDLE Other = CreateFileW(Name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(Other, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD N = 0;
  ASSERT_TRUE(WriteFile(Other, "xy", 2, &N, nullptr));
  EXPECT_EQ(Io->Read(Buf, sizeof Buf, Io->InputWaiting()), 2);
  EXPECT_EQ(Io->ReadBackoffMs(), 0u);
  CloseHandle(Other);
}

// Line errors the driver reports (ClearCommError clears them as it answers) are
// kept, whichever call saw them, until the event thread takes them.
TEST_F(SpCommIoPipe, LineErrorsAreKeptUntilTaken) {
  OpenPort();
  InjectedErrors = CE_FRAME | CE_RXPARITY;
  EXPECT_EQ(Io->InputWaiting(), 0);
  InjectedErrors = CE_OVERRUN | CE_TXFULL; // a full transmit queue is no line error
  EXPECT_EQ(Io->OutputWaiting(), 0);
  EXPECT_EQ(Io->TakeLineErrors(), DWORD(CE_FRAME | CE_RXPARITY | CE_OVERRUN));
  EXPECT_EQ(Io->TakeLineErrors(), 0u);
}

TEST(SpCommIo, UnpluggedDevicesAreALostLine) {
  struct TCase {
    DWORD Error;
    bool Gone;
  };
  const TCase Cases[] = {
      {ERROR_DEV_NOT_EXIST, true}, // 55: usbser.sys after the adapter was pulled
      {433, true},                 // ERROR_NO_SUCH_DEVICE: FTDI's driver, the same
      {ERROR_DEVICE_NOT_CONNECTED, true},
      {ERROR_BAD_COMMAND, true},
      {ERROR_OPERATION_ABORTED, false}, // a purge or a cancel
      {ERROR_IO_PENDING, false},
      {ERROR_INVALID_PARAMETER, false},
  };
  for (const TCase& C : Cases)
    EXPECT_EQ(SpCommDeviceGone(C.Error), C.Gone) << C.Error;
}

TEST(SpCommIo, XonXoffLimitsDoNotWrapForLargeQueues) {
  struct TCase {
    int ReadSize;
    WORD Limit;
  };
  const TCase Cases[] = {
      {4096, 1024},          {256 * 1024 - 4, 0xFFFF},
      {256 * 1024, 0xFFFF}, // a quarter of it is 65536, which wrapped to 0
      {1024 * 1024, 0xFFFF}, {1 << 30, 0xFFFF},
  };
  for (const TCase& C : Cases) {
    TSpCommDeviceSettings S;
    S.Buffers.ReadSize = C.ReadSize;
    DCB Dcb{};
    SpFillDcb(Dcb, S);
    EXPECT_EQ(Dcb.XonLim, C.Limit) << C.ReadSize;
    EXPECT_EQ(Dcb.XoffLim, C.Limit) << C.ReadSize;
  }
}

} // namespace
