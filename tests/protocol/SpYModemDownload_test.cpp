// Our side receives; the peer plays the sender.
#include "EngineFixture.h"

#include <atomic>
#include <chrono>
#include <sys/stat.h>
#include <unistd.h>

namespace {
using TPairs = std::vector<std::pair<int32_t, int32_t>>;

// Fixture for the receiving side. Received files land in Dir, so the tests read them back from
// there, and files they put there beforehand stand in the way of the incoming names.
class DownloadTest : public TEngineTest {
protected:
  // The base set-up runs first; mode and folder are then set on the same Modem, so a test may
  // still replace either before it starts the transfer.
  void SetUp() override {
    TEngineTest::SetUp();
    Modem->SetMode(tmDownload);
    Modem->SetTargetFolder(Dir);
  }
  // In a download the list is a result, not an input: it holds the full paths of the files stored,
  // in the order received.
  std::vector<std::string> FilesList() const { return Modem->Files().Items(); }
  // A sender of one well-formed file, then the end of the batch.
  void RunOneFile(const TBytes& Header, const std::vector<TBytes>& Blocks);
};

// Blocks are the data frames after the header. EndBatch has to follow, since the receiver asks for
// another header after each file and ends with 0 once it gets the empty one.
void DownloadTest::RunOneFile(const TBytes& Header, const std::vector<TBytes>& Blocks) {
  RunTransfer([&](TSpTestPty& P) {
    SendOneFile(P, Header, Blocks);
    EndBatch(P);
  });
}
} // namespace

// The single block carries 1024 bytes but the header promises 1000, so the last 24 are padding and
// must not reach the disk. The packet event reports 1000 too: its second value counts file bytes,
// not bytes on the line.
TEST_F(DownloadTest, HeaderFieldsAfterTheSizeAreSkippedAndPaddingIsCut) {
  const TBytes Block = PatternBytes(1024, 21);
  RunOneFile(HeaderData("fw.bin", "1000 12345 644"), {Block});
  EXPECT_EQ(ExitCode(), 0);
  const std::string Path = Dir + "/fw.bin";
  EXPECT_EQ(ReadFile(Path), TBytes(Block.begin(), Block.begin() + 1000));
  EXPECT_EQ(FilesList(), (std::vector<std::string>{Path}));
  EXPECT_EQ(FileInfos(), (std::vector<std::pair<std::string, int32_t>>{{Path, 1000}}));
  EXPECT_EQ(Packets(), (TPairs{{1, 1000}}));
  EXPECT_TRUE(Errors().empty());
}

TEST_F(DownloadTest, TwoFilesOf128ByteBlocksAndDataBeyondTheSizeIsDropped) {
  const TBytes A = PatternBytes(300, 22), B = PatternBytes(256, 23);
  // Cuts D into N blocks of up to 128 bytes. The min calls keep both iterators inside D: A's 300
  // bytes give 128, 128 and 44, while B's 256 give 128, 128 and an empty third block.
  auto Blocks = [](const TBytes& D, size_t N) {
    std::vector<TBytes> R;
    for (size_t K = 0; K < N; ++K)
      R.emplace_back(D.begin() + std::min(D.size(), K * 128),
                     D.begin() + std::min(D.size(), (K + 1) * 128));
    return R;
  };
  RunTransfer([&](TSpTestPty& P) {
    SendOneFile(P, HeaderData("a.bin", "300"), Blocks(A, 3), 128);
    // One block more than the size needs: acknowledged, reported, not stored.
    SendOneFile(P, HeaderData("b.bin", "256"), Blocks(B, 3), 128);
    EndBatch(P);
  });
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_EQ(ReadFile(Dir + "/a.bin"), A);
  EXPECT_EQ(ReadFile(Dir + "/b.bin"), B);
  // Block numbers restart at 1 for each file. The second value is the running total capped at the
  // file's size: a.bin's third block would make 384 but reports 300, and b.bin's surplus block
  // leaves the total at 256.
  EXPECT_EQ(Packets(), (TPairs{{1, 128}, {2, 256}, {3, 300}, {1, 128}, {2, 256}, {3, 256}}));
  EXPECT_EQ(FilesList(), (std::vector<std::string>{Dir + "/a.bin", Dir + "/b.bin"}));
}

