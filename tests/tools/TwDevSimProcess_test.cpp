// twr52-devsim as a process: its port link, and an independent YModem sender
// (lrzsz's sb) as the program under test.
#include "SpComPortMap.h"
#include "ToolTestSupport.h"
#include "TwSha256.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

class TwDevSimSignal : public TwToolTest, public ::testing::WithParamInterface<int> {};

// The COMn link lives while the simulator runs and goes with it, also when it is
// stopped by a signal.
TEST_P(TwDevSimSignal, RemovesItsPortLink) {
  TSim& Sim = StartSim({});
  ASSERT_FALSE(Sim.Port.empty());
  std::string Number = Sim.Port.substr(3);
  std::filesystem::path Link = Config / "twr52update" / "ports" / ("com" + Number);
  ASSERT_TRUE(std::filesystem::is_symlink(Link)) << Link;
  EXPECT_EQ(std::filesystem::read_symlink(Link), Sim.Device);

  Sim.Process->Signal(GetParam());
  EXPECT_EQ(Sim.Process->WaitExit(5000), 128 + GetParam());
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(Link)));
}

INSTANTIATE_TEST_SUITE_P(Signals, TwDevSimSignal, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& Info) {
                           return Info.param == SIGTERM ? "SIGTERM" : "SIGINT";
                         });

// Killed with SIGKILL it removes nothing: its link is left, and the port map
// drops it (the pseudo-terminal it names may soon be another program's); the
// next simulator takes the number again.
TEST_F(TwToolTest, AKilledSimulatorsLinkIsDropped) {
  TSim& Sim = StartSim({});
  ASSERT_FALSE(Sim.Port.empty());
  const std::string Number = Sim.Port.substr(3);
  TSpComPortSources Sources = DefaultComPortSources();
  Sources.LinkFolder = (Config / "twr52update" / "ports").string();
  const std::filesystem::path Link = Sources.LinkFolder + "/com" + Number;
  EXPECT_EQ(ResolveComPort(std::stoi(Number), Sources), Sim.Device);

  Sim.Process->Signal(SIGKILL);
  EXPECT_EQ(Sim.Process->WaitExit(5000), 128 + SIGKILL);
  ASSERT_TRUE(std::filesystem::is_symlink(Link)) << "left behind";
  EXPECT_EQ(ResolveComPort(std::stoi(Number), Sources), "");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(Link)));
  TSim& Next = StartSim({});
  EXPECT_EQ(Next.Port, Sim.Port);
}

// Two simulators take two numbers; each registers its own device.
TEST_F(TwToolTest, SimulatorsTakeFreeNumbers) {
  TSim& A = StartSim({});
  TSim& B = StartSim({});
  ASSERT_FALSE(A.Port.empty() || B.Port.empty());
  EXPECT_NE(A.Port, B.Port);
  EXPECT_NE(A.Device, B.Device);
}

// "D", then lrzsz's sb sends the image, then "X": the simulator keeps what sb sent.
TEST_F(TwToolTest, TakesAnImageFromLrzszSb) {
  if (std::string(TWR52_SB).empty()) {
    GTEST_SKIP() << "lrzsz's sb is not installed";
  }
  TSim& Sim = StartSim({"--once"});
  ASSERT_FALSE(Sim.Port.empty());
  std::string Image = MakeImage("lrzsz.bin", 10000);
  int Line = open(Sim.Device.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(Line, 0);
  ASSERT_EQ(write(Line, "D", 1), 1);
  ASSERT_TRUE(Sim.Process->WaitForPrefix("download", 5000));
  {
    TTwChildProcess Sb(
        {"/bin/sh", "-c", "exec \"$0\" -q \"$1\" < \"$2\" > \"$2\"", TWR52_SB, Image, Sim.Device});
    EXPECT_EQ(Sb.WaitExit(20000), 0) << Sb.ErrText();
  }
  ASSERT_EQ(write(Line, "X", 1), 1);
  close(Line);
  EXPECT_EQ(Sim.Process->WaitExit(5000), 0) << Transcript(*Sim.Process);
  auto Got = Received(*Sim.Process, 0);
  ASSERT_TRUE(Got.has_value()) << Transcript(*Sim.Process);
  std::string Sent = ReadFileBytes(Image);
  EXPECT_EQ(Got->Sha256, TTwSha256::HexOf(Sent.data(), Sent.size()));
  EXPECT_TRUE(ReadFileBytes(Got->Path) == Sent);
}

} // namespace
