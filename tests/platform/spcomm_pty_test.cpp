// TSpComm over real pseudo-terminal pairs: the test holds the master side, the
// port opens the slave by its path, and the headless loop is the UI thread.
#include "SpComPorts.h"
#include "SpComm.h"
#include "SpCommDevice.h"
#include "SpEventLoop.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Reproducible test bytes: with Seed 7 they start 7, 38, 69. As 31 is odd, each run of 256 bytes
// holds every value once, so control characters that a line in cooked mode would change or swallow
// are among them, and a lost or swapped byte shows in the comparison.
std::vector<uint8_t> Pattern(size_t Count, unsigned Seed = 7) {
  std::vector<uint8_t> Bytes(Count);
  for (size_t I = 0; I < Count; ++I)
    Bytes[I] = static_cast<uint8_t>((I * 31 + Seed) & 0xFF);
  return Bytes;
}

// Processor time of the whole process, all threads together. A thread that spins shows up here,
// while one that sleeps in a wait adds next to nothing.
double CpuMs() {
  timespec T;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
  return T.tv_sec * 1000.0 + T.tv_nsec / 1e6;
}

// A client that logs what its dispatcher forwards, with the thread it ran on.
class TRecorder : public TSpCommComponent {
public:
  // ALog may be null. It is not owned; several recorders share one log to show the order in which
  // they were served.
  TRecorder(std::string AName, std::vector<std::string>* ALog)
      : FName(std::move(AName)), FLog(ALog) {}
  std::vector<uint8_t> Data;
  TSpCommEvents Events = 0;
  std::thread::id Thread;
  // Called at the end of each delivery, when Data already holds the new bytes, so it may look at
  // them or close the port from inside the delivery.
  std::function<void()> OnData;

protected:
  void DataReceived(const uint8_t* Buf, int Count) override {
    Thread = std::this_thread::get_id();
    Data.insert(Data.end(), Buf, Buf + Count);
    if (FLog)
      FLog->push_back(FName);
    if (OnData)
      OnData();
  }
  // Bits only add up here, so a test can wait for one event without missing it behind a later one.
  void CommEventReceived(TSpCommEvents E) override { Events |= E; }

private:
  std::string FName;
  std::vector<std::string>* FLog;
};

// Opens a pseudo-terminal pair for each test and points Port at the slave's path. Port is left
// closed, so a test can change its settings first and then call Port.Open or OpenPort.
class SpCommPty : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&Master, &Slave, nullptr, nullptr, nullptr), 0) << strerror(errno);
    SlavePath = ttyname(Slave);
    // A full line then gives EAGAIN instead of blocking the test; WriteMaster and ReadMaster do
    // their waiting in poll, with a limit.
    fcntl(Master, F_SETFL, fcntl(Master, F_GETFL) | O_NONBLOCK);
    Port.DeviceName = SlavePath;
    Port.Baudrate = br115200;
  }
  void TearDown() override {
    // The port goes first, while the master is still open, so that it closes on a working line.
    Port.Close();
    CloseSlave();
    if (Master >= 0)
      close(Master);
  }
  void OpenPort() {
    Port.Open();
    // Only after Open: the pair must not be without an open slave in between, or the master would
    // see a hang-up. From here on the port is the last holder of the slave.
    CloseSlave(); // the port holds the line now
  }
  void CloseSlave() {
    if (Slave >= 0)
      close(Slave);
    Slave = -1;
  }
  // Writes everything, in parts if the line takes only some of it. A failed ASSERT leaves just
  // this function, not the test that called it.
  void WriteMaster(const std::vector<uint8_t>& Bytes) {
    size_t Done = 0;
    while (Done < Bytes.size()) {
      pollfd P{Master, POLLOUT, 0};
      ASSERT_GT(poll(&P, 1, 2000), 0);
      const ssize_t N = write(Master, Bytes.data() + Done, Bytes.size() - Done);
      ASSERT_TRUE(N > 0 || errno == EAGAIN);
      if (N > 0)
        Done += static_cast<size_t>(N);
    }
  }
  // Reads from the master until Count bytes came or TimeoutMs passed.
  std::vector<uint8_t> ReadMaster(size_t Count, int TimeoutMs = 3000) {
    std::vector<uint8_t> Got;
    const auto Start = TClock::now();
    while (Got.size() < Count && MsSince(Start) < TimeoutMs) {
      pollfd P{Master, POLLIN, 0};
      if (poll(&P, 1, 50) <= 0)
        continue;
      uint8_t Buf[4096];
      // Never takes more than was asked for, so later bytes stay in the line for the next call. At
      // the time limit the result is simply shorter, and callers have to check its size.
      const ssize_t N = read(Master, Buf, std::min(sizeof Buf, Count - Got.size()));
      if (N > 0)
        Got.insert(Got.end(), Buf, Buf + N);
    }
    return Got;
  }
  // Gives the text of the error that Open raised, or "(opened)", in which case Other is left open.
  // Only ESpCommError is caught; another exception fails the test.
  std::string OpenError(TSpComm& Other) {
    try {
      Other.Open();
    } catch (const ESpCommError& E) {
      return E.what();
    }
    return "(opened)";
  }

  // Declared before Port and so destroyed after it: the loop is there for as long as the port is.
  TSpEventLoop Loop;
  TSpComm Port;
  int Master = -1, Slave = -1;
  std::string SlavePath;
};