// With fw.bin and fw-1.bin both taken, the search goes on to fw-2.bin. The number goes before the
// extension, and the old files must keep their content.
TEST_F(DownloadTest, ExistingNamesGetTheNextFreeNumber) {
  WriteFile(Dir + "/fw.bin", {'o', 'l', 'd'});
  WriteFile(Dir + "/fw-1.bin", {'o', 'l', 'd', '1'});
  const TBytes Block = PatternBytes(20, 24);
  RunOneFile(HeaderData("fw.bin", "20"), {Block});
  EXPECT_EQ(ExitCode(), 0);
  const std::string Free = Dir + "/fw-2.bin";
  EXPECT_EQ(ReadFile(Free), Block);
  EXPECT_EQ(ReadFile(Dir + "/fw.bin"), (TBytes{'o', 'l', 'd'}));
  EXPECT_EQ(ReadFile(Dir + "/fw-1.bin"), (TBytes{'o', 'l', 'd', '1'}));
  EXPECT_EQ(FileInfos(), (std::vector<std::pair<std::string, int32_t>>{{Free, 20}}));
  // The path the data really went to.
  EXPECT_EQ(FilesList(), (std::vector<std::string>{Free}));
}

// With no dot in the name there is no extension to keep, so the number goes at the very end.
TEST_F(DownloadTest, FreeNameOfANameWithoutExtension) {
  WriteFile(Dir + "/README", {'x'});
  RunOneFile(HeaderData("README", "1"), {{'y'}});
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_EQ(ReadFile(Dir + "/README-1"), (TBytes{'y'}));
}

// Both links count as taken names, so the data goes to fw-2.bin. The links point out of the target
// folder, one to an existing file and one to nothing.
TEST_F(DownloadTest, ASymbolicLinkInTheWayIsNeitherFollowedNorReplaced) {
  const std::string Outside = Dir + "/outside";
  ::mkdir(Outside.c_str(), 0700);
  const std::string Target = Outside + "/victim.bin";
  WriteFile(Target, {'k', 'e', 'e', 'p'});
  const std::string In = Dir + "/in";
  ::mkdir(In.c_str(), 0700);
  ASSERT_EQ(::symlink(Target.c_str(), (In + "/fw.bin").c_str()), 0);
  // The dangling link is the harder case: a test for existence that follows links would call
  // fw-1.bin free, and creating it would then make the file outside the folder.
  ASSERT_EQ(::symlink((Outside + "/dangling").c_str(), (In + "/fw-1.bin").c_str()), 0);
  Modem->SetTargetFolder(In);
  RunOneFile(HeaderData("fw.bin", "4"), {{'n', 'e', 'w', '!'}});
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_EQ(ReadFile(Target), (TBytes{'k', 'e', 'e', 'p'}));
  EXPECT_FALSE(PathExists(Outside + "/dangling"));
  EXPECT_EQ(ReadFile(In + "/fw-2.bin"), (TBytes{'n', 'e', 'w', '!'}));
}

namespace {
// Label becomes part of the test's name, so it must be unique and made of letters and digits; Sent
// is the name in the header, Stored the one expected on disk.
struct TSentNameCase {
  const char* Label;
  const char* Sent;
  const char* Stored;
};
// Without this, GoogleTest would print the raw bytes of the struct when a case fails.
void PrintTo(const TSentNameCase& C, std::ostream* Os) {
  *Os << C.Label;
}
// What stays is the part after the last slash, backslash or drive colon, whichever system the
// sender uses: "..\../up/..\z.bin" leaves "z.bin". A separator at the end is dropped first, so
// "sub/" gives "sub" and not an empty name.
const TSentNameCase kNameCases[] = {
    {"BackslashParent", "..\\x.bin", "x.bin"},
    {"SlashFolder", "a/b.bin", "b.bin"},
    {"AbsolutePath", "/etc/passwd", "passwd"},
    {"DriveLetter", "C:evil.bin", "evil.bin"},
    {"MixedParts", "..\\../up/..\\z.bin", "z.bin"},
    // Names of no file: never the folder itself or the one above it.
    {"Dot", ".", "unnamed"},
    {"DotDot", "..", "unnamed"},
    {"Slash", "/", "unnamed"},
    {"FolderOnly", "sub/", "sub"},
};
class DownloadNameTest : public DownloadTest,
                         public ::testing::WithParamInterface<TSentNameCase> {};
} // namespace

// Reading the file directly under Dir shows where it went; the list must give that same path
// rather than the name as sent.
TEST_P(DownloadNameTest, DirectoryPartsAreDropped) {
  const TSentNameCase& Case = GetParam();
  RunOneFile(HeaderData(Case.Sent, "3"), {{'a', 'b', 'c'}});
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_EQ(ReadFile(Dir + "/" + Case.Stored), (TBytes{'a', 'b', 'c'}));
  EXPECT_EQ(FilesList(), (std::vector<std::string>{Dir + "/" + Case.Stored}));
}

INSTANTIATE_TEST_SUITE_P(Names, DownloadNameTest, ::testing::ValuesIn(kNameCases),
                         [](const auto& Info) { return std::string(Info.param.Label); });

namespace {
// Blocks counts the full 1024-byte blocks sent, and Stored the bytes expected on disk, which is
// less when the size field cuts the last block.
struct TSizeCase {
  const char* Label;
  std::string SizeField;
  size_t Blocks;
  size_t Stored;
  int32_t Reported; // OnFileInfo's Size
};
void PrintTo(const TSizeCase& C, std::ostream* Os) {
  *Os << C.Label;
}
// Zero and unknown store alike, every block whole, but differ in the event: zero is reported as 0,
// unknown as the largest 32-bit value. A known size cuts: with "1", 1023 of the block's 1024 bytes
// are dropped.
const TSizeCase kSizeCases[] = {
    {"ZeroKeepsWholeBlocks", "0", 2, 2048, 0},
    {"NoDigitsMeansUnknown", " 123", 2, 2048, 0x7FFFFFFF},
    {"EmptyField", "", 1, 1024, 0x7FFFFFFF},
    {"TooBigForSixtyFourBits", "99999999999999999999", 1, 1024, 0x7FFFFFFF},
    {"ExactBlock", "1024", 1, 1024, 1024},
    {"OneByte", "1", 1, 1, 1},
};
class DownloadSizeTest : public DownloadTest, public ::testing::WithParamInterface<TSizeCase> {};
} // namespace

TEST_P(DownloadSizeTest, SizeFieldDecidesWhatIsStored) {
  const TSizeCase& Case = GetParam();
  const TBytes Data = PatternBytes(Case.Blocks * 1024, 25);
  std::vector<TBytes> Blocks;
  for (size_t K = 0; K < Case.Blocks; ++K)
    Blocks.emplace_back(Data.begin() + K * 1024, Data.begin() + (K + 1) * 1024);
  RunOneFile(HeaderData("s.bin", Case.SizeField), Blocks);
  EXPECT_EQ(ExitCode(), 0);
  // The file must be a prefix of what was sent, so wrong content fails here as well as a wrong
  // length.
  EXPECT_EQ(ReadFile(Dir + "/s.bin"), TBytes(Data.begin(), Data.begin() + Case.Stored));
  // ASSERT, because the next line indexes the first entry.
  ASSERT_EQ(FileInfos().size(), 1u);
  EXPECT_EQ(FileInfos()[0].second, Case.Reported);
}

