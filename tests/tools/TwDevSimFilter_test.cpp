#include "SpCrc32.h"
#include "SpProtocol.h"
#include "TwDevSimFilter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using TClock = TTwSessionFilter::TClock;

std::string Payload(size_t Size, int Seed) {
  std::string Data;
  for (size_t i = 0; i < Size; ++i) {
    Data += static_cast<char>((i * 13 + Seed * 7) & 0xFF);
  }
  return Data;
}

uint16_t Crc(const std::string& Data) {
  uint16_t C = 0;
  for (char B : Data) {
    C = UpdateCrc16(static_cast<uint8_t>(B), C);
  }
  return C;
}

// A frame as a sender puts it on the line.
std::string Frame(int Number, const std::string& Data, bool Checksum) {
  std::string F;
  F += static_cast<char>(Data.size() == 1024 ? STX : SOH);
  F += static_cast<char>(Number & 0xFF);
  F += static_cast<char>(0xFF - (Number & 0xFF));
  F += Data;
  if (Checksum) {
    uint8_t Sum = 0;
    for (char B : Data) {
      Sum = static_cast<uint8_t>(Sum + static_cast<uint8_t>(B));
    }
    F += static_cast<char>(Sum);
  } else {
    uint16_t C = Crc(Data);
    F += static_cast<char>(C >> 8);
    F += static_cast<char>(C & 0xFF);
  }
  return F;
}

std::string Header() {
  std::string H = "fw.bin";
  H += '\0';
  H += "3000";
  H.resize(128, '\0');
  return H;
}

// Whether a CRC frame handed to the engine carries a correct check value.
bool CheckOk(const std::string& F) {
  size_t N = F[0] == static_cast<char>(STX) ? 1024 : 128;
  EXPECT_EQ(F.size(), 3 + N + 2);
  uint16_t Got =
      static_cast<uint16_t>(static_cast<uint8_t>(F[3 + N]) << 8 | static_cast<uint8_t>(F[4 + N]));
  return Got == Crc(F.substr(3, N));
}

struct TFixture {
  explicit TFixture(const TTwSessionOptions& Options) : Filter(Options) {}
  TTwSessionFilter Filter;
  TClock::time_point Now = TClock::now();
  std::string ToEngine, ToLine;
  void Line(const std::string& Data) {
    TTwSessionFilter::TOutput Out;
    Filter.FromLine(Data, Now, Out);
    ToEngine += Out.ToEngine;
    ToLine += Out.ToLine;
  }
  void Engine(const std::string& Data) {
    TTwSessionFilter::TOutput Out;
    Filter.FromEngine(Data, Now, Out);
    ToEngine += Out.ToEngine;
    ToLine += Out.ToLine;
  }
  std::string TakeEngine() { return std::exchange(ToEngine, {}); }
};

TEST(TwDevSimFilter, PassesCrcFramesUnchangedAndInPieces) {
  TFixture F({});
  std::string All = Frame(0, Header(), false) + Frame(1, Payload(1024, 1), false) +
                    std::string(1, EOT) + Frame(0, std::string(128, '\0'), false);
  for (char C : All) { // the line may deliver any split
    F.Line(std::string(1, C));
  }
  EXPECT_EQ(F.TakeEngine(), All);
  EXPECT_EQ(F.Filter.BlocksSeen(), 1);
  EXPECT_EQ(F.Filter.Break(), TTwSessionFilter::bkNone);
}