TEST_F(SpCommPty, OpenAppliesRawLineSettings) {
  // Not OpenPort: the slave descriptor is still needed below. Line settings belong to the terminal
  // and not to a descriptor, so it shows what the port has set through its own.
  Port.Open();
  termios T{};
  ASSERT_EQ(tcgetattr(Slave, &T), 0);
  EXPECT_EQ(cfgetospeed(&T), B115200);
  EXPECT_EQ(cfgetispeed(&T), B115200);
  EXPECT_EQ(T.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_FALSE(T.c_cflag & (PARENB | CSTOPB | CRTSCTS));
  EXPECT_TRUE(T.c_cflag & CLOCAL);
  EXPECT_TRUE(T.c_cflag & CREAD);
  // Any of these would change or swallow data bytes: ICRNL turns 13 into 10, and IXON takes 17 and
  // 19 as flow control.
  EXPECT_FALSE(T.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP));
  EXPECT_FALSE(T.c_lflag & (ICANON | ECHO | ISIG | IEXTEN));
  EXPECT_FALSE(T.c_oflag & OPOST);
  // With both at 0 a read returns at once with what is there, even if that is nothing.
  EXPECT_EQ(T.c_cc[VMIN], 0);
  EXPECT_EQ(T.c_cc[VTIME], 0);
  EXPECT_TRUE(Port.Connected());
}

TEST_F(SpCommPty, OtherSettingsReachTheLine) {
  Port.Baudrate = br9600;
  Port.Stopbits = sb2;
  Port.FlowControl.OutCtsFlow = true;
  Port.FlowControl.XonXoffIn = true;
  Port.Open();
  termios T{};
  ASSERT_EQ(tcgetattr(Slave, &T), 0);
  EXPECT_EQ(cfgetospeed(&T), B9600);
  EXPECT_TRUE(T.c_cflag & CSTOPB);
  EXPECT_TRUE(T.c_cflag & CRTSCTS);
  EXPECT_TRUE(T.c_iflag & IXOFF);
  // XonXoffIn concerns the receiving side alone; IXON would let the other end stop our output.
  EXPECT_FALSE(T.c_iflag & IXON);
}

TEST_F(SpCommPty, SettingTheDeviceDropsIsRefused) {
  // A pseudo-terminal keeps 8 bits without parity whatever it is asked for.
  Port.Parity = paEven;
  EXPECT_EQ(OpenError(Port), "Error writing dcb (22), Invalid argument");
  // Back to a setting the line accepts, so that the next failure can only come from the data bits.
  Port.Parity = paNone;
  Port.Databits = db7;
  EXPECT_EQ(OpenError(Port), "Error writing dcb (22), Invalid argument");
  EXPECT_FALSE(Port.Connected());
}

TEST_F(SpCommPty, SettingTermiosCannotExpressFailsAndLeavesPortClosed) {
  // termios has no speed constant for 14400, so this is refused without a fitting line setting to
  // try.
  Port.Baudrate = br14400;
  EXPECT_EQ(OpenError(Port), "Error writing dcb (22), Invalid argument");
  EXPECT_FALSE(Port.Connected());
  // The speed is valid again, so the buffer size alone makes the next attempt fail.
  Port.Baudrate = br115200;
  Port.Buffers.WriteSize = 0;
  EXPECT_EQ(OpenError(Port), "Error initializing buffers (22), Invalid argument");
  Port.Buffers.WriteSize = 2048;
  EXPECT_NO_THROW(Port.Open()); // the failed attempts left nothing locked behind
}

TEST_F(SpCommPty, NotATerminalIsADcbError) {
  // It can be opened like a device but has no line settings; asking for them gives ENOTTY, which
  // is 25 on Linux.
  Port.DeviceName = "/dev/null";
  EXPECT_EQ(OpenError(Port), "Error writing dcb (25), Inappropriate ioctl for device");
  EXPECT_FALSE(Port.Connected());
}

TEST_F(SpCommPty, SecondOpenOfTheSamePortFailsEvenForRoot) {
  OpenPort();
  TSpComm Other;
  Other.DeviceName = SlavePath;
  // Root passes TIOCEXCL; the lock still refuses, and so does a second port here.
  EXPECT_EQ(OpenError(Other),
            "Can't open specified device " + SlavePath + " (Error 16, Device or resource busy)");
  EXPECT_FALSE(Other.Connected());
  Port.Close();
  // The master keeps the pair alive with no slave open, so the same path opens again as soon as
  // the first port has let go of its lock.
  EXPECT_NO_THROW(Other.Open());
  Other.Close();
}

