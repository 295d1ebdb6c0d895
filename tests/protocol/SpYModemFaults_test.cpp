// Our side receives from a scripted sender on a line with faults: lost bytes,
// lost replies, stray bytes, a repeated EOT, a file that ends short. With and
// without the receiver's recovery.
#include "EngineFixture.h"

#include <algorithm>

namespace {
using TPairs = std::vector<std::pair<int32_t, int32_t>>;

// The two data blocks of f.bin, 2048 bytes in all.
const TBytes kData = PatternBytes(2048, 41);
const TBytes kBlock1(kData.begin(), kData.begin() + 1024);
const TBytes kBlock2(kData.begin() + 1024, kData.end());
const TBytes kHeader = HeaderData("f.bin", "2048");

TBytes Frame(int Number, const TBytes& Data) {
  return ExpectedFrame(Number, Data, 1024, false);
}

// The rest of f.bin from block Next on, its EOT and the end of the batch.
void FinishFile(TSpTestPty& P, int Next) {
  if (Next <= 1) {
    SendFrame(P, 1, kBlock1, 1024);
    if (!Expect(P, kACK, "block 1 ACK"))
      return;
  }
  SendFrame(P, 2, kBlock2, 1024);
  if (!Expect(P, kACK, "block 2 ACK"))
    return;
  P.Write(kEOT);
  if (Expect(P, kACK, "EOT ACK"))
    EndBatch(P);
}

// Each data block of f.bin first twice with a wrong check value, then whole;
// Tail gets what the receiver said after the last NAK it was sent for.
void SendEachBlockDamagedTwice(TSpTestPty& P, TBytes& Tail) {
  if (!SendHeader(P, kHeader))
    return;
  int Number = 1;
  for (const TBytes* Block : {&kBlock1, &kBlock2}) {
    TBytes Bad = Frame(Number, *Block);
    Bad.back() ^= 0x01;
    for (int Copy = 0; Copy < 2; ++Copy) {
      P.Write(Bad);
      const int Reply = P.ReadByte();
      if (Reply != kNAK) {
        Tail = TBytes{static_cast<uint8_t>(Reply)};
        const TBytes Rest = P.Drain();
        Tail.insert(Tail.end(), Rest.begin(), Rest.end());
        return;
      }
    }
    SendFrame(P, Number++, *Block, 1024);
    if (!Expect(P, kACK, "block ACK"))
      return;
  }
  P.Write(kEOT);
  if (Expect(P, kACK, "EOT ACK"))
    EndBatch(P);
}

struct TFaultCase {
  const char* Name;
  bool Recovery = true;
  bool Strict = true;
  int32_t TimeoutMs = 3000;
  int32_t MaxErrors = 10;
  // The sender; Tail collects what the receiver said at the end.
  std::function<void(TSpTestPty&, TBytes& Tail)> Sender;
  int32_t ExitCode = 0;
  TPairs Errors{};
  // f.bin as stored; OnFileInfo's size for it.
  TBytes Stored = kData;
  int32_t Announced = 2048;
  TBytes Tail{};
  std::string FailureText{};
};

void PrintTo(const TFaultCase& C, std::ostream* Os) {
  *Os << C.Name;
}

const TFaultCase kFaultCases[] = {
    {.Name = "LostByteInABlockIsAskedForAgain",
     .TimeoutMs = 1000,
     .Sender =
         [](TSpTestPty& P, TBytes&) {
           if (!SendHeader(P, kHeader))
             return;
           TBytes Short = Frame(1, kBlock1);
           Short.erase(Short.begin() + 500); // lost on the line
           P.Write(Short);
           if (Expect(P, kNAK, "NAK after the time-out"))
             FinishFile(P, 1);
         },
     .Errors = {{-1, 1}}},
    // The long wait is for a frame to begin: within one, a gap of a second
    // means a byte was lost, and the block is asked for again at once.
    {.Name = "LostByteInABlockIsAskedForWithinASecond",
     .TimeoutMs = 30000,
     .Sender =
         [](TSpTestPty& P, TBytes&) {
           if (!SendHeader(P, kHeader))
             return;
           TBytes Short = Frame(1, kBlock1);
           Short.erase(Short.begin() + 500);
           P.Write(Short);
           if (P.ReadByte(5000) == kNAK)
             FinishFile(P, 1);
         },
     .Errors = {{-1, 1}}},
    // A sender that repeats one block for ever makes no progress.
    {.Name = "BlockRepeatedForEverEndsAtTheErrorLimit",
     .MaxErrors = 3,
     .Sender =
         [](TSpTestPty& P, TBytes& Tail) {
           if (!SendHeader(P, kHeader))
             return;
           for (int Copy = 0; Copy < 10; ++Copy) {
             SendFrame(P, 1, kBlock1, 1024);
             const int Reply = P.ReadByte(2000);
             if (Reply != kACK) {
               Tail = TBytes{static_cast<uint8_t>(Reply)};
               const TBytes Rest = P.Drain();
               Tail.insert(Tail.end(), Rest.begin(), Rest.end());
               return;
             }
           }
         },
     .ExitCode = -9,
     .Errors = {{-16, 1}, {-16, 2}},
     .Stored = kBlock1,
     .Tail = {kCAN, kCAN}},
    // Noise that never forms a frame still ends the wait for one.
    {.Name = "StrayBytesTrickledForEverEndAtTheErrorLimit",
     .Strict = false,
     .TimeoutMs = 400,
     .MaxErrors = 3,
     .Sender =
         [](TSpTestPty& P, TBytes& Tail) {
           if (!SendHeader(P, kHeader))
             return;
           for (int Byte = 0; Byte < 60; ++Byte) {
             P.Write('x');
             const TBytes Got = P.Drain(50, 50);
             Tail.insert(Tail.end(), Got.begin(), Got.end());
             if (!Tail.empty() && Tail.back() == kCAN)
               break;
           }
           // Only the receiver's requests and its cancel: keep the cancel.
           Tail.erase(std::remove_if(Tail.begin(), Tail.end(),
                                     [](uint8_t B) { return B == kNAK || B == 'C'; }),
                      Tail.end());
         },
     .ExitCode = -9,
     .Errors = {{-16, 1}, {-1, 2}},
     .Stored = {},
     .Tail = {kCAN, kCAN}},
    {.Name = "LostByteInABlockWithoutRecoveryTimesOut",
     .Recovery = false,
     .TimeoutMs = 300,
     .MaxErrors = 3,
     .Sender =
         [](TSpTestPty& P, TBytes& Tail) {
           if (!SendHeader(P, kHeader))
             return;
           TBytes Short = Frame(1, kBlock1);
           Short.erase(Short.begin() + 500);
           P.Write(Short);
           Tail = P.Drain(1500);
         },
     .ExitCode = -9,
     .Errors = {{-1, 1}, {-1, 2}},
     .Stored = {},
     .Tail = {kCAN, kCAN}},
    {.Name = "RepeatedBlockIsAcknowledgedAgainAndStoredOnce",
     .Sender =
         [](TSpTestPty& P, TBytes&) {
           if (!SendHeader(P, kHeader))
             return;
           SendFrame(P, 1, kBlock1, 1024);
           if (!Expect(P, kACK, "block 1 ACK"))
             return;
           SendFrame(P, 1, kBlock1, 1024); // as after a lost ACK
           if (Expect(P, kACK, "ACK of the repeated block"))
             FinishFile(P, 2);
         },
     // A repeat makes no progress: it counts, and the next block starts again.
     .Errors = {{-16, 1}}},
    {.Name = "RepeatedHeaderIsAcknowledgedAndAnsweredAgain",
     .Sender =
         [](TSpTestPty& P, TBytes&) {
           if (!SendHeader(P, kHeader))
             return;
           SendFrame(P, 0, kHeader, 128);
           if (Expect(P, kACK, "ACK of the repeated header") &&
               Expect(P, 'C', "start request for the data again"))
             FinishFile(P, 1);
         },
     .Errors = {{-16, 1}}},
    {.Name = "StrayBytesBeforeFramesAreSkippedWhenNotStrict",
     .Strict = false,
     .Sender =
         [](TSpTestPty& P, TBytes&) {
           if (!Expect(P, 'C', "start request for the header"))
             return;
           P.Write('\r');
           SendFrame(P, 0, kHeader, 128);
           if (!Expect(P, kACK, "header ACK") || !Expect(P, 'C', "start request for the data"))
             return;
           P.Write(TBytes{'x', 'y', 0x00, 'z'});
           FinishFile(P, 1);
         },
     // Each run of stray bytes once; the header in between starts the count again.
     .Errors = {{-16, 1}, {-16, 1}}},
    // Strictly checked too: a run of noise is one fault (a frame that lost its
    // first byte is a thousand stray bytes).
    {.Name = "StrayBytesBeforeFramesCountOncePerRunWhenStrict",
     .Sender =
         [](TSpTestPty& P, TBytes&) {
           if (!Expect(P, 'C', "start request for the header"))
             return;
           P.Write('\r');
           SendFrame(P, 0, kHeader, 128);
           if (!Expect(P, kACK, "header ACK") || !Expect(P, 'C', "start request for the data"))
             return;
           P.Write(TBytes{'x', 'y', 0x00, 'z'});
           FinishFile(P, 1);
         },
     .Errors = {{-16, 1}, {-16, 1}}},
    // The first byte of block 1 lost: the rest is noise, then the line goes
    // quiet, and the block is asked for again after that second, not after the
    // whole time-out.
    {.Name = "FrameThatLostItsFirstByteIsAskedForAfterTheQuiet",
     .TimeoutMs = 30000,
     .Sender =
         [](TSpTestPty& P, TBytes&) {
           if (!SendHeader(P, kHeader))
             return;
           // What is left after the frame's start: its data, none of it a frame's start.
           P.Write(TBytes(500, 'x'));
           // Before block 1 the request is the start character.
           if (P.ReadByte(5000) == 'C')
             FinishFile(P, 1);
         },
     .Errors = {{-16, 1}}},
    // Five NUL bytes read as a frame of no data with a matching check value, block
    // 0 with an empty name: the end of the batch, a success that lost the file.
    {.Name = "NulBytesBeforeTheHeaderWithoutRecoveryFail",
     .Recovery = false,
     .Sender =
         [](TSpTestPty& P, TBytes& Tail) {
           if (!Expect(P, 'C', "start request for the header"))
             return;
           P.Write(TBytes(5, 0x00));
           SendFrame(P, 0, kHeader, 128);
           Tail = P.Drain();
         },
     .ExitCode = -5,
     .Announced = -1,
     .Tail = {kCAN, kCAN}},
    {.Name = "NulBytesBeforeTheHeaderWithRecoveryAreSkipped",
     .Strict = false,
     .Sender =
         [](TSpTestPty& P, TBytes&) {
           if (!Expect(P, 'C', "start request for the header"))
             return;
           P.Write(TBytes(5, 0x00));
           SendFrame(P, 0, kHeader, 128);
           if (Expect(P, kACK, "header ACK") && Expect(P, 'C', "start request for the data"))
             FinishFile(P, 1);
         },
     .Errors = {{-16, 1}}},
    {.Name = "GarbageInsideABlockIsPurgedAndTheBlockAskedForAgain",
     .Strict = false,
     .Sender =
         [](TSpTestPty& P, TBytes&) {
           if (!SendHeader(P, kHeader))
             return;
           TBytes Long = Frame(1, kBlock1);
           Long.insert(Long.begin() + 700, 0x55);
           P.Write(Long);
           if (Expect(P, kNAK, "NAK of the damaged block"))
             FinishFile(P, 1);
         },
     .Errors = {{-15, 1}}},
    {.Name = "ErrorsCountPerBlockWithRecovery",
     .MaxErrors = 3,
     .Sender = SendEachBlockDamagedTwice,
     .Errors = {{-15, 1}, {-15, 2}, {-15, 1}, {-15, 2}}},
    {.Name = "ErrorsAddUpWithoutRecovery",
     .Recovery = false,
     .MaxErrors = 3,
     .Sender = SendEachBlockDamagedTwice,
     .ExitCode = -9,
     .Errors = {{-15, 1}, {-15, 2}},
     .Stored = kBlock1,
     .Tail = {kCAN, kCAN}},
    {.Name = "DuplicatedEotAfterAFileIsAcknowledgedAndTheHeaderAskedForAgain",
     .Recovery = false,
     .Sender =
         [](TSpTestPty& P, TBytes&) {
           SendOneFile(P, HeaderData("e.bin", "3"), {{'e', 'o', 't'}});
           if (!Expect(P, 'C', "start request for the next header"))
             return;
           P.Write(kEOT); // our ACK was late: the EOT again
           if (!Expect(P, kACK, "ACK of the repeated EOT"))
             return;
           SendOneFile(P, kHeader, {kBlock1, kBlock2});
           EndBatch(P);
         }},
    {.Name = "FileEndingBeforeItsSizeFails",
     .Recovery = false,
     .Sender =
         [](TSpTestPty& P, TBytes& Tail) {
           if (!SendHeader(P, HeaderData("f.bin", "4096")))
             return;
           SendFrame(P, 1, kBlock1, 1024);
           if (!Expect(P, kACK, "block 1 ACK"))
             return;
           P.Write(kEOT);
           Tail = P.Drain();
         },
     .ExitCode = -5,
     .Stored = kBlock1,
     .Announced = 4096,
     .Tail = {kCAN, kCAN},
     .FailureText = "the file ended after 1024 of 4096 bytes"},
    {.Name = "SizeBeyond32BitsIsAnnouncedAsTheLargestValue",
     .Recovery = false,
     .Sender =
         [](TSpTestPty& P, TBytes& Tail) {
           if (!SendHeader(P, HeaderData("f.bin", "3000000000")))
             return;
           SendFrame(P, 1, kBlock1, 1024);
           if (!Expect(P, kACK, "block 1 ACK"))
             return;
           P.Write(kEOT);
           Tail = P.Drain();
         },
     .ExitCode = -5,
     .Stored = kBlock1,
     .Announced = 0x7FFFFFFF,
     .Tail = {kCAN, kCAN},
     // The true size is kept: nothing was cut at 32 bits.
     .FailureText = "the file ended after 1024 of 3000000000 bytes"},
};

class FaultTest : public TEngineTest, public ::testing::WithParamInterface<TFaultCase> {
protected:
  void SetUp() override {
    TEngineTest::SetUp();
    Modem->SetMode(tmDownload);
    Modem->SetTargetFolder(Dir);
  }
};
} // namespace