// Checksum mode: the line hears NAK for each start request; the 132-byte frames
// reach the engine as the CRC frames it verifies, a bad sum as a bad CRC.
TEST(TwDevSimFilter, ChecksumModeTranslates) {
  TTwSessionOptions Options;
  Options.ChecksumMode = true;
  TFixture F(Options);
  F.Engine("C");
  EXPECT_EQ(F.ToLine, std::string(1, NAK));
  F.Engine(std::string(1, ACK) + "C" + std::string(1, NAK));
  EXPECT_EQ(F.ToLine,
            std::string(1, NAK) + std::string(1, ACK) + std::string(1, NAK) + std::string(1, NAK));

  F.Line(Frame(0, Header(), true));
  EXPECT_EQ(F.TakeEngine(), Frame(0, Header(), false));
  std::string Data = Payload(128, 2);
  F.Line(Frame(1, Data, true));
  EXPECT_EQ(F.TakeEngine(), Frame(1, Data, false));

  std::string Damaged = Frame(2, Payload(128, 3), true);
  Damaged.back() = static_cast<char>(Damaged.back() + 1);
  F.Line(Damaged);
  std::string Out = F.TakeEngine();
  EXPECT_EQ(Out.substr(0, 131), Frame(2, Payload(128, 3), false).substr(0, 131));
  EXPECT_FALSE(CheckOk(Out));
  // A 1024-byte block in checksum mode is 1028 bytes on the line.
  F.Line(Frame(3, Payload(1024, 4), true));
  EXPECT_EQ(F.TakeEngine(), Frame(3, Payload(1024, 4), false));
}

TEST(TwDevSimFilter, NakBlockRejectsItsFirstCopyOnly) {
  TTwSessionOptions Options;
  Options.NakBlock = 2;
  TFixture F(Options);
  F.Line(Frame(0, Header(), false));
  F.Line(Frame(1, Payload(1024, 1), false));
  EXPECT_TRUE(CheckOk(F.TakeEngine().substr(133)));
  F.Line(Frame(2, Payload(1024, 2), false));
  std::string First = F.TakeEngine();
  EXPECT_FALSE(CheckOk(First));
  EXPECT_EQ(First.substr(0, 1027), Frame(2, Payload(1024, 2), false).substr(0, 1027));
  F.Line(Frame(2, Payload(1024, 2), false)); // the sender's copy after the NAK
  EXPECT_TRUE(CheckOk(F.TakeEngine()));
  F.Line(Frame(3, Payload(1024, 3), false));
  EXPECT_TRUE(CheckOk(F.TakeEngine()));
  EXPECT_EQ(F.Filter.BlocksSeen(), 3);
}

struct TBreakCase {
  const char* Name;
  bool Stall;
  int After;
};

void PrintTo(const TBreakCase& C, std::ostream* Os) {
  *Os << C.Name;
}

class TwDevSimFilterBreak : public ::testing::TestWithParam<TBreakCase> {};

// Cancel: the block after block N never reaches the engine, whose own cancel goes
// out. Stall: neither that block nor anything the engine says gets through.
TEST_P(TwDevSimFilterBreak, BreaksWhenTheNextBlockComes) {
  const TBreakCase& C = GetParam();
  TTwSessionOptions Options;
  (C.Stall ? Options.StallAfter : Options.CancelAfter) = C.After;
  TFixture F(Options);
  F.Line(Frame(0, Header(), false));
  for (int k = 1; k <= C.After; ++k) {
    F.Line(Frame(k, Payload(1024, k), false));
    EXPECT_EQ(F.Filter.TakeBreak(), TTwSessionFilter::bkNone);
  }
  EXPECT_EQ(F.TakeEngine().size(), 133u + 1029u * C.After);
  F.Line(Frame(C.After + 1, Payload(1024, 9), false));
  EXPECT_EQ(F.TakeEngine(), "");
  auto Expected = C.Stall ? TTwSessionFilter::bkStall : TTwSessionFilter::bkCancel;
  EXPECT_EQ(F.Filter.TakeBreak(), Expected);
  EXPECT_EQ(F.Filter.TakeBreak(), TTwSessionFilter::bkNone); // reported once
  F.Line(std::string(1, EOT));
  EXPECT_EQ(F.TakeEngine(), "");
  F.Engine(std::string(2, CAN));
  EXPECT_EQ(F.ToLine, C.Stall ? "" : std::string(2, CAN));
}