TEST_F(SpCommPty, MissingDeviceIsNotFound) {
  Port.DeviceName = "/dev/twr52-no-such-device";
  EXPECT_EQ(OpenError(Port), "Specified device not found (/dev/twr52-no-such-device).");
  EXPECT_FALSE(Port.Connected());
}

TEST_F(SpCommPty, OpenAndPortNumWhileOpenAreRefused) {
  OpenPort();
  EXPECT_EQ(OpenError(Port), "Can't perform this operation while port is open");
  try {
    Port.SetPortNum(5);
    ADD_FAILURE() << "SetPortNum while open";
  } catch (const ESpCommError& E) {
    EXPECT_STREQ(E.what(), "Can't perform this operation while port is open");
  }
  // The refused calls must leave the running connection as it was.
  EXPECT_TRUE(Port.Connected());
}

TEST(SpCommName, FullDeviceName) {
  TSpComm Port;
  Port.SetPortNum(3);
  EXPECT_EQ(Port.FullDeviceName(), "\\\\.\\COM3");
  Port.SetPortNum(12);
  EXPECT_EQ(Port.FullDeviceName(), "\\\\.\\COM12");
  // The number is still 12, but a path is used as it stands, without prefix or number.
  Port.DeviceName = "/dev/ttyUSB0";
  EXPECT_EQ(Port.FullDeviceName(), "/dev/ttyUSB0");
}

