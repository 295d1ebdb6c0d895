// Our side sends to a scripted receiver whose replies come doubled, early or
// left over: each reply must answer the frame that went out before it. Then a
// file that shrinks or grows while it is sent.
#include "EngineFixture.h"

#include <filesystem>
#include <fstream>

namespace {
using TPairs = std::vector<std::pair<int32_t, int32_t>>;

// Three data blocks: a doubled reply of one of them would let the sender run
// a block ahead of the receiver.
const TBytes kImage = PatternBytes(3000, 23);

struct TStaleReplyCase {
  const char* Name;
  // The receiver; Seen collects the frames and bytes it read, in order.
  std::function<void(TSpTestPty&, std::vector<TBytes>& Seen)> Receiver;
  int32_t ExitCode = 0;
  TPairs Errors{};
  // The frames the receiver saw, by length (1029 a data block, 133 a header,
  // 1 an EOT), in order.
  std::vector<size_t> FrameLengths{133, 1029, 1029, 1029, 1, 133};
};

void PrintTo(const TStaleReplyCase& C, std::ostream* Os) {
  *Os << C.Name;
}

// Reads the next frame or byte into Seen; returns it.
const TBytes& Take(TSpTestPty& P, std::vector<TBytes>& Seen) {
  Seen.push_back(ReadFrame(P, false));
  return Seen.back();
}

// Nothing more may come for a while: the sender waits for the reply to what it
// sent last. Whatever came is kept in Seen.
void ExpectSilence(TSpTestPty& P, std::vector<TBytes>& Seen) {
  const TBytes Early = P.Drain(200);
  if (!Early.empty())
    Seen.push_back(Early);
}

// Asks for the header, acknowledges it and asks for the data.
void TakeHeader(TSpTestPty& P, std::vector<TBytes>& Seen) {
  P.Write('C');
  Take(P, Seen);
  P.Write(kACK);
  P.Write('C');
}

// The three data blocks, each acknowledged.
void TakeBlocks(TSpTestPty& P, std::vector<TBytes>& Seen) {
  for (int K = 0; K < 3; ++K) {
    Take(P, Seen);
    P.Write(kACK);
  }
}

// After the EOT: its ACK, the request for the next header, and the ACK of the
// end-of-batch block that answers it.
void AcceptTheEnd(TSpTestPty& P, std::vector<TBytes>& Seen) {
  P.Write(kACK);
  P.Write('C');
  Take(P, Seen);
  P.Write(kACK);
}

// A well-behaved receiver, with Doubled (a 0-based step: 0 the header, 1..3
// the blocks, 4 the EOT, 5 the end of the batch) answered ACK ACK. After a
// doubled ACK the next frame must be followed by silence: the sender waits for
// that frame's own reply.
void ReceiveWithDoubledAck(TSpTestPty& P, std::vector<TBytes>& Seen, int Doubled) {
  bool Check = false;
  auto Next = [&] {
    TBytes Frame = Take(P, Seen);
    if (Check)
      ExpectSilence(P, Seen);
    Check = false;
    return Frame;
  };
  auto Ack = [&](int Step) {
    Check = Step == Doubled;
    P.Write(Check ? TBytes{kACK, kACK} : TBytes{kACK});
  };
  P.Write('C');
  Next();
  Ack(0);
  P.Write('C');
  for (int Step = 1; Step <= 3; ++Step) {
    Next();
    Ack(Step);
  }
  if (Next() != TBytes{kEOT})
    return;
  Ack(4);
  P.Write('C');
  Next();
  Ack(5);
}

const TStaleReplyCase kReplyCases[] = {
    // The second ACK arrives with the first: the 'C' after it is still the
    // start request for the data; the stray ACK counts.
    {.Name = "DoubledAckOfTheHeader",
     .Receiver = [](TSpTestPty& P, std::vector<TBytes>& S) { ReceiveWithDoubledAck(P, S, 0); },
     .Errors = {{-16, 1}}},
    {.Name = "DoubledAckOfTheFirstBlock",
     .Receiver = [](TSpTestPty& P, std::vector<TBytes>& S) { ReceiveWithDoubledAck(P, S, 1); }},
    {.Name = "DoubledAckOfTheLastBlock",
     .Receiver = [](TSpTestPty& P, std::vector<TBytes>& S) { ReceiveWithDoubledAck(P, S, 3); }},
    {.Name = "DoubledAckOfTheEot",
     .Receiver = [](TSpTestPty& P, std::vector<TBytes>& S) { ReceiveWithDoubledAck(P, S, 4); },
     .Errors = {{-16, 1}}},
    {.Name = "DoubledAckOfTheEndOfTheBatch",
     .Receiver = [](TSpTestPty& P, std::vector<TBytes>& S) { ReceiveWithDoubledAck(P, S, 5); }},
    // ACKs that came before anything was sent answer nothing.
    {.Name = "AcksBeforeTheHeaderAnswerNothing",
     .Receiver =
         [](TSpTestPty& P, std::vector<TBytes>& S) {
           P.Write(TBytes{'C', kACK, kACK, kACK});
           Take(P, S);
           P.Write(kACK);
           P.Write('C');
           TakeBlocks(P, S);
           Take(P, S);
           AcceptTheEnd(P, S);
         }},
    // A receiver that acknowledges everything and never asks for the data has
    // stored nothing.
    {.Name = "OnlyAcksAfterTheFirstStartIsNoSuccess",
     .Receiver =
         [](TSpTestPty& P, std::vector<TBytes>& S) {
           P.Write('C');
           Take(P, S);
           P.Write(TBytes(200, kACK));
           S.push_back(P.Drain(1500));
         },
     .ExitCode = -9,
     .Errors = {{-16, 1}, {-16, 2}},
     .FrameLengths = {133}},
    // The EOT's NAK doubled: the second is left over when the EOT goes out
    // again and must not be taken for its answer, nor for the start request
    // of the end of the batch (which would then go out in the checksum form).
    {.Name = "NakOfTheEotDoubled",
     .Receiver =
         [](TSpTestPty& P, std::vector<TBytes>& S) {
           TakeHeader(P, S);
           TakeBlocks(P, S);
           Take(P, S);
           P.Write(TBytes{kNAK, kNAK});
           Take(P, S);
           AcceptTheEnd(P, S);
         },
     .Errors = {{-16, 1}},
     .FrameLengths = {133, 1029, 1029, 1029, 1, 1, 133}},
    // A cancel that came with the block's ACK is not dropped with stale replies.
    {.Name = "CancelAfterAnAckEndsTheRun",
     .Receiver =
         [](TSpTestPty& P, std::vector<TBytes>& S) {
           TakeHeader(P, S);
           Take(P, S);
           P.Write(TBytes{kACK, kCAN, kCAN});
           S.push_back(P.Drain(500));
         },
     .ExitCode = -4,
     .FrameLengths = {133, 1029}},
};

class UploadStaleReplyTest : public TEngineTest,
                             public ::testing::WithParamInterface<TStaleReplyCase> {};
} // namespace