INSTANTIATE_TEST_SUITE_P(Cases, TwDevSimFilterBreak,
                         ::testing::Values(TBreakCase{"CancelAfterHeader", false, 0},
                                           TBreakCase{"CancelAfter2", false, 2},
                                           TBreakCase{"StallAfterHeader", true, 0},
                                           TBreakCase{"StallAfter3", true, 3}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// Until the sender's first byte the first start request goes out again every
// second; then never again.
TEST(TwDevSimFilter, RepeatsTheFirstStartRequestUntilTheSenderSpeaks) {
  TFixture F({});
  EXPECT_EQ(F.Filter.NextDue(), TClock::time_point::max());
  F.Engine("C");
  EXPECT_EQ(F.Filter.NextDue(), F.Now + TTwSessionFilter::StartRepeat);
  TTwSessionFilter::TOutput Out;
  F.Filter.Tick(F.Now + std::chrono::milliseconds(999), Out);
  EXPECT_EQ(Out.ToLine, "");
  F.Filter.Tick(F.Now + std::chrono::milliseconds(1000), Out);
  F.Filter.Tick(F.Now + std::chrono::milliseconds(2000), Out);
  EXPECT_EQ(Out.ToLine, "CC");
  F.Line(std::string(1, SOH));
  EXPECT_EQ(F.Filter.NextDue(), TClock::time_point::max());
  // The start request after the header is the engine's own business.
  F.Engine(std::string(1, ACK) + "C");
  EXPECT_EQ(F.Filter.NextDue(), TClock::time_point::max());
}

// Streaming: frames reach the engine two ahead of what it has taken; what comes
// after them (the EOT too) waits in order.
TEST(TwDevSimFilter, StreamingHandsOnAsTheEngineTakes) {
  TTwSessionOptions Options;
  Options.Streaming = true;
  TFixture F(Options);
  std::string Frames[4] = {Frame(0, Header(), false), Frame(1, Payload(1024, 1), false),
                           Frame(2, Payload(1024, 2), false), Frame(3, Payload(1024, 3), false)};
  F.Line(Frames[0] + Frames[1] + Frames[2] + Frames[3] + std::string(1, EOT));
  EXPECT_EQ(F.TakeEngine(), Frames[0] + Frames[1]);
  TTwSessionFilter::TOutput Out;
  F.Filter.FrameTaken(Out);
  EXPECT_EQ(Out.ToEngine, Frames[2]);
  Out = {};
  F.Filter.FrameTaken(Out);
  EXPECT_EQ(Out.ToEngine, Frames[3] + std::string(1, EOT));
}

} // namespace

namespace {

// "X" is the reset command only when it comes alone after a quiet line; otherwise
// it is a byte of the transfer and goes on to the engine in order.
struct TResetCase {
  const char* Name;
  int QuietMs;       // since the line's last byte
  std::string After; // what follows the "X" 100 ms later; empty: nothing
  bool Reset;
  std::string ToEngine;
};

void PrintTo(const TResetCase& C, std::ostream* Os) {
  *Os << C.Name;
}

class TwDevSimFilterReset : public ::testing::TestWithParam<TResetCase> {};

TEST_P(TwDevSimFilterReset, TakesALoneXAfterQuietForTheResetCommand) {
  const TResetCase& C = GetParam();
  TFixture F({});
  F.Line(Frame(0, Header(), false) + Frame(1, Payload(1024, 1), false).substr(0, 500));
  EXPECT_EQ(F.TakeEngine(), Frame(0, Header(), false));
  F.Now += std::chrono::milliseconds(C.QuietMs);
  F.Line("X");
  if (!C.After.empty()) {
    F.Now += std::chrono::milliseconds(100);
    F.Line(C.After);
  }
  TTwSessionFilter::TOutput Out;
  F.Filter.Tick(F.Now + TTwSessionFilter::ResetAlone - std::chrono::milliseconds(1), Out);
  EXPECT_EQ(F.Filter.TakeBreak(), TTwSessionFilter::bkNone);
  F.Filter.Tick(F.Now + TTwSessionFilter::ResetAlone + std::chrono::milliseconds(100), Out);
  EXPECT_EQ(F.Filter.TakeBreak(), C.Reset ? TTwSessionFilter::bkReset : TTwSessionFilter::bkNone);
  // The check value of a frame is the filter's own (it is wrong here, so the
  // engine will NAK the block); the bytes before it are as they came.
  std::string Engine = F.TakeEngine();
  if (!C.ToEngine.empty() && Engine.size() >= 2) {
    Engine.resize(Engine.size() - 2);
  }
  EXPECT_EQ(Engine, C.ToEngine);
}

const std::string KRestOfBlock = Frame(1, Payload(1024, 1), false).substr(500);

INSTANTIATE_TEST_SUITE_P(
    Cases, TwDevSimFilterReset,
    ::testing::Values(
        TResetCase{
            .Name = "AloneAfterQuiet", .QuietMs = 1500, .After = "", .Reset = true, .ToEngine = ""},
        // The "X" is the 501st byte of the block: the rest of the block follows it.
        TResetCase{.Name = "FollowedByTheBlock",
                   .QuietMs = 1500,
                   .After = KRestOfBlock.substr(1),
                   .Reset = false,
                   .ToEngine = Frame(1, Payload(1024, 1), false).substr(0, 500) + "X" +
                               KRestOfBlock.substr(1, KRestOfBlock.size() - 3)},
        TResetCase{
            .Name = "WithoutQuiet", .QuietMs = 200, .After = "", .Reset = false, .ToEngine = ""}),
    [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace

namespace {

// A byte lost inside a block: the engine's NAK drops the partial frame here too,
// so the sender's repeat is taken whole and the frames after it stay in step.
TEST(TwDevSimFilter, ANakDropsTheFrameBeingCollected) {
  TFixture F({});
  F.Line(Frame(0, Header(), false));
  EXPECT_EQ(F.TakeEngine(), Frame(0, Header(), false));
  const std::string Block1 = Frame(1, Payload(1024, 1), false);
  const std::string Block2 = Frame(2, Payload(1024, 2), false);
  F.Line(Block1.substr(0, 600) + Block1.substr(601)); // one byte lost
  EXPECT_EQ(F.TakeEngine(), "");
  F.Engine(std::string(1, static_cast<char>(NAK)));
  F.Line(Block1 + Block2);
  EXPECT_EQ(F.TakeEngine(), Block1 + Block2);
}

} // namespace

// What follows a sound end-of-batch block is kept for the command reader, not
// handed to the loader's engine, which reads nothing more; a damaged one is sent
// again, so the bytes after it still go to the engine.
TEST(TwDevSimFilter, KeepsWhatFollowsTheEndOfTheBatch) {
  for (const bool Damaged : {false, true}) {
    SCOPED_TRACE(Damaged ? "damaged end of batch" : "sound end of batch");
    TFixture F({});
    F.Line(Frame(0, Header(), false));
    F.Line(Frame(1, Payload(1024, 1), false) + "\x04");
    std::string End = Frame(0, std::string(128, '\0'), false);
    if (Damaged) {
      End[40] ^= 0x01;
    }
    const size_t Before = F.ToEngine.size();
    F.Line(End + "X9");
    F.Line("D");
    // The block itself reaches the engine (its check bytes as the filter judged it).
    EXPECT_EQ(F.ToEngine.substr(Before, End.size() - 2), End.substr(0, End.size() - 2));
    EXPECT_EQ(F.Filter.BatchOver(), !Damaged);
    if (Damaged) {
      EXPECT_EQ(F.ToEngine.substr(Before + End.size()), "X9D");
      EXPECT_EQ(F.Filter.TakeAfterBatch(), "");
    } else {
      EXPECT_EQ(F.ToEngine.size(), Before + End.size());
      EXPECT_EQ(F.Filter.TakeAfterBatch(), "X9D");
      EXPECT_EQ(F.Filter.TakeAfterBatch(), ""); // taken once
    }
  }
}
