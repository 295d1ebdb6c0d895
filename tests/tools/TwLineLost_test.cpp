// A peer that goes away mid-transfer (the pseudo-terminal's other side closed, as
// when a USB adapter is pulled): twr52ymodem in both directions and twr52flash end
// with "the line was lost" instead of counting time-outs for minutes.
#include "ToolTestSupport.h"
#include "TwPty.h"
#include "TwScriptedLine.h"

namespace {

using TClock = TTwChildProcess::TClock;

enum TTool { ymSend, ymReceive, flash };

struct TLostCase {
  const char* Name;
  TTool Tool;
};

void PrintTo(const TLostCase& C, std::ostream* Os) {
  *Os << C.Name;
}

class TwLineLost : public TwToolTest, public ::testing::WithParamInterface<TLostCase> {};

// The peer takes part in the transfer until a data block is under way, then
// closes its side; the tool must notice the lost line, not its time-outs (a
// minute each here).
TEST_P(TwLineLost, PeerClosedMidTransferEndsWithTheLineLost) {
  const TLostCase& Case = GetParam();
  auto Peer = std::make_unique<TTwPty>();
  const int Fd = Peer->MasterFd();
  const std::string Image = MakeImage("image.bin", 20000);
  std::vector<std::string> Argv;
  switch (Case.Tool) {
  case ymSend:
    Argv = {TWR52_YMODEM, "send", "--port", Peer->SlavePath(), "--timeout-ms", "60000", Image};
    break;
  case ymReceive:
    Argv = {TWR52_YMODEM, "receive", "--port",       Peer->SlavePath(),
            "--dir",      Folder,    "--timeout-ms", "60000"};
    break;
  case flash:
    Argv = {TWR52_FLASH, "--port", Peer->SlavePath(), Image};
    break;
  }
  TTwChildProcess Tool(Argv, Env());

  std::string Got;
  if (Case.Tool == ymReceive) {
    ASSERT_TRUE(ReadUntil(
        Fd, Got, [](const std::string& G) { return Contains(G, 'C'); }, 10000));
    ASSERT_TRUE(WriteAll(Fd, ScriptHeader("image.bin", "20000")));
    ASSERT_TRUE(ReadUntil(
        Fd, Got, [](const std::string& G) { return Contains(G, '\x06'); }, 10000))
        << Transcript(Tool);
    ASSERT_TRUE(WriteAll(Fd, ScriptFrame(1, std::string(1024, 'a'), 1024).substr(0, 500)));
  } else {
    if (Case.Tool == flash) {
      ASSERT_TRUE(ReadUntil(
          Fd, Got, [](const std::string& G) { return Contains(G, 'D'); }, 10000))
          << Transcript(Tool);
    }
    // As a receiver does: 'C' again each second until the sender's header comes
    // (the flasher starts its engine, which purges the line, 3 s after "D").
    Got.clear();
    for (int Tries = 0; Got.size() < 133; ++Tries) {
      ASSERT_LT(Tries, 15) << Transcript(Tool);
      ASSERT_TRUE(WriteAll(Fd, "C"));
      ReadUntil(
          Fd, Got, [](const std::string& G) { return G.size() >= 133; }, 1000);
    }
    ASSERT_TRUE(WriteAll(Fd, "\x06"
                             "C"));
    Got.clear();
    ASSERT_TRUE(ReadUntil(
        Fd, Got, [](const std::string& G) { return G.size() >= 100; }, 10000))
        << Transcript(Tool);
  }

  const auto Closed = TClock::now();
  Peer.reset();
  // Long before any time-out or watchdog could end it; "the line was lost" shows
  // which path did.
  const auto Status = Tool.WaitExit(20000);
  ASSERT_TRUE(Status) << Transcript(Tool);
  EXPECT_EQ(*Status, 1) << Transcript(Tool);
  if (Case.Tool == flash) {
    EXPECT_TRUE(Tool.WaitForLine(
        [&](const std::string& L) { return L == Argv[2] + ": the line was lost"; }, 0))
        << Transcript(Tool);
  } else {
    EXPECT_TRUE(Tool.WaitForErrLine(
        [](const std::string& L) { return L.find(": the line was lost") != std::string::npos; }, 0))
        << Transcript(Tool);
  }
  // Reported for the record: the bound is a second on an idle machine.
  RecordProperty("MsFromCloseToExit", std::to_string(MsBetween(Closed, TClock::now())));
}

INSTANTIATE_TEST_SUITE_P(Tools, TwLineLost,
                         ::testing::Values(TLostCase{.Name = "YModemSend", .Tool = ymSend},
                                           TLostCase{.Name = "YModemReceive", .Tool = ymReceive},
                                           TLostCase{.Name = "Flasher", .Tool = flash}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace
