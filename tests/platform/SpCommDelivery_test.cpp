// Received bytes on their way to the clients, OnRxBuf and OnRxChar: on which thread,
// in what order, and how the port and its clients let go of each other.
#include "SpCommPtyFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <thread>

TEST_F(SpCommPty, ClientsThenOnRxBufOnTheLoopThreadInOrderOnce) {
  std::vector<std::string> Log;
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

  const auto Bytes = PatternBytes(20000, 3);
  std::thread Sender([&] { WriteMaster(Bytes); });
  EXPECT_TRUE(Loop.RunUntil([&] { return FromRxBuf.size() >= Bytes.size(); }, 5000));
  Sender.join();

  EXPECT_EQ(FromRxBuf, Bytes);
  EXPECT_EQ(First.Data, Bytes);
  EXPECT_EQ(Second.Data, Bytes);
  EXPECT_EQ(RxChars, 0);
  EXPECT_EQ(First.Thread, std::this_thread::get_id());
  EXPECT_EQ(RxBufThread, std::this_thread::get_id());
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
    WriteMaster(PatternBytes(299));
    const auto Start = TClock::now();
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
  WriteMaster(PatternBytes(50));
  EXPECT_TRUE(Loop.RunUntil([&] { return On.Data.size() >= 50; }, 3000));
  EXPECT_TRUE(Off.Data.empty());
  EXPECT_EQ(RxChars, 0); // a client is attached, active or not
  Off.Dispatcher()->SetActive(true);
  WriteMaster({'x'});
  EXPECT_TRUE(Loop.RunUntil([&] { return Off.Data.size() == 1; }, 3000));
}

TEST_F(SpCommPty, DrainedTransmitQueueIsALineEventForClients) {
  TRecorder Client("client", nullptr);
  Client.SetComm(&Port);
  OpenPort();
  ASSERT_TRUE(Port.WriteText("ping"));
  EXPECT_EQ(ReadMaster(4), (std::vector<uint8_t>{'p', 'i', 'n', 'g'}));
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
    std::lock_guard Guard(Lock);
    Thread = std::this_thread::get_id();
    Got.insert(Got.end(), Data, Data + Count);
  };
  OpenPort();
  const auto Bytes = PatternBytes(5000);
  WriteMaster(Bytes);
  // No loop runs here: the event thread delivers by itself.
  const auto Start = TClock::now();
  for (;;) {
    {
      std::lock_guard Guard(Lock);
      if (Got.size() >= Bytes.size() || MsSince(Start) > 3000)
        break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  Port.Close(); // joins the event thread: Client's data is settled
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
  ASSERT_TRUE(Loop.RunUntil([&] { return !Counts.empty() && Counts.back() == 5; }, 3000));
  // The handler read nothing: no new event for the same bytes, and no spinning.
  const double Cpu = CpuMs();
  Loop.RunUntil([] { return false; }, 300);
  EXPECT_LT(CpuMs() - Cpu, 150.0);
  const size_t Events = Counts.size();
  WriteMaster({'!', '!'});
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
    const int N = Port.ReadBuf(Buf, std::min(Count, static_cast<int>(sizeof Buf)));
    Got.append(Buf, static_cast<size_t>(N));
  };
  OpenPort();
  const auto Bytes = PatternBytes(9000);
  std::thread Sender([&] { WriteMaster(Bytes); });
  EXPECT_TRUE(Loop.RunUntil([&] { return Got.size() >= Bytes.size(); }, 5000));
  Sender.join();
  EXPECT_EQ(std::vector<uint8_t>(Got.begin(), Got.end()), Bytes);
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
  EXPECT_FALSE(A.Dispatcher()->WriteBuf("x", 1));
}

TEST(SpCommClients, DestroyedComponentLeavesThePort) {
  TSpEventLoop Loop;
  TSpTestPty Pty(TSpTestPty::lmSystemDefault);
  const int Master = Pty.MasterFd();
  TSpComm Port;
  Port.DeviceName = Pty.SlavePath();
  TRecorder Stays("stays", nullptr);
  Stays.SetComm(&Port);
  {
    TRecorder Gone("gone", nullptr);
    Gone.SetComm(&Port);
  }
  Port.Open();
  Pty.CloseSlave();
  ASSERT_EQ(write(Master, "ab", 2), 2);
  EXPECT_TRUE(Loop.RunUntil([&] { return Stays.Data.size() == 2; }, 3000));
  Port.Close();
}

namespace {
// A client with a bounded intake, like the transfer engine's FIFO: it holds at
// most Window bytes, and room comes back only as the test takes them.
class TBoundedClient : public TSpCommComponent {
public:
  explicit TBoundedClient(int AWindow) : Window(AWindow) {}
  const int Window;
  std::function<void()> OnData;

  // Takes what is held, as the engine's worker reads its FIFO empty.
  void TakeAll() {
    std::lock_guard Guard(FLock);
    FHeld = 0;
  }
  std::vector<uint8_t> Data() {
    std::lock_guard Guard(FLock);
    return FData;
  }
  size_t Size() {
    std::lock_guard Guard(FLock);
    return FData.size();
  }
  int Largest() {
    std::lock_guard Guard(FLock);
    return FLargest;
  }
  bool Overrun() {
    std::lock_guard Guard(FLock);
    return FOverrun;
  }

protected:
  int DataRoom() override {
    std::lock_guard Guard(FLock);
    return Window - FHeld;
  }
  void DataReceived(const uint8_t* Buf, int Count) override {
    {
      std::lock_guard Guard(FLock);
      FOverrun |= Count > Window - FHeld;
      FHeld += Count;
      FLargest = std::max(FLargest, Count);
      FData.insert(FData.end(), Buf, Buf + Count);
    }
    if (OnData)
      OnData();
  }

private:
  std::mutex FLock;
  std::vector<uint8_t> FData;
  int FHeld = 0;
  int FLargest = 0;
  bool FOverrun = false;
};

class SpCommBackPressure : public SpCommPty, public ::testing::WithParamInterface<bool> {};
} // namespace

TEST_P(SpCommBackPressure, AClientGetsNoMoreThanItsRoomAndTheSenderIsHeldBack) {
  Port.SyncThreads = GetParam();
  TBoundedClient Client(1000);
  Client.SetComm(&Port);
  // Wakes the loop after a delivery on the port's own thread, too.
  Client.OnData = [&] { Loop.Post([] {}); };
  OpenPort();
  // Far more than the pty, the port's queue and the client hold together.
  const auto Bytes = PatternBytes(300 * 1024);
  std::atomic<bool> WriterDone{false};
  std::thread Writer([&] {
    size_t Done = 0;
    const auto Start = TClock::now();
    while (Done < Bytes.size() && MsSince(Start) < 30000) {
      pollfd P{Master, POLLOUT, 0};
      if (poll(&P, 1, 100) <= 0)
        continue;
      const ssize_t N = write(Master, Bytes.data() + Done, Bytes.size() - Done);
      if (N > 0)
        Done += static_cast<size_t>(N);
    }
    WriterDone = true;
  });

  ASSERT_TRUE(Loop.RunUntil([&] { return Client.Size() > 0; }, 5000));
  Loop.RunUntil([] { return false; }, 300);
  EXPECT_LE(Client.Size(), 1000u);
  EXPECT_FALSE(WriterDone.load()) << "nothing held the sender back";

  // Taking what arrived and saying so lets the rest come, in order.
  EXPECT_TRUE(Loop.RunUntil(
      [&] {
        Client.TakeAll();
        Port.ResumeInput();
        return Client.Size() == Bytes.size();
      },
      30000));
  Writer.join();
  Port.Close(); // the port's threads have ended: the client's data is settled
  EXPECT_FALSE(Client.Overrun());
  EXPECT_LE(Client.Largest(), 1000);
  EXPECT_EQ(Client.Data(), Bytes);
}

INSTANTIATE_TEST_SUITE_P(Delivery, SpCommBackPressure, ::testing::Values(true, false),
                         [](const auto& Info) {
                           return Info.param ? "OnTheLoop" : "OnThePortThread";
                         });

// A transfer's worker writes through its dispatcher while the UI thread moves the
// component between two ports: each write lands whole on one of them.
TEST_F(SpCommPty, SetCommWhileAWorkerWritesSendsEachWriteWholeToOnePort) {
  int OtherMaster, OtherSlave;
  ASSERT_EQ(openpty(&OtherMaster, &OtherSlave, nullptr, nullptr, nullptr), 0);
  fcntl(OtherMaster, F_SETFL, fcntl(OtherMaster, F_GETFL) | O_NONBLOCK);
  TSpComm Other;
  Other.DeviceName = ttyname(OtherSlave);
  Other.CloseDelayMs = 0;
  Port.CloseDelayMs = 0;
  OpenPort();
  Other.Open();
  close(OtherSlave);
  TRecorder Client("client", nullptr);
  Client.SetComm(&Port);

  constexpr int KWrite = 16;
  constexpr int KWrites = 4000;
  std::atomic<int> Sent{0};
  std::atomic<bool> Done{false};
  std::thread Worker([&] {
    for (int K = 0; K < KWrites; ++K) {
      const std::vector<uint8_t> Bytes(KWrite, static_cast<uint8_t>(K % 251));
      if (Client.Dispatcher()->WriteBuf(Bytes.data(), KWrite))
        Sent.fetch_add(KWrite);
    }
    Done.store(true);
  });
  std::vector<uint8_t> Got[2];
  auto Drain = [&](int Fd, std::vector<uint8_t>& Into) {
    uint8_t Buf[4096];
    ssize_t N;
    while ((N = read(Fd, Buf, sizeof Buf)) > 0)
      Into.insert(Into.end(), Buf, Buf + N);
  };
  int Moves = 0;
  const auto Start = TClock::now();
  while (!Done.load() && MsSince(Start) < 30000) {
    Client.SetComm(++Moves % 2 ? &Other : &Port);
    Loop.ProcessMessages();
    Drain(Master, Got[0]);
    Drain(OtherMaster, Got[1]);
  }
  Worker.join();
  ASSERT_TRUE(Done.load());
  // Read on until every byte has come, before the ports are drained: a queue
  // longer than the terminal holds leaves only as the other end reads.
  const auto ReadStart = TClock::now();
  while (static_cast<int>(Got[0].size() + Got[1].size()) < Sent.load() &&
         MsSince(ReadStart) < 10000) {
    pollfd Fds[2] = {{Master, POLLIN, 0}, {OtherMaster, POLLIN, 0}};
    poll(Fds, 2, 100);
    Loop.ProcessMessages();
    Drain(Master, Got[0]);
    Drain(OtherMaster, Got[1]);
  }
  EXPECT_TRUE(Port.DrainOutput(10000));
  EXPECT_TRUE(Other.DrainOutput(10000));
  EXPECT_EQ(static_cast<int>(Got[0].size() + Got[1].size()), Sent.load());
  EXPECT_EQ(Sent.load(), KWrite * KWrites); // both ports open throughout
  for (const auto& Line : Got) {
    ASSERT_EQ(Line.size() % KWrite, 0u);
    for (size_t I = 0; I < Line.size(); I += KWrite)
      for (size_t J = 1; J < KWrite; ++J)
        ASSERT_EQ(Line[I + J], Line[I]) << "a write split at " << I + J;
  }
  Client.SetComm(nullptr);
  Other.Close();
  close(OtherMaster);
}

// The window's handlers rely on this: an error escaping OnRxBuf or OnRxChar goes
// to the application-wide handler, once, and the port goes on delivering.
struct TThrowingRxCase {
  const char* Name;
  bool RxChar; // OnRxChar (no client, the handler reads) rather than OnRxBuf
};

void PrintTo(const TThrowingRxCase& C, std::ostream* Os) {
  *Os << C.Name;
}

class SpCommPtyThrowingRx : public SpCommPty,
                            public ::testing::WithParamInterface<TThrowingRxCase> {};

TEST_P(SpCommPtyThrowingRx, ErrorGoesToTheApplicationHandlerAndDeliveryGoesOn) {
  std::vector<std::string> Reported;
  SetApplicationExceptionHandler([&](std::exception_ptr Error) {
    try {
      std::rethrow_exception(Error);
    } catch (const std::exception& E) {
      Reported.push_back(E.what());
    }
  });
  struct TUninstall {
    ~TUninstall() { SetApplicationExceptionHandler(nullptr); }
  } Uninstall; // also when an assertion below ends the test early
  std::string Received;
  if (GetParam().RxChar) {
    Port.OnRxChar = [&](TObject*, int Count) {
      std::string Buf(static_cast<size_t>(Count), '\0');
      Buf.resize(static_cast<size_t>(std::max(0, Port.ReadBuf(Buf.data(), Count))));
      Received += Buf;
      throw std::runtime_error("rx char " + Buf);
    };
  } else {
    Port.OnRxBuf = [&](TObject*, const uint8_t* Data, int Count) {
      const std::string Block(reinterpret_cast<const char*>(Data), static_cast<size_t>(Count));
      Received += Block;
      throw std::runtime_error("rx buf " + Block);
    };
  }
  OpenPort();
  WriteMaster({'1'});
  ASSERT_TRUE(Loop.RunUntil([&] { return Reported.size() == 1; }, 5000));
  WriteMaster({'2'});
  ASSERT_TRUE(Loop.RunUntil([&] { return Reported.size() == 2; }, 5000));
  const std::string Event = GetParam().RxChar ? "rx char " : "rx buf ";
  EXPECT_EQ(Reported, (std::vector<std::string>{Event + "1", Event + "2"}));
  EXPECT_EQ(Received, "12");
  EXPECT_TRUE(Port.Connected());
}

INSTANTIATE_TEST_SUITE_P(Events, SpCommPtyThrowingRx,
                         ::testing::Values(TThrowingRxCase{.Name = "OnRxBuf", .RxChar = false},
                                           TThrowingRxCase{.Name = "OnRxChar", .RxChar = true}),
                         [](const auto& Info) { return std::string(Info.param.Name); });