TEST_P(FaultTest, Receive) {
  const TFaultCase& Case = GetParam();
  Modem->SetRecovery(Case.Recovery);
  Modem->SetStrict(Case.Strict);
  Modem->SetTimeout(Case.TimeoutMs);
  Modem->SetMaxErrors(Case.MaxErrors);
  TBytes Tail;
  RunTransfer([&](TSpTestPty& P) { Case.Sender(P, Tail); }, 20000);
  EXPECT_EQ(ExitCode(), Case.ExitCode);
  EXPECT_EQ(Errors(), Case.Errors);
  EXPECT_EQ(Tail, Case.Tail);
  EXPECT_EQ(Modem->FailureText(), Case.FailureText);
  // A file that did not arrive whole keeps its ".part" name: never the final one.
  const std::string Final = Dir + "/f.bin";
  const std::string Path = Case.ExitCode == 0 ? Final : Final + ".part";
  if (Case.ExitCode != 0) {
    EXPECT_FALSE(PathExists(Final));
  }
  if (Case.Announced < 0) {
    EXPECT_FALSE(PathExists(Path));
    return;
  }
  EXPECT_EQ(ReadFile(Path), Case.Stored);
  bool Announced = false;
  for (const auto& [Name, Size] : FileInfos())
    if (Name == Final) {
      Announced = true;
      EXPECT_EQ(Size, Case.Announced);
    }
  EXPECT_TRUE(Announced);
  // Only whole files are listed.
  const auto Listed = Modem->Files().Items();
  EXPECT_EQ(std::find(Listed.begin(), Listed.end(), Path) != Listed.end(), Case.ExitCode == 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTest, ::testing::ValuesIn(kFaultCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(FaultTest, EotAsTheFirstAnswerStillEndsTheBatch) {
  Modem->SetRecovery(true);
  RunTransfer([](TSpTestPty& P) {
    if (Expect(P, 'C', "start request")) {
      P.Write(kEOT);
      Expect(P, kACK, "EOT ACK");
    }
  });
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_EQ(Modem->Files().Count(), 0);
}