// \\.\COMn through the device map: the per-user link folder of a scratch home.
class SpCommComName : public SpCommPty {
protected:
  void SetUp() override {
    SpCommPty::SetUp();
    // An array and not a pointer to a literal, because mkdtemp writes the final name over the X
    // characters.
    char Template[] = "/tmp/twr52-comname-XXXXXX";
    ASSERT_NE(mkdtemp(Template), nullptr);
    Home = Template;
    const char* Old = getenv("XDG_CONFIG_HOME");
    // Copied before setenv, which may invalidate what getenv returned. HadConfig tells a variable
    // that was unset from one that was set but empty, so TearDown can restore either.
    OldConfig = Old ? Old : "";
    HadConfig = Old != nullptr;
    setenv("XDG_CONFIG_HOME", Home.c_str(), 1);
    // The base SetUp put the slave's path here; the number set by SetPortNum needs a name with a
    // place for it.
    Port.DeviceName = "COM%d";
  }
  void TearDown() override {
    SpCommPty::TearDown();
    if (HadConfig)
      setenv("XDG_CONFIG_HOME", OldConfig.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(Home);
  }
  std::string Home, OldConfig;
  bool HadConfig = false;
};

TEST_F(SpCommComName, ComNameOpensThePinnedDevice) {
  const int Number = RegisterComPortLink(SlavePath);
  ASSERT_GE(Number, 1);
  Port.SetPortNum(Number);
  OpenPort();
  ASSERT_TRUE(Port.WriteText("9"));
  // The byte comes out of this test's own master, which shows that the number led to the right
  // device and not just to some device.
  EXPECT_EQ(ReadMaster(1), std::vector<uint8_t>{'9'});
}

TEST_F(SpCommComName, ComNameOutsideTheMapIsNotFound) {
  Port.SetPortNum(4711);
  EXPECT_EQ(OpenError(Port), "Specified device not found (\\\\.\\COM4711).");
  EXPECT_FALSE(Port.Connected());
}

TEST_F(SpCommPty, WrittenBytesArriveInOrder) {
  OpenPort();
  const auto Bytes = Pattern(10000);
  std::vector<uint8_t> Expected = {'9', 'D'};
  ASSERT_TRUE(Port.WriteText("9"));
  ASSERT_TRUE(Port.WriteText("D"));
  // More than the queue holds: queued in parts as room frees up.
  ASSERT_TRUE(Port.WriteBuf(Bytes.data(), static_cast<int>(Bytes.size())));
  Expected.insert(Expected.end(), Bytes.begin(), Bytes.end());
  // Nobody read the master until the last write had returned, so all 10002 bytes come from what
  // the line and the port had taken in by then.
  EXPECT_EQ(ReadMaster(Expected.size()), Expected);
}

TEST_F(SpCommPty, WritesFromSeveralThreadsAllArrive) {
  OpenPort();
  TRecorder Client("client", nullptr);
  Client.SetComm(&Port);
  constexpr int Blocks = 40, BlockSize = 300;
  std::vector<uint8_t> Got;
  // Reads while both threads write, since 24000 bytes would otherwise fill the line and the queue
  // and make the writers time out.
  std::thread Reader([&] { Got = ReadMaster(2 * Blocks * BlockSize); });
  std::thread Worker([&] {
    std::vector<uint8_t> Block(BlockSize, 'w');
    for (int I = 0; I < Blocks; ++I)
      Client.Dispatcher()->WriteBuf(Block.data(), BlockSize);
  });
  for (int I = 0; I < Blocks; ++I)
    Port.WriteText(std::string(BlockSize, 'u'));
  Worker.join();
  Reader.join();
  ASSERT_EQ(Got.size(), static_cast<size_t>(2 * Blocks * BlockSize));
  // A write that fits the queue is queued whole: blocks never interleave.
  for (size_t I = 0; I < Got.size(); I += BlockSize)
    for (size_t J = 1; J < BlockSize; ++J)
      ASSERT_EQ(Got[I + J], Got[I]) << "at " << I + J;
}

TEST_F(SpCommPty, ClientsThenOnRxBufOnTheLoopThreadInOrderOnce) {
  std::vector<std::string> Log;
  // Both share Log, and so does OnRxBuf below, which puts the three receivers into one sequence.
  TRecorder First("first", &Log), Second("second", &Log);
  First.SetComm(&Port);
  Second.SetComm(&Port);
  std::vector<uint8_t> FromRxBuf;
  std::thread::id RxBufThread;
  int RxChars = 0;
  Port.OnRxBuf = [&](TObject* Sender, const uint8_t* Data, int Count) {
    EXPECT_EQ(Sender, &Port);
    EXPECT_GT(Count, 0);
    RxBufThread = std::this_thread::get_id();
    FromRxBuf.insert(FromRxBuf.end(), Data, Data + Count);
    Log.push_back("rxbuf");
  };
  Port.OnRxChar = [&](TObject*, int) { ++RxChars; };
  OpenPort();

  const auto Bytes = Pattern(20000, 3);
  // On its own thread, because 20000 bytes are more than the line holds: WriteMaster would wait
  // for room that only this thread's loop can make.
  std::thread Sender([&] { WriteMaster(Bytes); });
  // EXPECT and not ASSERT: returning before the join would destroy a running std::thread, which
  // ends the process.
  EXPECT_TRUE(Loop.RunUntil([&] { return FromRxBuf.size() >= Bytes.size(); }, 5000));
  Sender.join();

  EXPECT_EQ(FromRxBuf, Bytes);
  EXPECT_EQ(First.Data, Bytes);
  EXPECT_EQ(Second.Data, Bytes);
  // The bytes were handed over as blocks, so the event that only announces them stays silent
  // although it has a handler.
  EXPECT_EQ(RxChars, 0);
  EXPECT_EQ(First.Thread, std::this_thread::get_id());
  EXPECT_EQ(RxBufThread, std::this_thread::get_id());
  // Each block leaves three entries: the clients in the order they were attached, then the port's
  // own handler.
  ASSERT_EQ(Log.size() % 3, 0u);
  for (size_t I = 0; I < Log.size(); I += 3) {
    EXPECT_EQ(Log[I], "first");
    EXPECT_EQ(Log[I + 1], "second");
    EXPECT_EQ(Log[I + 2], "rxbuf");
  }
}

TEST_F(SpCommPty, BytesArrivingDuringAHandlerComeTogetherInTheNextBlock) {
  std::vector<int> Counts;
  TRecorder Client("client", nullptr);
  Client.SetComm(&Port);
  int Waiting = -1;
  Port.OnRxBuf = [&](TObject*, const uint8_t*, int Count) {
    Counts.push_back(Count);
    if (Counts.size() != 1)
      return;
    // The event thread waits for this handler: the bytes stay in the line.
    WriteMaster(Pattern(299));
    const auto Start = TClock::now();
    // Waits until all 299 bytes are in the line. Returning sooner could let the event thread pick
    // up only some of them, and the block would come in two.
    while (MsSince(Start) < 3000 && (ioctl(Slave, FIONREAD, &Waiting) != 0 || Waiting < 299))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  Port.Open(); // the slave fd stays open: FIONREAD shows what waits in the line
  WriteMaster({'1'});
  EXPECT_TRUE(Loop.RunUntil([&] { return Client.Data.size() >= 300; }, 3000));
  EXPECT_EQ(Waiting, 299);
  EXPECT_EQ(Counts, (std::vector<int>{1, 299}));
}

TEST_F(SpCommPty, InactiveDispatcherGetsNothing) {
  TRecorder Off("off", nullptr), On("on", nullptr);
  Off.SetComm(&Port);
  On.SetComm(&Port);
  Off.Dispatcher()->SetActive(false);
  EXPECT_TRUE(On.Dispatcher()->Active());
  int RxChars = 0;
  Port.OnRxChar = [&](TObject*, int) { ++RxChars; };
  OpenPort();
  WriteMaster(Pattern(50));
  EXPECT_TRUE(Loop.RunUntil([&] { return On.Data.size() >= 50; }, 3000));
  // Off was attached before On and would have been served first, so once On has its 50 bytes an
  // empty Off is conclusive.
  EXPECT_TRUE(Off.Data.empty());
  EXPECT_EQ(RxChars, 0); // a client is attached, active or not
  Off.Dispatcher()->SetActive(true);
  WriteMaster({'x'});
  // Exactly one byte: the 50 that passed while it was inactive are not delivered later.
  EXPECT_TRUE(Loop.RunUntil([&] { return Off.Data.size() == 1; }, 3000));
}

TEST_F(SpCommPty, DrainedTransmitQueueIsALineEventForClients) {
  TRecorder Client("client", nullptr);
  Client.SetComm(&Port);
  OpenPort();
  ASSERT_TRUE(Port.WriteText("ping"));
  EXPECT_EQ(ReadMaster(4), (std::vector<uint8_t>{'p', 'i', 'n', 'g'}));
  // The event goes through the loop like data does, so it is seen only while the loop runs, even
  // though the bytes have long left.
  EXPECT_TRUE(Loop.RunUntil([&] { return (Client.Events & ceTxEmpty) != 0; }, 3000));
  EXPECT_FALSE(Client.Events & ceError);
}

TEST_F(SpCommPty, WithoutSyncThreadsDeliveryRunsOnTheEventThread) {
  Port.SyncThreads = false;
  TRecorder Client("client", nullptr);
  Client.SetComm(&Port);
  std::mutex Lock;
  std::vector<uint8_t> Got;
  std::thread::id Thread;
  Port.OnRxBuf = [&](TObject*, const uint8_t* Data, int Count) {
    // The handler runs on the event thread while the test polls Got. Client.Data has no such lock
    // and is therefore read only after Close.
    std::lock_guard Guard(Lock);
    Thread = std::this_thread::get_id();
    Got.insert(Got.end(), Data, Data + Count);
  };
  OpenPort();
  const auto Bytes = Pattern(5000);
  WriteMaster(Bytes);
  // No loop runs here: the event thread delivers by itself.
  const auto Start = TClock::now();
  for (;;) {
    {
      // Held in a scope of its own, so that it is free during the sleep and the handler can get
      // in.
      std::lock_guard Guard(Lock);
      if (Got.size() >= Bytes.size() || MsSince(Start) > 3000)
        break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  Port.Close(); // joins the event thread: Client's data is settled
  // Taken after Close and not before: Close waits for the event thread, which may itself be
  // waiting for this lock.
  std::lock_guard Guard(Lock);
  EXPECT_EQ(Got, Bytes);
  EXPECT_EQ(Client.Data, Bytes);
  EXPECT_NE(Thread, std::this_thread::get_id());
}

TEST_F(SpCommPty, OnRxCharWithoutClientsLeavesBytesForReadBuf) {
  std::vector<int> Counts;
  Port.OnRxChar = [&](TObject* Sender, int Count) {
    EXPECT_EQ(Sender, &Port);
    Counts.push_back(Count);
  };
  bool RxBuf = false;
  Port.OnRxBuf = [&](TObject*, const uint8_t*, int) { RxBuf = true; };
  OpenPort();
  WriteMaster({'h', 'e', 'l', 'l', 'o'});
  // The five bytes may arrive in several steps. Count is what waits in total, not what is new, so
  // the last event tells when all are there.
  ASSERT_TRUE(Loop.RunUntil([&] { return !Counts.empty() && Counts.back() == 5; }, 3000));
  // The handler read nothing: no new event for the same bytes, and no spinning.
  const double Cpu = CpuMs();
  Loop.RunUntil([] { return false; }, 300);
  // A thread spinning through the 300 ms would use about 300 ms of processor time; half of that is
  // the limit.
  EXPECT_LT(CpuMs() - Cpu, 150.0);
  const size_t Events = Counts.size();
  WriteMaster({'!', '!'});
  // Five unread bytes and two new ones make 7. The reads below then take 3 and 4 of them, in
  // order, and find nothing more.
  ASSERT_TRUE(Loop.RunUntil([&] { return Counts.size() > Events && Counts.back() == 7; }, 3000));
  char Buf[16] = {};
  EXPECT_EQ(Port.ReadBuf(Buf, 3), 3);
  EXPECT_EQ(std::string(Buf, 3), "hel");
  EXPECT_EQ(Port.ReadBuf(Buf, sizeof Buf), 4);
  EXPECT_EQ(std::string(Buf, 4), "lo!!");
  EXPECT_EQ(Port.ReadBuf(Buf, sizeof Buf), 0);
  EXPECT_FALSE(RxBuf);
}

TEST_F(SpCommPty, RxCharHandlerReadingEverything) {
  std::string Got;
  Port.OnRxChar = [&](TObject*, int Count) {
    char Buf[4001];
    // Count can be larger than Buf. With at most 4001 bytes a call, 9000 need at least three, so
    // the rest has to stay available for later events.
    const int N = Port.ReadBuf(Buf, std::min(Count, static_cast<int>(sizeof Buf)));
    Got.append(Buf, static_cast<size_t>(N));
  };
  OpenPort();
  const auto Bytes = Pattern(9000);
  std::thread Sender([&] { WriteMaster(Bytes); });
  EXPECT_TRUE(Loop.RunUntil([&] { return Got.size() >= Bytes.size(); }, 5000));
  Sender.join();
  EXPECT_EQ(std::vector<uint8_t>(Got.begin(), Got.end()), Bytes);
}

// Through the transmit queue, and straight to the device; after a purge, as a
// transfer starts with one.
class SpCommPtyWrites : public SpCommPty, public ::testing::WithParamInterface<bool> {};

TEST_P(SpCommPtyWrites, FullOutputQueueRaisesAfterTheWriteTimeout) {
  Port.DirectWrite = GetParam();
  OpenPort();
  Port.PurgeReadWrite();
  // The master reads nothing: the kernel's buffer fills, then the port's queue.
  std::vector<uint8_t> Chunk(1024, 'q');
  const auto Start = TClock::now();
  double FailedCallMs = -1;
  std::string Message;
  // Both limits only end the test if the error never comes: 4096 chunks are 4 MiB.
  for (int I = 0; I < 4096 && MsSince(Start) < 10000; ++I) {
    // Timed for each call, as the earlier ones succeed; only the call that fails has to last for
    // the write time-out.
    const auto Call = TClock::now();
    try {
      Port.WriteBuf(Chunk.data(), static_cast<int>(Chunk.size()));
    } catch (const ESpCommError& E) {
      FailedCallMs = MsSince(Call);
      Message = E.what();
      break;
    }
  }
  EXPECT_EQ(Message, "Output buffer is full. Please check comm status.");
  EXPECT_GT(FailedCallMs, 900.0);
  EXPECT_LT(FailedCallMs, 3000.0);
  // Close neither waits for the stuck line nor sends the rest.
  const auto CloseStart = TClock::now();
  Port.Close();
  EXPECT_LT(MsSince(CloseStart), 2000.0);
  EXPECT_FALSE(Port.Connected());
}

INSTANTIATE_TEST_SUITE_P(Modes, SpCommPtyWrites, ::testing::Values(false, true),
                         [](const auto& Info) { return Info.param ? "Direct" : "Queued"; });

TEST_F(SpCommPty, PurgeDiscardsBothDirections) {
  Port.Buffers.WriteTimeout = 200; // the queue is filled on purpose here
  std::vector<int> Counts;
  Port.OnRxChar = [&](TObject*, int Count) { Counts.push_back(Count); };
  OpenPort();
  WriteMaster({'a', 'b', 'c'});
  ASSERT_TRUE(Loop.RunUntil([&] { return !Counts.empty() && Counts.back() == 3; }, 3000));

  // Fill the line and the output queue: the master is not reading.
  std::vector<uint8_t> Chunk(1024, 'q');
  size_t Queued = 0;
  bool Full = false;
  for (int I = 0; I < 4096 && !Full; ++I) {
    try {
      Port.WriteBuf(Chunk.data(), static_cast<int>(Chunk.size()));
      // Counts only chunks whose write returned; the one that failed is left out.
      Queued += Chunk.size();
    } catch (const ESpCommError&) {
      Full = true;
    }
  }
  ASSERT_TRUE(Full);
  Port.PurgeReadWrite();

  char Buf[8];
  EXPECT_EQ(Port.ReadBuf(Buf, sizeof Buf), 0);
  WriteMaster({'z'});
  // 1 and not 4: the three bytes from before the purge are no longer counted.
  ASSERT_TRUE(Loop.RunUntil([&] { return Counts.back() == 1; }, 3000));
  EXPECT_EQ(Port.ReadBuf(Buf, sizeof Buf), 1);
  EXPECT_EQ(Buf[0], 'z');

  // The queue is empty again: a queue-sized write goes in at once.
  const auto Call = TClock::now();
  const std::vector<uint8_t> Mark(2048, 'M');
  EXPECT_TRUE(Port.WriteBuf(Mark.data(), static_cast<int>(Mark.size())));
  EXPECT_LT(MsSince(Call), 500.0);
  // Everything up to the mark: less than was queued before the purge.
  size_t Before = 0, Marks = 0;
  const auto Start = TClock::now();
  while (Marks < Mark.size() && MsSince(Start) < 5000) {
    // Short reads, as it is not known how many old bytes come before the mark. The loop counts the
    // bytes ahead of the first M and ignores any others after it.
    const auto Got = ReadMaster(4096, 100);
    for (uint8_t B : Got)
      B == 'M' ? ++Marks : (Marks == 0 ? ++Before : 0u);
  }
  EXPECT_EQ(Marks, Mark.size());
  // Bytes that had already left for the line may still arrive, so the purge can only be held to a
  // smaller number, not to none.
  EXPECT_LT(Before, Queued);
}

TEST_F(SpCommPty, CloseWhileAHandOffIsPendingReturns) {
  TRecorder Client("client", nullptr);
  Client.SetComm(&Port);
  OpenPort();
  // The lost line is handed to the loop, which does not run: the event thread
  // waits in its hand-off until Close services it.
  close(Master);
  Master = -1;
  const auto Start = TClock::now();
  while (!Port.LineLost() && MsSince(Start) < 3000)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(Port.LineLost());
  // The loss is known to the port before any client hears of it, since the loop has not run.
  EXPECT_EQ(Client.Events, 0u);
  const auto CloseStart = TClock::now();
  Port.Close();
  EXPECT_LT(MsSince(CloseStart), 2000.0);
  // Close carried out the pending hand-off itself, so the event is not lost with the connection.
  EXPECT_TRUE(Client.Events & ceError);
  EXPECT_FALSE(Port.Connected());
}

TEST_F(SpCommPty, OtherEndClosedDuringDeliveryDoesNotSpin) {
  TRecorder Client("client", nullptr);
  Client.SetComm(&Port);
  Client.OnData = [&] {
    // Later deliveries must not close the descriptor a second time.
    if (Master >= 0) {
      close(Master);
      Master = -1;
    }
  };
  OpenPort();
  WriteMaster(Pattern(10));
  ASSERT_TRUE(Loop.RunUntil([&] { return Port.LineLost(); }, 3000));
  EXPECT_TRUE(Loop.RunUntil([&] { return (Client.Events & ceError) != 0; }, 3000));
  const double Cpu = CpuMs();
  Loop.RunUntil([] { return false; }, 300);
  EXPECT_LT(CpuMs() - Cpu, 150.0);
  // A lost line does not close the port by itself; that is left to the caller.
  EXPECT_TRUE(Port.Connected());
  EXPECT_NO_THROW(Port.WriteText("X")); // dropped: nobody listens
  const auto CloseStart = TClock::now();
  Port.Close();
  EXPECT_LT(MsSince(CloseStart), 2000.0);
  EXPECT_FALSE(Port.Connected());
}

TEST_F(SpCommPty, CloseInsideADeliveryAndOpenAgain) {
  int Blocks = 0;
  Port.OnRxBuf = [&](TObject*, const uint8_t*, int) {
    ++Blocks;
    // The event thread is waiting for this very handler to return, so a Close that simply waited
    // for that thread would never end.
    Port.Close();
  };
  TRecorder Client("client", nullptr);
  Client.SetComm(&Port);
  // Not OpenPort: the slave stays open across the close and the second Open, so the master sees no
  // hang-up in between.
  Port.Open();
  WriteMaster({'1'});
  ASSERT_TRUE(Loop.RunUntil([&] { return !Port.Connected(); }, 3000));
  EXPECT_EQ(Blocks, 1);
  Port.OnRxBuf = nullptr;
  Port.Open();
  CloseSlave();
  WriteMaster({'2'});
  // Two bytes, because clients are served before OnRxBuf: the client had '1' before the handler
  // closed the port.
  EXPECT_TRUE(Loop.RunUntil([&] { return Client.Data.size() == 2; }, 3000));
}

TEST_F(SpCommPty, CloseAndOpenInsideADelivery) {
  TRecorder Client("client", nullptr);
  Client.SetComm(&Port);
  int Reopened = 0;
  Client.OnData = [&] {
    if (Reopened++ == 0) {
      Port.Close();
      Port.Open(); // the old event thread still waits for this delivery
    }
  };
  OpenPort();
  WriteMaster({'1'});
  ASSERT_TRUE(Loop.RunUntil([&] { return Reopened == 1; }, 3000));
  EXPECT_TRUE(Port.Connected());
  WriteMaster({'2', '3'});
  EXPECT_TRUE(Loop.RunUntil([&] { return Client.Data.size() == 3; }, 3000));
  // One byte from the first connection and two from the second: the hand-over neither repeats nor
  // drops any.
  EXPECT_EQ(std::string(Client.Data.begin(), Client.Data.end()), "123");
}

TEST_F(SpCommPty, ClosedPortDropsWritesAndCloseDoesNothing) {
  TRecorder Client("client", nullptr);
  Client.SetComm(&Port);
  EXPECT_NO_THROW(Port.WriteText("9"));
  EXPECT_FALSE(Client.Dispatcher()->WriteBuf("9", 1));
  char Buf[4];
  EXPECT_EQ(Port.ReadBuf(Buf, sizeof Buf), 0);
  Port.PurgeReadWrite();
  Client.Dispatcher()->PurgeReadWrite();
  const auto Start = TClock::now();
  Port.Close();
  // Well below the pause that closing an open port takes, so a closed port must skip it.
  EXPECT_LT(MsSince(Start), 100.0);
  OpenPort();
  Port.Close();
  EXPECT_NO_THROW(Port.WriteText("9"));
  EXPECT_TRUE(ReadMaster(1, 200).empty());
}

TEST_F(SpCommPty, CloseTakesItsPause) {
  OpenPort();
  const auto Start = TClock::now();
  Port.Close();
  // The pause lies on the calling thread. The other tests' limits of 2000 ms for Close include it.
  EXPECT_GE(MsSince(Start), 290.0);
  EXPECT_LT(MsSince(Start), 2000.0);
}

TEST(SpCommClients, DestroyedPortDetachesItsComponents) {
  TRecorder A("a", nullptr), B("b", nullptr);
  {
    TSpComm Port;
    A.SetComm(&Port);
    B.SetComm(&Port);
    EXPECT_EQ(A.Comm(), &Port);
    TSpComm Other;
    B.SetComm(&Other); // moved: Other's end detaches it, Port's end no more
    EXPECT_EQ(B.Comm(), &Other);
  }
  EXPECT_EQ(A.Comm(), nullptr);
  EXPECT_EQ(B.Comm(), nullptr);
  // The dispatcher outlives its link to the port and then refuses writes instead of reaching for
  // the destroyed object.
  EXPECT_FALSE(A.Dispatcher()->WriteBuf("x", 1));
}

TEST(SpCommClients, DestroyedComponentLeavesThePort) {
  TSpEventLoop Loop;
  int Master, Slave;
  ASSERT_EQ(openpty(&Master, &Slave, nullptr, nullptr, nullptr), 0);
  TSpComm Port;
  Port.DeviceName = ttyname(Slave);
  TRecorder Stays("stays", nullptr);
  Stays.SetComm(&Port);
  {
    TRecorder Gone("gone", nullptr);
    // Gone is destroyed while attached. If the port still had it in its list, the delivery below
    // would call into a dead object.
    Gone.SetComm(&Port);
  }
  Port.Open();
  close(Slave);
  ASSERT_EQ(write(Master, "ab", 2), 2);
  EXPECT_TRUE(Loop.RunUntil([&] { return Stays.Data.size() == 2; }, 3000));
  Port.Close();
  close(Master);
}

} // namespace

TEST_F(SpCommPty, DrainOutputWaitsUntilTheQueueHasLeft) {
  Port.Buffers.WriteTimeout = 200; // the queue is filled on purpose here
  OpenPort();
  // The master reads nothing: the kernel's buffer fills, then the port's queue.
  std::vector<uint8_t> Chunk(512, 'q');
  size_t Queued = 0;
  try {
    for (int I = 0; I < 4096; ++I) {
      Port.WriteBuf(Chunk.data(), static_cast<int>(Chunk.size()));
      Queued += Chunk.size();
    }
  } catch (const ESpCommError&) {
  }
  const uint8_t Last = 'L';
  // The queue holds bytes nobody takes: the wait ends with false at its limit.
  const auto Start = TClock::now();
  // With the line full and no reader the queue cannot empty, so this has to use up its whole 100
  // ms.
  EXPECT_FALSE(Port.DrainOutput(100));
  EXPECT_GE(MsSince(Start), 90.0);

  // A reader takes the line; the drained port closes without losing a byte.
  std::vector<uint8_t> Got;
  std::thread Reader([&] { Got = ReadMaster(Queued + 1, 10000); });
  // An exception that left the test here would destroy the running Reader and end the process, so
  // it is caught and reported.
  try {
    Port.WriteBuf(&Last, 1);
  } catch (const ESpCommError&) {
    ADD_FAILURE() << "the reader should make room within the write time-out";
  }
  EXPECT_TRUE(Port.DrainOutput(5000));
  // The reader may still be busy with bytes the kernel holds; closing must leave those readable.
  Port.Close();
  Reader.join();
  // The exact count also shows that the chunk refused by the time-out left no part of itself in
  // the queue.
  ASSERT_EQ(Got.size(), Queued + 1);
  EXPECT_EQ(Got.back(), Last);
  EXPECT_TRUE(Port.DrainOutput(0)); // closed: nothing to send
}

TEST(SpCommDeviceClose, KeepsWhatWasWrittenBeforeIt) {
  // On a pseudo-terminal the bytes take a moment to reach the other end after
  // write() returned; a close that flushed would lose some of them now and then.
  TSpCommDeviceSettings Settings;
  Settings.Baudrate = br115200;
  int Lost = 0;
  // A loss would depend on timing, so one round proves little; many rounds make it likely to show.
  for (int I = 0; I < 300; ++I) {
    int Master = -1, Slave = -1;
    ASSERT_EQ(openpty(&Master, &Slave, nullptr, nullptr, nullptr), 0) << strerror(errno);
    auto Device = CreateSpCommDevice();
    Device->Open(ttyname(Slave), Settings);
    // The device has the slave open by now and becomes its last holder, so its Close below is the
    // one that ends the line.
    close(Slave);
    const uint8_t Cancel[2] = {0x18, 0x18};
    ASSERT_EQ(Device->Write(Cancel, 2, 1000), 2);
    Device->Close();
    pollfd P{Master, POLLIN, 0};
    uint8_t Got[8];
    const ssize_t N = poll(&P, 1, 2000) > 0 ? read(Master, Got, sizeof Got) : 0;
    // Counted instead of asserted, so that a failure tells how many of the 300 rounds lost bytes.
    Lost += N == 2 ? 0 : 1;
    close(Master);
  }
  EXPECT_EQ(Lost, 0);
}