INSTANTIATE_TEST_SUITE_P(Sizes, DownloadSizeTest, ::testing::ValuesIn(kSizeCases),
                         [](const auto& Info) { return std::string(Info.param.Label); });

// A block 0 without a name ends the batch. Coming first it means an empty batch, which is a
// success with no files and not an error.
TEST_F(DownloadTest, EndOfBatchAsFirstHeader) {
  RunTransfer([](TSpTestPty& P) {
    if (Expect(P, 'C', "start request")) {
      SendFrame(P, 0, {}, 128);
      Expect(P, kACK, "end-of-batch ACK");
    }
  });
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_EQ(Modem->Files().Count(), 0);
}

// The peer sends nothing after the EOT, so the EOT alone must end the run: it is acknowledged and
// no further header is needed.
TEST_F(DownloadTest, EotWhereAHeaderWasExpected) {
  Modem->Files().Add("stale entry"); // cleared when the run starts
  RunTransfer([](TSpTestPty& P) {
    if (Expect(P, 'C', "start request")) {
      P.Write(kEOT);
      Expect(P, kACK, "EOT ACK");
    }
  });
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_EQ(Modem->Files().Count(), 0);
}

// In this variant the sender streams its blocks without waiting for replies, so the peer writes
// both frames and the EOT in one go.
TEST_F(DownloadTest, YModemGAsksWithGAndAcknowledgesOnlyTheEot) {
  Modem->SetProtocol(YModemG);
  const TBytes Data = PatternBytes(2048, 26);
  TBytes BeforeData, AfterData, AfterEnd;
  int EotReply = -1;
  RunTransfer([&](TSpTestPty& P) {
    if (!Expect(P, 'G', "start request"))
      return;
    SendFrame(P, 0, HeaderData("g.bin", "2048"), 128);
    BeforeData = P.Read(1); // the receiver's 'G' for the data, and no ACK before it
    SendFrame(P, 1, TBytes(Data.begin(), Data.begin() + 1024), 1024);
    SendFrame(P, 2, TBytes(Data.begin() + 1024, Data.end()), 1024);
    P.Write(kEOT);
    // Had the blocks been acknowledged, their ACKs would be queued ahead of this reply, and the
    // next read would return an ACK instead of the 'G' it expects.
    EotReply = P.ReadByte();
    AfterData = P.Read(1); // the start request for the next header
    SendFrame(P, 0, {}, 128);
    // The empty header that ends the batch gets no ACK either, so the line must stay silent.
    AfterEnd = P.Drain(200);
  });
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_EQ(BeforeData, (TBytes{'G'}));
  EXPECT_EQ(EotReply, kACK);
  EXPECT_EQ(AfterData, (TBytes{'G'}));
  EXPECT_TRUE(AfterEnd.empty());
  EXPECT_EQ(ReadFile(Dir + "/g.bin"), Data);
}

TEST_F(DownloadTest, BadCrcIsAnsweredWithNakAndTheResentBlockAccepted) {
  const TBytes Block = PatternBytes(1024, 27);
  int Reply = -1;
  RunTransfer([&](TSpTestPty& P) {
    if (!SendHeader(P, HeaderData("c.bin", "1024")))
      return;
    TBytes Bad = ExpectedFrame(1, Block, 1024, false);
    // A frame is start byte, number, complement, 1024 data bytes and two CRC bytes, 1029 in all.
    // Index 1028 is thus the last CRC byte, and the data itself stays intact.
    Bad[1028] ^= 0x01;
    P.Write(Bad);
    Reply = P.ReadByte();
    // The same number again: a block refused with NAK does not advance the receiver's count. The
    // one error stays in the record although the transfer succeeds.
    SendFrame(P, 1, Block, 1024);
    Expect(P, kACK, "block ACK");
    P.Write(kEOT);
    Expect(P, kACK, "EOT ACK");
    EndBatch(P);
  });
  EXPECT_EQ(Reply, kNAK);
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_EQ(Errors(), (TPairs{{-15, 1}}));
  EXPECT_EQ(ReadFile(Dir + "/c.bin"), Block);
}

TEST_F(DownloadTest, WrongComplementIsAccepted) {
  const TBytes Block = PatternBytes(1024, 28);
  RunTransfer([&](TSpTestPty& P) {
    if (!SendHeader(P, HeaderData("w.bin", "1024")))
      return;
    TBytes Frame = ExpectedFrame(1, Block, 1024, false);
    // Byte 2 is the complement of the block number, 0xFE for block 1. The CRC covers the data
    // alone, so it still matches, and the block is taken.
    Frame[2] = 0x42;
    P.Write(Frame);
    Expect(P, kACK, "block ACK");
    P.Write(kEOT);
    Expect(P, kACK, "EOT ACK");
    EndBatch(P);
  });
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_EQ(ReadFile(Dir + "/w.bin"), Block);
}

// After block 1 the receiver expects block 2. A second block 1 with a valid CRC is neither skipped
// nor answered with NAK; it ends the run with -5. The promised 4096 bytes keep the file incomplete
// at that point.
TEST_F(DownloadTest, RepeatedBlockEndsTheRunWithCancel) {
  const TBytes Block = PatternBytes(1024, 29);
  TBytes Tail;
  RunTransfer([&](TSpTestPty& P) {
    if (!SendHeader(P, HeaderData("r.bin", "4096")))
      return;
    SendFrame(P, 1, Block, 1024);
    Expect(P, kACK, "block ACK");
    SendFrame(P, 1, Block, 1024); // as after a lost ACK
    Tail = P.Drain();
  });
  EXPECT_EQ(ExitCode(), -5);
  EXPECT_EQ(Tail, (TBytes{kCAN, kCAN}));
  // What arrived before the failure stays on disk; the failed file is not listed.
  // Not whole: it keeps its ".part" name.
  EXPECT_EQ(ReadFile(Dir + "/r.bin.part"), Block);
  EXPECT_FALSE(PathExists(Dir + "/r.bin"));
  EXPECT_EQ(Modem->Files().Count(), 0);
}

// A cancel from the other side is not answered with one of our own, unlike the failures the
// receiver finds itself.
TEST_F(DownloadTest, CanFromTheSenderEndsWithMinusFour) {
  TBytes Tail;
  RunTransfer([&](TSpTestPty& P) {
    if (!SendHeader(P, HeaderData("x.bin", "10")))
      return;
    P.Write(TBytes{kCAN, kCAN});
    Tail = P.Drain();
  });
  EXPECT_EQ(ExitCode(), -4);
  EXPECT_TRUE(Tail.empty());
}

// A byte that cannot start a frame ends the run, whereas a bad CRC gets a NAK and another try.
TEST_F(DownloadTest, UnexpectedFirstByteEndsWithMinusFive) {
  RunTransfer([](TSpTestPty& P) {
    if (Expect(P, 'C', "start"))
      P.Write('?');
    P.Drain();
  });
  EXPECT_EQ(ExitCode(), -5);
}

TEST_F(DownloadTest, CancelWhileAskingForTheStartEndsWithNoSender) {
  // Set apart from the ten start requests expected below, which shows that their number does not
  // follow the error limit.
  Modem->SetMaxErrors(20);
  Modem->Execute();
  TBytes Requests;
  StartPeer([&](TSpTestPty& P) { Requests = P.Drain(400); });
  // Whether the worker already waits or not, the outcome is the same.
  Loop->RunUntil([] { return false; }, 100);
  // During the start phase a cancel shows up as "no sender", -10, and not as the -3 that a
  // cancelled upload gives.
  Modem->Cancel();
  ASSERT_TRUE(WaitForEnd(3000));
  JoinPeer();
  EXPECT_EQ(ExitCode(), -10);
  // The remaining attempts send their start character without waiting; the
  // receiver that gives up cancels.
  TBytes Expected(12, 'C');
  // Ten start characters at 0 to 9, then the two cancel bytes.
  Expected[10] = Expected[11] = kCAN;
  EXPECT_EQ(Requests, Expected);
}

// Missing folders are not created. The header is acknowledged before the file is opened, so the
// sender learns of the failure from the cancel bytes. The text names the ".part" path because that
// is the file opened first.
TEST_F(DownloadTest, TargetThatCannotBeCreatedEndsWithMinusEleven) {
  Modem->SetTargetFolder(Dir + "/no/such/folder");
  TBytes Tail;
  RunTransfer([&](TSpTestPty& P) {
    if (!Expect(P, 'C', "start"))
      return;
    SendFrame(P, 0, HeaderData("x.bin", "10"), 128);
    Expect(P, kACK, "header ACK");
    Tail = P.Drain();
  });
  EXPECT_EQ(ExitCode(), -11);
  EXPECT_EQ(Tail, (TBytes{kCAN, kCAN}));
  EXPECT_EQ(Modem->FailureText(),
            "cannot create " + Dir + "/no/such/folder/x.bin.part: No such file or directory");
}

TEST_F(DownloadTest, DestroyingMidDownloadFiresNoEnd) {
  // Set on the peer's thread and polled from the loop, hence atomic.
  std::atomic<bool> Sent{false};
  // Long enough that the worker is still waiting for block 2 when the component is destroyed, so
  // no time-out can end the run first.
  Modem->SetTimeout(60000);
  Modem->Execute();
  StartPeer([&](TSpTestPty& P) {
    if (!SendHeader(P, HeaderData("d.bin", "5000")))
      return;
    SendFrame(P, 1, PatternBytes(1024), 1024);
    Expect(P, kACK, "block ACK");
    Sent = true;
  });
  ASSERT_TRUE(Loop->RunUntil([&] { return Sent.load(); }, 5000));
  JoinPeer();
  Modem.reset();
  // Gives an end event that might still be queued the chance to run, so the zero count below means
  // something.
  Loop->RunUntil([] { return false; }, 50);
  EXPECT_EQ(EndCount(), 0);
  // The block received before the destruction must be on disk, under the unfinished name since
  // 5000 bytes were promised.
  EXPECT_EQ(ReadFile(Dir + "/d.bin.part"), PatternBytes(1024));
}

namespace {
// A data block that reaches the receiver in pieces, with pauses between them:
// the receiver takes what has arrived in one step, and must end up with the same
// bytes and the same counted time-outs as reading it byte by byte.
struct TPiecesCase {
  const char* Name;
  std::vector<size_t> Pieces; // lengths; then the rest of the frame
  int PauseMs;                // after each of Pieces
  int TimeoutMs;              // the receiver's
  // Expected OnError calls as code and running count.
  std::vector<std::pair<int32_t, int32_t>> Errors;
  bool BadCheck = false; // the frame's last byte flipped: NAK, then the block again
};

void PrintTo(const TPiecesCase& C, std::ostream* Os) {
  *Os << C.Name;
}

// The frame has 1029 bytes, so 1028 single bytes leave one for the final write. {1, 1, 1, 1024, 1}
// splits at start, number, complement, data and between the CRC bytes. A 1500 ms pause against a
// 1000 ms time-out expires once, as the second wait would last until 2000 ms; two such pauses give
// counts 1 and 2.
const TPiecesCase kPiecesCases[] = {
    {.Name = "Whole", .Pieces = {}, .PauseMs = 0, .TimeoutMs = 3000, .Errors = {}},
    {.Name = "ByteByByte",
     .Pieces = std::vector<size_t>(1028, 1),
     .PauseMs = 0,
     .TimeoutMs = 3000,
     .Errors = {}},
    {.Name = "SplitAtEveryField",
     .Pieces = {1, 1, 1, 1024, 1},
     .PauseMs = 30,
     .TimeoutMs = 3000,
     .Errors = {}},
    {.Name = "PauseLongerThanTheTimeOut",
     .Pieces = {3, 600},
     .PauseMs = 1500,
     .TimeoutMs = 1000,
     .Errors = {{-1, 1}, {-1, 2}}},
    {.Name = "BadCheckInPieces",
     .Pieces = {500, 500},
     .PauseMs = 30,
     .TimeoutMs = 3000,
     .Errors = {{-15, 1}},
     .BadCheck = true},
};

class DownloadPiecesTest : public DownloadTest,
                           public ::testing::WithParamInterface<TPiecesCase> {};

// Stops before a piece that would reach the end of the frame, so the last write always has at
// least one byte and no pause follows it.
void WriteInPieces(TSpTestPty& P, const TBytes& Frame, const TPiecesCase& C) {
  size_t At = 0;
  for (size_t Length : C.Pieces) {
    if (At + Length >= Frame.size())
      break;
    P.Write(TBytes(Frame.begin() + At, Frame.begin() + At + Length));
    At += Length;
    // A gap in what the line carries, not a wait for the engine.
    std::this_thread::sleep_for(std::chrono::milliseconds(C.PauseMs));
  }
  P.Write(TBytes(Frame.begin() + At, Frame.end()));
}
} // namespace

TEST_P(DownloadPiecesTest, SameBytesAndErrorsAsReadingByteByByte) {
  const TPiecesCase& C = GetParam();
  Modem->SetTimeout(C.TimeoutMs);
  const TBytes Block = PatternBytes(1024, 31);
  int Reply = -1;
  RunTransfer(
      [&](TSpTestPty& P) {
        if (!SendHeader(P, HeaderData("p.bin", "1024")))
          return;
        TBytes Frame = ExpectedFrame(1, Block, 1024, false);
        if (C.BadCheck) {
          Frame.back() ^= 0x01;
          WriteInPieces(P, Frame, C);
          // The NAK is read here so that the reply taken further down belongs to the intact frame.
          if (!Expect(P, kNAK, "NAK of the bad block"))
            return;
          // The same XOR again restores the byte.
          Frame.back() ^= 0x01;
        }
        WriteInPieces(P, Frame, C);
        Reply = P.ReadByte();
        P.Write(kEOT);
        Expect(P, kACK, "EOT ACK");
        EndBatch(P);
      },
      20000);
  EXPECT_EQ(Reply, kACK);
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_EQ(Errors(), C.Errors);
  EXPECT_EQ(ReadFile(Dir + "/p.bin"), Block);
}

INSTANTIATE_TEST_SUITE_P(Pieces, DownloadPiecesTest, ::testing::ValuesIn(kPiecesCases),
                         [](const auto& Info) { return Info.param.Name; });

// The sender learns of a block's acceptance only after the block's event has run
// on the UI thread: the ACK follows the handler, never overtakes it.
TEST_F(DownloadTest, EachAckComesAfterItsPacketEvent) {
  // Written on the UI thread by the handler and read on the peer's thread.
  std::atomic<int32_t> Handled{0};
  Modem->OnPacketEvent = [&](TObject*, int32_t Packet, int32_t) { Handled = Packet; };
  std::vector<int32_t> HandledAtAck;
  RunTransfer([&](TSpTestPty& P) {
    if (!SendHeader(P, HeaderData("o.bin", "4096")))
      return;
    for (int K = 1; K <= 4; ++K) {
      SendFrame(P, K, PatternBytes(1024, K), 1024);
      if (!Expect(P, kACK, "block ACK"))
        return;
      // Read before the next frame goes out, so a later block's event cannot hide an early ACK: if
      // the third ACK overtook its handler, this would still read 2.
      HandledAtAck.push_back(Handled.load());
    }
    P.Write(kEOT);
    Expect(P, kACK, "EOT ACK");
    EndBatch(P);
  });
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_EQ(HandledAtAck, (std::vector<int32_t>{1, 2, 3, 4}));
}
