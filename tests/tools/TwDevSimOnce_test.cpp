// twr52-devsim --once ends after every update, also one that went wrong: an "X"
// that comes while its receiver is stuck inside a frame (a byte lost on the line)
// cancels the transfer and ends it; a line closed after a failed transfer (its "X"
// lost) ends it too.
#include "ToolTestSupport.h"
#include "TwScriptedLine.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

enum TBreakWith { bwPartialBlock, bwSenderCancel };
enum TThen { thResetAfterError, thCloseAfterFailure, thCloseWhileStuck };

struct TOnceCase {
  const char* Name;
  TBreakWith Break;
  TThen Then;
  const char* LastLine; // the simulator's line that shows how it ended
};

class TwDevSimOnce : public TwToolTest, public ::testing::WithParamInterface<TOnceCase> {};

TEST_P(TwDevSimOnce, EndsAfterAFailedUpdate) {
  const TOnceCase& C = GetParam();
  TSim& Sim = StartSim({"--once"});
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
                                                     .LastLine = "closed"}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace
