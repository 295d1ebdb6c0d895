// Received bytes on their way to the clients, OnRxBuf and OnRxChar: on which thread,
// in what order, and how the port and its clients let go of each other.
#include "SpCommPtyFixture.h"

#include <gtest/gtest.h>

#include <mutex>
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

  const auto Bytes = Pattern(20000, 3);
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
    WriteMaster(Pattern(299));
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
  WriteMaster(Pattern(50));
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
  const auto Bytes = Pattern(5000);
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
  const auto Bytes = Pattern(9000);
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
  int Master, Slave;
  ASSERT_EQ(openpty(&Master, &Slave, nullptr, nullptr, nullptr), 0);
  TSpComm Port;
  Port.DeviceName = ttyname(Slave);
  TRecorder Stays("stays", nullptr);
  Stays.SetComm(&Port);
  {
    TRecorder Gone("gone", nullptr);
    Gone.SetComm(&Port);
  }
  Port.Open();
  close(Slave);
  ASSERT_EQ(write(Master, "ab", 2), 2);
  EXPECT_TRUE(Loop.RunUntil([&] { return Stays.Data.size() == 2; }, 3000));
  Port.Close();
  close(Master);
}
