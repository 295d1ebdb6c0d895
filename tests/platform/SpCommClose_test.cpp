// Closing a TSpComm: from any state, inside a delivery, after the other end hung
// up; what a close keeps and how long it takes.
#include "SpCommPtyFixture.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <thread>

TEST_F(SpCommPty, CloseWhileAHandOffIsPendingReturns) {
  TRecorder Client("client", nullptr);
  Client.SetComm(&Port);
  OpenPort();
  // The lost line is handed to the loop, which does not run: the event thread
  // waits in its hand-off until Close services it.
  CloseMaster();
  const auto Start = TClock::now();
  while (!Port.LineLost() && MsSince(Start) < 3000)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(Port.LineLost());
  EXPECT_EQ(Client.Events, 0u);
  const auto CloseStart = TClock::now();
  Port.Close();
  EXPECT_LT(MsSince(CloseStart), 2000.0);
  EXPECT_TRUE(Client.Events & ceError);
  EXPECT_FALSE(Port.Connected());
}

TEST_F(SpCommPty, OtherEndClosedDuringDeliveryDoesNotSpin) {
  TRecorder Client("client", nullptr);
  Client.SetComm(&Port);
  Client.OnData = [&] {
    if (Master >= 0) {
      CloseMaster();
    }
  };
  OpenPort();
  WriteMaster(PatternBytes(10));
  ASSERT_TRUE(Loop.RunUntil([&] { return Port.LineLost(); }, 3000));
  EXPECT_TRUE(Loop.RunUntil([&] { return (Client.Events & ceError) != 0; }, 3000));
  const double Cpu = CpuMs();
  Loop.RunUntil([] { return false; }, 300);
  EXPECT_LT(CpuMs() - Cpu, 150.0);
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
    Port.Close();
  };
  TRecorder Client("client", nullptr);
  Client.SetComm(&Port);
  Port.Open();
  WriteMaster({'1'});
  ASSERT_TRUE(Loop.RunUntil([&] { return !Port.Connected(); }, 3000));
  EXPECT_EQ(Blocks, 1);
  Port.OnRxBuf = nullptr;
  Port.Open();
  CloseSlave();
  WriteMaster({'2'});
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
  EXPECT_GE(MsSince(Start), 290.0);
  EXPECT_LT(MsSince(Start), 2000.0);
}

TEST(SpCommDeviceClose, KeepsWhatWasWrittenBeforeIt) {
  // On a pseudo-terminal the bytes take a moment to reach the other end after
  // write() returned; a close that flushed would lose some of them now and then.
  TSpCommDeviceSettings Settings;
  Settings.Baudrate = br115200;
  int Lost = 0;
  for (int I = 0; I < 300; ++I) {
    TSpTestPty Pty(TSpTestPty::lmSystemDefault);
    const int Master = Pty.MasterFd();
    auto Device = CreateSpCommDevice();
    Device->Open(Pty.SlavePath(), Settings);
    Pty.CloseSlave();
    const uint8_t Cancel[2] = {0x18, 0x18};
    ASSERT_EQ(Device->Write(Cancel, 2, 1000), 2);
    Device->Close();
    pollfd P{Master, POLLIN, 0};
    uint8_t Got[8];
    const ssize_t N = poll(&P, 1, 2000) > 0 ? read(Master, Got, sizeof Got) : 0;
    Lost += N == 2 ? 0 : 1;
  }
  EXPECT_EQ(Lost, 0);
}

TEST_F(SpCommPty, CloseWaitsItsDelayAfterClosingTheDevice) {
  // The window keeps the default; a longer delay shows the setting is the one used.
  struct TRow {
    int DelayMs; // -1: the default
    double AtLeastMs;
  };
  for (const TRow Row :
       {TRow{.DelayMs = -1, .AtLeastMs = 300}, TRow{.DelayMs = 700, .AtLeastMs = 700}}) {
    SCOPED_TRACE(Row.DelayMs);
    if (Row.DelayMs >= 0)
      Port.CloseDelayMs = Row.DelayMs;
    Port.Open();
    const auto CloseStart = TClock::now();
    Port.Close();
    EXPECT_GE(MsSince(CloseStart), Row.AtLeastMs);
    EXPECT_FALSE(Port.Connected());
  }
}