TEST_P(UploadStaleReplyTest, EachReplyAnswersTheFrameBeforeIt) {
  const TStaleReplyCase& Case = GetParam();
  AddFile("fw.bin", kImage);
  // Well beyond the receiver's silences, so that none of them counts.
  Modem->SetTimeout(1500);
  Modem->SetMaxErrors(3);
  Modem->SetRecovery(true);
  std::vector<TBytes> Seen;
  RunTransfer([&](TSpTestPty& P) { Case.Receiver(P, Seen); }, 20000);
  EXPECT_EQ(ExitCode(), Case.ExitCode);
  EXPECT_EQ(Errors(), Case.Errors);
  std::vector<size_t> Lengths;
  for (const TBytes& Frame : Seen)
    if (!Frame.empty())
      Lengths.push_back(Frame.size());
  EXPECT_EQ(Lengths, Case.FrameLengths);
}

INSTANTIATE_TEST_SUITE_P(Replies, UploadStaleReplyTest, ::testing::ValuesIn(kReplyCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------------------
// The header announces a size; the data must be exactly that long.

namespace {
class UploadChangedFileTest : public TEngineTest,
                              public ::testing::WithParamInterface<std::pair<const char*, int>> {};
} // namespace

TEST_P(UploadChangedFileTest, FailsWithTheFileChanged) {
  const int NewSize = GetParam().second;
  const std::string Path = AddFile("fw.bin", PatternBytes(4096, 3));
  Modem->SetTimeout(1000);
  std::vector<TBytes> Seen;
  RunTransfer([&](TSpTestPty& P) {
    P.Write('C');
    Take(P, Seen);
    P.Write(kACK);
    P.Write('C');
    Take(P, Seen);
    // Rewritten by another program after the first block went out.
    std::filesystem::resize_file(Path, static_cast<uintmax_t>(NewSize));
    P.Write(kACK);
    for (int K = 0; K < 4; ++K) {
      const TBytes& Frame = Take(P, Seen);
      if (Frame.size() != 1029)
        break;
      P.Write(kACK);
    }
  });
  EXPECT_EQ(ExitCode(), -17);
  EXPECT_EQ(Modem->FailureText(), "the file changed while it was sent: " + Path + " has " +
                                      std::to_string(NewSize) +
                                      " bytes, its header announced 4096");
  // Nothing after the change was taken for the whole file: no EOT went out,
  // only the cancel.
  ASSERT_FALSE(Seen.empty());
  ASSERT_FALSE(Seen.back().empty());
  EXPECT_EQ(Seen.back()[0], kCAN);
  for (const TBytes& Frame : Seen)
    EXPECT_NE(Frame, TBytes{kEOT});
}

INSTANTIATE_TEST_SUITE_P(Sizes, UploadChangedFileTest,
                         ::testing::Values(std::pair<const char*, int>{"Shrunk", 1500},
                                           std::pair<const char*, int>{"Grown", 6000}),
                         [](const auto& Info) { return std::string(Info.param.first); });
