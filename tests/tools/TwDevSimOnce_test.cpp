// twr52-devsim --once ends after every update, also one that went wrong: an "X"
// that comes while its receiver is stuck inside a frame (a byte lost on the line)
// cancels the transfer and ends it; a line closed after a failed transfer (its "X"
// lost) ends it too, and so does a line that stays open and silent (the wait for
// the reset runs out); so does a line closed after pings without an update.
#include "ToolTestSupport.h"
#include "TwScriptedLine.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

enum TBreakWith { bwPartialBlock, bwSenderCancel };
enum TThen { thResetAfterError, thCloseAfterFailure, thCloseWhileStuck, thNothing };

struct TOnceCase {
  const char* Name;
  TBreakWith Break;
  TThen Then;
  const char* LastLine; // the simulator's line that shows how it ended
};

void PrintTo(const TOnceCase& C, std::ostream* Os) {
  *Os << C.Name;
}

class TwDevSimOnce : public TwToolTest, public ::testing::WithParamInterface<TOnceCase> {};

TEST_P(TwDevSimOnce, EndsAfterAFailedUpdate) {
  const TOnceCase& C = GetParam();
  TSim& Sim = StartSim({"--once", "--reset-wait-ms", "3000"});
  ASSERT_FALSE(Sim.Port.empty());
  int Line = open(Sim.Device.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(Line, 0);
  ASSERT_TRUE(WriteAll(Line, "D"));
  ASSERT_TRUE(Sim.Process->WaitForPrefix("download", 5000));

  std::string Got;
  ASSERT_TRUE(ReadUntil(
      Line, Got, [](const std::string& G) { return Contains(G, 'C'); }, 10000));
  ASSERT_TRUE(WriteAll(Line, ScriptHeader("fw.bin", "4096")));
  ASSERT_TRUE(Sim.Process->WaitForPrefix("file 4096 ", 5000)) << Transcript(*Sim.Process);
  if (C.Break == bwPartialBlock) {
    // A byte lost inside the block: the receiver waits for the rest of the frame.
    ASSERT_TRUE(WriteAll(Line, ScriptFrame(1, std::string(1024, 'a'), 1024).substr(0, 600)));
  } else {
    ASSERT_TRUE(WriteAll(Line, "\x18\x18\x18\x18\x18"));
    ASSERT_TRUE(Sim.Process->WaitForPrefix("failed ", 10000)) << Transcript(*Sim.Process);
  }

  switch (C.Then) {
  case thResetAfterError:
    // Its first time-out: the line has been quiet for a while, as before the
    // flasher's "X", which it sends 2 s after its own transfer gave up.
    ASSERT_TRUE(Sim.Process->WaitForPrefix("error ", 10000)) << Transcript(*Sim.Process);
    ASSERT_TRUE(WriteAll(Line, "X"));
    break;
  case thCloseAfterFailure:
  case thCloseWhileStuck:
    close(Line);
    Line = -1;
    break;
  case thNothing:
    break; // the line stays open: the reset was lost on the way
  }
  // thCloseWhileStuck waits for the receiver's own time-outs (2 s each).
  const auto Status = Sim.Process->WaitExit(60000);
  if (Line >= 0) {
    close(Line);
  }
  ASSERT_TRUE(Status) << Transcript(*Sim.Process);
  EXPECT_EQ(*Status, 1) << Transcript(*Sim.Process);
  const auto Out = Sim.Process->OutLines();
  ASSERT_FALSE(Out.empty());
  EXPECT_EQ(Out.back().Text, C.LastLine) << Transcript(*Sim.Process);
  EXPECT_TRUE(Sim.Process->WaitForPrefix("failed ", 0)) << Transcript(*Sim.Process);
}

INSTANTIATE_TEST_SUITE_P(Cases, TwDevSimOnce,
                         ::testing::Values(TOnceCase{.Name = "ResetWhileStuckInABlock",
                                                     .Break = bwPartialBlock,
                                                     .Then = thResetAfterError,
                                                     .LastLine = "reset"},
                                           TOnceCase{.Name = "LineClosedAfterAFailedTransfer",
                                                     .Break = bwSenderCancel,
                                                     .Then = thCloseAfterFailure,
                                                     .LastLine = "closed"},
                                           TOnceCase{.Name = "LineClosedWhileStuckInABlock",
                                                     .Break = bwPartialBlock,
                                                     .Then = thCloseWhileStuck,
                                                     .LastLine = "closed"},
                                           TOnceCase{.Name = "NoResetAfterAFailedTransfer",
                                                     .Break = bwSenderCancel,
                                                     .Then = thNothing,
                                                     .LastLine = "no reset within 3000 ms"}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A program that talks to the device and goes without asking for an update (it
// gave up on the board, or was stopped) ends --once; opening and closing the
// line without a word (a program looking at the port) does not.
TEST_F(TwToolTest, OnceEndsWhenTheLineClosesAfterPingsWithoutADownload) {
  TSim& Sim = StartSim({"--once"});
  ASSERT_FALSE(Sim.Port.empty());
  const std::filesystem::path Link =
      Config / "twr52update" / "ports" / ("com" + Sim.Port.substr(3));
  int Line = open(Sim.Device.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(Line, 0);
  close(Line);

  Line = open(Sim.Device.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(Line, 0);
  for (int Ping = 0; Ping < 2; ++Ping) {
    const size_t Before = Sim.Process->OutLines().size();
    ASSERT_TRUE(WriteAll(Line, "9"));
    ASSERT_TRUE(
        Sim.Process->WaitForLine([](const std::string& L) { return L == "ping"; }, 5000, Before))
        << Transcript(*Sim.Process);
  }
  close(Line);
  const auto Status = Sim.Process->WaitExit(10000);
  ASSERT_TRUE(Status) << Transcript(*Sim.Process);
  EXPECT_EQ(*Status, 1) << Transcript(*Sim.Process);
  const auto Out = Sim.Process->OutLines();
  ASSERT_FALSE(Out.empty());
  EXPECT_EQ(Out.back().Text, "closed") << Transcript(*Sim.Process);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(Link)));
}

// After a whole image: the reset on the heels of the end-of-batch block (in the
// same write) still reaches the command reader; a reset that never comes ends
// the wait, which every ping starts again.
struct TAfterImageCase {
  const char* Name;
  const char* AfterBatch; // written together with the end-of-batch block
  int PingForMs;          // then pings, one after the other's answer, this long
  int Status;
  const char* LastLine;
};

void PrintTo(const TAfterImageCase& C, std::ostream* Os) {
  *Os << C.Name;
}

class TwDevSimAfterImage : public TwToolTest,
                           public ::testing::WithParamInterface<TAfterImageCase> {};

TEST_P(TwDevSimAfterImage, EndsOnce) {
  const TAfterImageCase& C = GetParam();
  TSim& Sim = StartSim({"--once", "--reset-wait-ms", "3000"});
  ASSERT_FALSE(Sim.Port.empty());
  int Line = open(Sim.Device.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(Line, 0);
  ASSERT_TRUE(WriteAll(Line, "D"));
  ASSERT_TRUE(Sim.Process->WaitForPrefix("download", 5000));
  const std::string Sent =
      ScriptSendOneFile(Line, "fw.bin", std::string(1000, 'f'), 15000, C.AfterBatch);
  // Also the end-of-batch block's ACK, when the reset came on its heels and the
  // simulator ends with that reset.
  EXPECT_EQ(Sent, "") << Transcript(*Sim.Process);
  ASSERT_TRUE(Sim.Process->WaitForPrefix("received ", 10000)) << Transcript(*Sim.Process);

  const auto PingUntil = TTwChildProcess::TClock::now() + std::chrono::milliseconds(C.PingForMs);
  while (TTwChildProcess::TClock::now() < PingUntil) {
    ASSERT_FALSE(Sim.Process->WaitExit(0)) << "ended while pinged\n" << Transcript(*Sim.Process);
    const size_t Before = Sim.Process->OutLines().size();
    ASSERT_TRUE(WriteAll(Line, "9"));
    ASSERT_TRUE(
        Sim.Process->WaitForLine([](const std::string& L) { return L == "ping"; }, 5000, Before))
        << Transcript(*Sim.Process);
  }
  const auto Status = Sim.Process->WaitExit(30000);
  close(Line);
  ASSERT_TRUE(Status) << Transcript(*Sim.Process);
  EXPECT_EQ(*Status, C.Status) << Transcript(*Sim.Process);
  const auto Out = Sim.Process->OutLines();
  ASSERT_FALSE(Out.empty());
  EXPECT_EQ(Out.back().Text, C.LastLine) << Transcript(*Sim.Process);
}

INSTANTIATE_TEST_SUITE_P(Cases, TwDevSimAfterImage,
                         ::testing::Values(TAfterImageCase{.Name = "ResetOnTheHeelsOfTheBatch",
                                                           .AfterBatch = "X",
                                                           .PingForMs = 0,
                                                           .Status = 0,
                                                           .LastLine = "reset"},
                                           TAfterImageCase{.Name = "NoResetComes",
                                                           .AfterBatch = "",
                                                           .PingForMs = 0,
                                                           .Status = 3,
                                                           .LastLine = "no reset within 3000 ms"},
                                           // Longer than the wait: each ping starts it again.
                                           TAfterImageCase{.Name = "PingsKeepItWaiting",
                                                           .AfterBatch = "",
                                                           .PingForMs = 4500,
                                                           .Status = 3,
                                                           .LastLine = "no reset within 3000 ms"}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace
