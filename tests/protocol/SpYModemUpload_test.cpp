// Our side sends; the peer plays the receiver, byte by byte.
#include "EngineFixture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {
using TPairs = std::vector<std::pair<int32_t, int32_t>>;

TBytes Slice(const TBytes& Data, size_t From, size_t Count) {
  From = std::min(From, Data.size());
  Count = std::min(Count, Data.size() - From);
  return TBytes(Data.begin() + From, Data.begin() + From + Count);
}

TBytes EndOfBatchFrame() {
  TBytes F{kSOH, 0x00, 0xFF};
  F.resize(3 + 128 + 2, 0);
  return F;
}

class UploadTest : public TEngineTest {};
} // namespace

TEST_F(UploadTest, ExactFramesOfTheThreeThousandByteExample) {
  const TBytes Content = PatternBytes(3000);
  const std::string Path = AddFile("app.bin", Content);
  TBytes Header, End;
  std::vector<TBytes> Blocks;
  int Eot = -1;
  RunTransfer([&](TSpTestPty& P) {
    P.Write('C');
    Header = P.Read(133);
    P.Write(kACK);
    P.Write('C');
    for (int K = 0; K < 3; ++K) {
      Blocks.push_back(P.Read(1029));
      P.Write(kACK);
    }
    Eot = P.ReadByte();
    P.Write(kACK);
    P.Write('C');
    End = P.Read(133);
    P.Write(kACK);
  });

  ASSERT_EQ(Header.size(), 133u);
  EXPECT_EQ(Header[0], kSOH);
  EXPECT_EQ(Header[1], 0x00);
  EXPECT_EQ(Header[2], 0xFF);
  const std::string Expected("app.bin\0"
                             "3000",
                             12);
  EXPECT_EQ(ToText(Slice(Header, 3, 12)), Expected);
  EXPECT_EQ(Slice(Header, 15, 116), TBytes(116, 0));
  EXPECT_EQ(Header, ExpectedFrame(0, HeaderData("app.bin", "3000"), 128, false));

  ASSERT_EQ(Blocks.size(), 3u);
  for (int K = 0; K < 3; ++K) {
    ASSERT_EQ(Blocks[K].size(), 1029u);
    EXPECT_EQ(Blocks[K][0], kSTX);
    EXPECT_EQ(Blocks[K][1], K + 1);
    EXPECT_EQ(Blocks[K][2], 254 - K);
    EXPECT_EQ(Blocks[K], ExpectedFrame(K + 1, Slice(Content, K * 1024, 1024), 1024, false));
  }
  // 952 file bytes, then 72 zero bytes of padding (not 0x1A).
  EXPECT_EQ(Slice(Blocks[2], 3, 952), Slice(Content, 2048, 952));
  EXPECT_EQ(Slice(Blocks[2], 3 + 952, 72), TBytes(72, 0));
  const uint16_t Crc = BitwiseCrc16(Blocks[2].data() + 3, 1024);
  EXPECT_EQ(Blocks[2][1027], Crc >> 8);
  EXPECT_EQ(Blocks[2][1028], Crc & 0xFF);

  EXPECT_EQ(Eot, kEOT);
  EXPECT_EQ(End, EndOfBatchFrame());

  EXPECT_EQ(ExitCode(), 0);
  EXPECT_EQ(EndCount(), 1);
  ASSERT_FALSE(Events.empty());
  EXPECT_EQ(Events.front().Kind, TRecordedEvent::Start);
  EXPECT_EQ(FileInfos(), (std::vector<std::pair<std::string, int32_t>>{{Path, 3000}}));
  EXPECT_EQ(Packets(), (TPairs{{1, 1024}, {2, 2048}, {3, 3000}}));
  EXPECT_TRUE(Errors().empty());
  EXPECT_FALSE(ActiveAtEnd);
  EXPECT_EQ(ErrorCodeAtEnd, 0);
  EXPECT_EQ(ErrorCountAtEnd, 0);
  EXPECT_FALSE(Modem->IsActive());
}

TEST_F(UploadTest, ChecksumModeAfterNak) {
  const TBytes Content = PatternBytes(300, 3);
  AddFile("sum.bin", Content);
  TBytes Header, End;
  std::vector<TBytes> Blocks;
  RunTransfer([&](TSpTestPty& P) {
    P.Write(kNAK);
    Header = ReadFrame(P, true);
    P.Write(kACK);
    P.Write(kNAK);
    for (int K = 0; K < 3; ++K) {
      Blocks.push_back(ReadFrame(P, true));
      P.Write(kACK);
    }
    if (P.ReadByte() == kEOT)
      P.Write(kACK);
    P.Write(kNAK);
    End = ReadFrame(P, true);
    P.Write(kACK);
  });
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_EQ(Header, ExpectedFrame(0, HeaderData("sum.bin", "300"), 128, true));
  ASSERT_EQ(Blocks.size(), 3u);
  for (int K = 0; K < 3; ++K)
    EXPECT_EQ(Blocks[K], ExpectedFrame(K + 1, Slice(Content, K * 128, 128), 128, true)) << K;
  EXPECT_EQ(End, ExpectedFrame(0, {}, 128, true));
  EXPECT_EQ(Packets(), (TPairs{{1, 128}, {2, 256}, {3, 300}}));
}

TEST_F(UploadTest, StreamingAfterGWaitsForNoAcknowledgement) {
  const TBytes Content = PatternBytes(5000, 4);
  AddFile("g.bin", Content);
  TBytes Header, Data, End, Rest;
  int Eot = -1;
  RunTransfer([&](TSpTestPty& P) {
    P.Write('G');
    Header = ReadFrame(P, false);
    P.Write('G');
    Data = P.Read(5 * 1029); // all five blocks without a single ACK
    Eot = P.ReadByte();
    P.Write(kACK); // the EOT is still acknowledged
    P.Write('G');
    End = ReadFrame(P, false);
  });
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_EQ(Header, ExpectedFrame(0, HeaderData("g.bin", "5000"), 128, false));
  TBytes Expected;
  for (int K = 0; K < 5; ++K) {
    TBytes F = ExpectedFrame(K + 1, Slice(Content, K * 1024, 1024), 1024, false);
    Expected.insert(Expected.end(), F.begin(), F.end());
  }
  EXPECT_EQ(Data, Expected);
  EXPECT_EQ(Eot, kEOT);
  EXPECT_EQ(End, EndOfBatchFrame());
  EXPECT_EQ(Packets().size(), 5u);
}

TEST_F(UploadTest, BlockNumbersWrapAfter255) {
  const TBytes Content = PatternBytes(257 * 1024 - 10, 5);
  AddFile("big.bin", Content);
  std::vector<TBytes> Blocks;
  RunTransfer([&](TSpTestPty& P) {
    AcceptHeader(P);
    for (int K = 0; K < 257; ++K) {
      Blocks.push_back(ReadFrame(P, false));
      P.Write(kACK);
    }
    AcceptEndOfBatch(P);
  });
  EXPECT_EQ(ExitCode(), 0);
  ASSERT_EQ(Blocks.size(), 257u);
  EXPECT_EQ(Blocks[254][1], 0xFF); // block 255
  EXPECT_EQ(Blocks[254][2], 0x00);
  EXPECT_EQ(Blocks[255][1], 0x00); // block 256
  EXPECT_EQ(Blocks[255][2], 0xFF);
  EXPECT_EQ(Blocks[256][1], 0x01); // block 257
  EXPECT_EQ(Blocks[256], ExpectedFrame(257, Slice(Content, 256 * 1024, 1024), 1024, false));
  ASSERT_EQ(Packets().size(), 257u);
  EXPECT_EQ(Packets()[255], std::make_pair(256, 256 * 1024)); // the count does not wrap
  EXPECT_EQ(Packets().back(), std::make_pair(257, static_cast<int32_t>(Content.size())));
}

TEST_F(UploadTest, EmptyFileAndWholeBlockFile) {
  AddFile("empty.bin", {});
  const TBytes Two = PatternBytes(2048, 6);
  AddFile("two.bin", Two);
  std::vector<TBytes> Frames;
  std::vector<int> Eots;
  RunTransfer([&](TSpTestPty& P) {
    // empty.bin: header, then at the data's start character only EOT, so that a
    // receiver that takes size 0 as "unknown" stores nothing
    Frames.push_back(AcceptHeader(P));
    Eots.push_back(P.ReadByte());
    P.Write(kACK);
    // two.bin: header, exactly two blocks, EOT
    Frames.push_back(AcceptHeader(P));
    for (int K = 0; K < 2; ++K) {
      Frames.push_back(ReadFrame(P, false));
      P.Write(kACK);
    }
    Eots.push_back(P.ReadByte());
    P.Write(kACK);
    P.Write('C');
    Frames.push_back(ReadFrame(P, false));
    P.Write(kACK);
  });
  EXPECT_EQ(ExitCode(), 0);
  ASSERT_EQ(Frames.size(), 5u);
  EXPECT_EQ(Frames[0], ExpectedFrame(0, HeaderData("empty.bin", "0"), 128, false));
  EXPECT_EQ(Frames[1], ExpectedFrame(0, HeaderData("two.bin", "2048"), 128, false));
  EXPECT_EQ(Frames[2], ExpectedFrame(1, Slice(Two, 0, 1024), 1024, false));
  EXPECT_EQ(Frames[3], ExpectedFrame(2, Slice(Two, 1024, 1024), 1024, false));
  EXPECT_EQ(Frames[4], EndOfBatchFrame());
  EXPECT_EQ(Eots, (std::vector<int>{kEOT, kEOT}));
  EXPECT_EQ(Packets(), (TPairs{{1, 1024}, {2, 2048}}));
  EXPECT_EQ(FileInfos().size(), 2u);
}

TEST_F(UploadTest, HeaderTooLongFor128BytesGoesAsA1024ByteBlock) {
  const std::string Name = std::string(200, 'n') + ".bin";
  const TBytes Content = PatternBytes(10, 8);
  AddFile(Name, Content);
  TBytes Header;
  RunTransfer([&](TSpTestPty& P) {
    Header = AcceptHeader(P);
    ReadFrame(P, false);
    P.Write(kACK);
    AcceptEndOfBatch(P);
  });
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_EQ(Header, ExpectedFrame(0, HeaderData(Name, "10"), 1024, false));
}

TEST_F(UploadTest, HeaderThatFitsNoBlockIsRefused) {
  // A name no file system holds: it cannot exist, so its size reads -1 and the
  // header would need 1100 + 1 + 2 bytes.
  Modem->Files().Add(Dir + "/" + std::string(1100, 'x'));
  TBytes After;
  RunTransfer([&](TSpTestPty& P) {
    P.Write('C');
    After = P.Drain();
  });
  EXPECT_EQ(ExitCode(), -5);
  EXPECT_EQ(After, (TBytes{kCAN, kCAN}));
}

TEST_F(UploadTest, MissingFileIsAnnouncedWithSizeMinusOneThenFails) {
  Modem->Files().Add(Dir + "/nope.bin");
  TBytes Header, After;
  RunTransfer([&](TSpTestPty& P) {
    P.Write('C');
    Header = ReadFrame(P, false);
    P.Write(kACK);
    After = P.Drain();
  });
  EXPECT_EQ(Header, ExpectedFrame(0, HeaderData("nope.bin", "-1"), 128, false));
  EXPECT_EQ(After, (TBytes{kCAN, kCAN}));
  EXPECT_EQ(ExitCode(), -12);
  // The code alone names neither the file nor the reason.
  EXPECT_EQ(Modem->FailureText(), "cannot open " + Dir + "/nope.bin: No such file or directory");
}

TEST_F(UploadTest, TwoFilesInOrderWithAStartCharacterBeforeEachStep) {
  const TBytes A = PatternBytes(100, 9), B = PatternBytes(1500, 10);
  AddFile("a.bin", A);
  AddFile("b.bin", B);
  std::vector<TBytes> Frames;
  bool EarlyBytes = false;
  RunTransfer([&](TSpTestPty& P) {
    auto Step = [&](int FrameCount) {
      // Nothing may come before the start character.
      EarlyBytes |= !P.Read(1, 50).empty();
      P.Write('C');
      for (int I = 0; I < FrameCount; ++I) {
        Frames.push_back(ReadFrame(P, false));
        P.Write(kACK);
      }
    };
    Step(1); // header a
    Step(1); // data a
    if (P.ReadByte() == kEOT)
      P.Write(kACK);
    Step(1); // header b
    Step(2); // data b
    if (P.ReadByte() == kEOT)
      P.Write(kACK);
    Step(1); // end of batch
  });
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_FALSE(EarlyBytes);
  ASSERT_EQ(Frames.size(), 6u);
  EXPECT_EQ(Frames[0], ExpectedFrame(0, HeaderData("a.bin", "100"), 128, false));
  EXPECT_EQ(Frames[1], ExpectedFrame(1, A, 1024, false));
  EXPECT_EQ(Frames[2], ExpectedFrame(0, HeaderData("b.bin", "1500"), 128, false));
  EXPECT_EQ(Frames[3], ExpectedFrame(1, Slice(B, 0, 1024), 1024, false));
  EXPECT_EQ(Frames[4], ExpectedFrame(2, Slice(B, 1024, 1024), 1024, false));
  EXPECT_EQ(Frames[5], EndOfBatchFrame());
}

TEST_F(UploadTest, EmptyFileListEndsAtOnceWithoutTouchingTheLine) {
  TBytes Seen;
  RunTransfer([&](TSpTestPty& P) { Seen = P.Drain(200); });
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_EQ(EndCount(), 1);
  EXPECT_TRUE(Seen.empty());
}

// ---------------------------------------------------------------------------
// Replies to one small file (one data block): how each kind of answer is taken.

namespace {
struct TReplyCase {
  const char* Name;
  bool Strict;
  int32_t MaxErrors;
  // The receiver's side; Frames collects what it read, Tail what came at the end.
  std::function<void(TSpTestPty&, std::vector<TBytes>& Frames, TBytes& Tail)> Script;
  int32_t ExitCode;
  TPairs Errors;
  // Expected trailing bytes after the last step (CAN CAN or nothing).
  TBytes Tail;
  // Indices of frames that must be identical (a resend).
  std::vector<std::pair<int, int>> SameFrames;
};

void PrintTo(const TReplyCase& C, std::ostream* Os) {
  *Os << C.Name;
}

// The whole exchange of the one file, as from a receiver that has no quarrel.
void AcceptTheFile(TSpTestPty& P, std::vector<TBytes>& Frames) {
  Frames.push_back(AcceptHeader(P));
  Frames.push_back(ReadFrame(P, false));
  P.Write(kACK);
  Frames.push_back(AcceptEndOfBatch(P));
}

const TReplyCase kReplyCases[] = {
    {"NakThenAckResendsTheIdenticalFrame",
     true,
     10,
     [](TSpTestPty& P, std::vector<TBytes>& F, TBytes&) {
       F.push_back(AcceptHeader(P));
       F.push_back(ReadFrame(P, false));
       P.Write(kNAK);
       F.push_back(ReadFrame(P, false));
       P.Write(kACK);
       F.push_back(AcceptEndOfBatch(P));
     },
     0,
     {{-15, 1}},
     {},
     {{1, 2}}},
    {"StrayReplyStrictEndsWithoutCancel",
     true,
     10,
     [](TSpTestPty& P, std::vector<TBytes>& F, TBytes& Tail) {
       P.Write('C');
       F.push_back(ReadFrame(P, false));
       P.Write('C'); // not an answer to a block
       Tail = P.Drain();
     },
     -5,
     {},
     {},
     {}},
    {"StrayReplyNonStrictIsSkipped",
     false,
     10,
     [](TSpTestPty& P, std::vector<TBytes>& F, TBytes&) {
       P.Write('C');
       F.push_back(ReadFrame(P, false));
       P.Write('C');
       P.Write(kACK);
       P.Write('C');
       F.push_back(ReadFrame(P, false));
       P.Write(kACK);
       F.push_back(AcceptEndOfBatch(P));
     },
     0,
     {},
     {},
     {}},
    {"NulReplyResendsUncounted",
     true,
     10,
     [](TSpTestPty& P, std::vector<TBytes>& F, TBytes&) {
       F.push_back(AcceptHeader(P));
       F.push_back(ReadFrame(P, false));
       P.Write(0x00);
       F.push_back(ReadFrame(P, false));
       P.Write(kACK);
       F.push_back(AcceptEndOfBatch(P));
     },
     0,
     {},
     {},
     {{1, 2}}},
    {"NulWhileWaitingForStartCancels",
     true,
     10,
     [](TSpTestPty& P, std::vector<TBytes>&, TBytes& Tail) {
       P.Write(0x00);
       Tail = P.Drain();
     },
     -3,
     {},
     {kCAN, kCAN},
     {}},
    {"NulAsReplyToEotCancels",
     true,
     10,
     [](TSpTestPty& P, std::vector<TBytes>& F, TBytes& Tail) {
       F.push_back(AcceptHeader(P));
       F.push_back(ReadFrame(P, false));
       P.Write(kACK);
       if (P.ReadByte() == kEOT)
         P.Write(0x00);
       Tail = P.Drain();
     },
     -3,
     {},
     {kCAN, kCAN},
     {}},
    {"EotAnsweredWithNakIsSentAgain",
     true,
     10,
     [](TSpTestPty& P, std::vector<TBytes>& F, TBytes&) {
       F.push_back(AcceptHeader(P));
       F.push_back(ReadFrame(P, false));
       P.Write(kACK);
       if (P.ReadByte() == kEOT)
         P.Write(kNAK);
       F.push_back(AcceptEndOfBatch(P));
     },
     0,
     {{-16, 1}},
     {},
     {}},
    {"MaxErrorsReachedCancelsWithMinusNine",
     true,
     3,
     [](TSpTestPty& P, std::vector<TBytes>& F, TBytes& Tail) {
       F.push_back(AcceptHeader(P));
       for (int I = 0; I < 3; ++I) {
         F.push_back(ReadFrame(P, false));
         P.Write(kNAK);
       }
       Tail = P.Drain();
     },
     -9,
     {{-15, 1}, {-15, 2}},
     {kCAN, kCAN},
     {{1, 2}, {2, 3}}},
    {"StrayStartCharacterStrictIsCounted",
     true,
     10,
     [](TSpTestPty& P, std::vector<TBytes>& F, TBytes&) {
       P.Write('x');
       AcceptTheFile(P, F);
     },
     0,
     {{-16, 1}},
     {},
     {}},
    {"GIgnoredWhenNonStrictAndNotYModemG",
     false,
     10,
     [](TSpTestPty& P, std::vector<TBytes>& F, TBytes&) {
       P.Write('G');
       AcceptTheFile(P, F);
     },
     0,
     {},
     {},
     {}},
};

class UploadReplyTest : public UploadTest, public ::testing::WithParamInterface<TReplyCase> {};
} // namespace

TEST_P(UploadReplyTest, Exchange) {
  const TReplyCase& Case = GetParam();
  AddFile("one.bin", PatternBytes(100, 11));
  Modem->SetStrict(Case.Strict);
  Modem->SetMaxErrors(Case.MaxErrors);
  std::vector<TBytes> Frames;
  TBytes Tail;
  RunTransfer([&](TSpTestPty& P) { Case.Script(P, Frames, Tail); });
  EXPECT_EQ(ExitCode(), Case.ExitCode);
  EXPECT_EQ(Errors(), Case.Errors);
  EXPECT_EQ(Tail, Case.Tail);
  for (auto [A, B] : Case.SameFrames) {
    ASSERT_LT(static_cast<size_t>(std::max(A, B)), Frames.size());
    EXPECT_EQ(Frames[A], Frames[B]) << "frames " << A << " and " << B;
  }
  ASSERT_FALSE(Frames.empty() && Case.ExitCode == 0);
  if (!Frames.empty()) {
    EXPECT_EQ(Frames[0], ExpectedFrame(0, HeaderData("one.bin", "100"), 128, false));
  }
  if (Case.ExitCode == 0) {
    EXPECT_EQ(Frames.back(), EndOfBatchFrame());
  }
}

INSTANTIATE_TEST_SUITE_P(Replies, UploadReplyTest, ::testing::ValuesIn(kReplyCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(UploadTest, CanInReplyEndsTheBatch) {
  AddFile("first.bin", PatternBytes(100, 12));
  AddFile("second.bin", PatternBytes(100, 13));
  TBytes After;
  RunTransfer([&](TSpTestPty& P) {
    AcceptHeader(P);
    ReadFrame(P, false);
    P.Write(kCAN);
    // Whatever we say now: no further header, no end-of-batch block, no CAN.
    P.Write('C');
    After = P.Drain(300);
  });
  EXPECT_EQ(ExitCode(), -4);
  EXPECT_TRUE(After.empty()) << After.size() << " bytes after the CAN";
}

TEST_F(UploadTest, CanDuringStreamingIsSeenAfterTheNextBlock) {
  AddFile("g.bin", PatternBytes(2048 * 1024, 14));
  RunTransfer([&](TSpTestPty& P) {
    P.Write('G');
    ReadFrame(P, false);
    P.Write('G');
    ReadFrame(P, false);
    P.Write(kCAN);
    P.Drain(300);
  });
  EXPECT_EQ(ExitCode(), -4);
  EXPECT_LT(Packets().size(), 2048u);
}

TEST_F(UploadTest, StreamingIntoALineThatTakesNothingEndsWithThePortsError) {
  // The receiver asks for streaming and then reads nothing: the line and the
  // port's queue fill, and the port's write time-out ends the run.
  AddFile("g.bin", PatternBytes(2048 * 1024, 17));
  RunTransfer(
      [&](TSpTestPty& P) {
        P.Write('G');
        ReadFrame(P, false);
        P.Write('G');
      },
      20000);
  EXPECT_EQ(ExitCode(), -5);
  EXPECT_EQ(Modem->FailureText(), "Output buffer is full. Please check comm status.");
  EXPECT_LT(Packets().size(), 2048u);
}

TEST_F(UploadTest, FailureTextIsEmptyWhenACodeSaysItAll) {
  AddFile("one.bin", PatternBytes(10, 18));
  RunTransfer([&](TSpTestPty& P) {
    P.Write('C');
    ReadFrame(P, false);
    P.Write(kCAN);
  });
  EXPECT_EQ(ExitCode(), -4);
  EXPECT_EQ(Modem->FailureText(), "");
}

TEST_F(UploadTest, GIsTakenWhenNonStrictForYModemG) {
  AddFile("g.bin", PatternBytes(10, 15));
  Modem->SetStrict(false);
  Modem->SetProtocol(YModemG);
  TBytes Header;
  RunTransfer([&](TSpTestPty& P) {
    P.Write('G');
    Header = ReadFrame(P, false);
    P.Write('G');
    ReadFrame(P, false);
    if (P.ReadByte() == kEOT)
      P.Write(kACK);
    P.Write('G');
    ReadFrame(P, false);
  });
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_EQ(Header, ExpectedFrame(0, HeaderData("g.bin", "10"), 128, false));
}

TEST_F(UploadTest, SilentLineCountsTimeoutsUntilMaxErrors) {
  AddFile("one.bin", PatternBytes(10, 16));
  Modem->SetTimeout(50);
  Modem->SetMaxErrors(3);
  TBytes Seen;
  RunTransfer([&](TSpTestPty& P) { Seen = P.Drain(400); });
  EXPECT_EQ(ExitCode(), -9);
  EXPECT_EQ(Errors(), (TPairs{{-1, 1}, {-1, 2}}));
  EXPECT_TRUE(Seen.empty()); // a time-out asks for no cancel sequence
}

TEST_F(UploadTest, MaxErrorsOneEndsAtTheFirstErrorWithoutOnError) {
  AddFile("one.bin", PatternBytes(10, 17));
  Modem->SetTimeout(30);
  Modem->SetMaxErrors(1);
  RunTransfer([&](TSpTestPty& P) { P.Drain(200); });
  EXPECT_EQ(ExitCode(), -9);
  EXPECT_TRUE(Errors().empty());
}

// ---------------------------------------------------------------------------
// The next block's frame goes out once the last block's event handler has
// returned (the UI thread writes it): never while the handler runs, and not at
// all when the handler cancelled. With the window's port settings and with
// twr52ymodem's.

namespace {
struct TPortSettingsCase {
  const char* Name;
  bool SyncThreads;
  bool DirectWrite;
};

void PrintTo(const TPortSettingsCase& C, std::ostream* Os) {
  *Os << C.Name;
}

const TPortSettingsCase kPortSettingsCases[] = {
    {.Name = "WindowSettings", .SyncThreads = true, .DirectWrite = false},
    {.Name = "ToolSettings", .SyncThreads = false, .DirectWrite = true},
};

class UploadNextFrameTest : public UploadTest,
                            public ::testing::WithParamInterface<TPortSettingsCase> {
protected:
  void SetUp() override {
    UploadTest::SetUp();
    Comm->Close();
    Comm->SyncThreads = GetParam().SyncThreads;
    Comm->DirectWrite = GetParam().DirectWrite;
    Comm->Open();
  }
};
} // namespace

TEST_P(UploadNextFrameTest, NeverWhileThePacketHandlerRuns) {
  const TBytes Content = PatternBytes(3 * 1024, 21);
  AddFile("n.bin", Content);
  std::mutex Lock;
  std::condition_variable FrameRead;
  int FramesRead = 0;
  std::atomic<int32_t> Returned{0}; // the last block whose handler has returned
  Modem->OnPacketEvent = [&](TObject*, int32_t Packet, int32_t Bytes) {
    Events.push_back({TRecordedEvent::Packet, Packet, Bytes, {}});
    // Time enough for a frame sent too early to reach the peer: none may come.
    std::unique_lock Guard(Lock);
    FrameRead.wait_for(Guard, std::chrono::milliseconds(300), [&] { return FramesRead > Packet; });
    Returned = Packet;
  };
  std::vector<int32_t> ReturnedAtFrame;
  RunTransfer([&](TSpTestPty& P) {
    AcceptHeader(P);
    for (int K = 1; K <= 3; ++K) {
      const TBytes Frame = ReadFrame(P, false);
      ReturnedAtFrame.push_back(Returned.load());
      {
        std::lock_guard Guard(Lock);
        ++FramesRead;
      }
      FrameRead.notify_all();
      if (Frame != ExpectedFrame(K, Slice(Content, (K - 1) * 1024u, 1024), 1024, false))
        return;
      P.Write(kACK);
    }
    AcceptEndOfBatch(P);
  });
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_EQ(ReturnedAtFrame, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(Packets(), (TPairs{{1, 1024}, {2, 2048}, {3, 3072}}));
}

TEST_P(UploadNextFrameTest, CancelInThePacketHandlerStopsIt) {
  AddFile("c.bin", PatternBytes(4 * 1024, 22));
  Modem->OnPacketEvent = [&](TObject*, int32_t Packet, int32_t Bytes) {
    Events.push_back({TRecordedEvent::Packet, Packet, Bytes, {}});
    if (Packet == 2)
      Modem->Cancel();
  };
  TBytes Tail;
  RunTransfer([&](TSpTestPty& P) {
    AcceptHeader(P);
    for (int K = 1; K <= 2; ++K) {
      ReadFrame(P, false);
      P.Write(kACK);
    }
    Tail = P.Drain(300);
  });
  EXPECT_EQ(ExitCode(), -3);
  EXPECT_EQ(Tail, (TBytes{kCAN, kCAN})) << Tail.size() << " bytes after block 2";
  EXPECT_EQ(Packets().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Ports, UploadNextFrameTest, ::testing::ValuesIn(kPortSettingsCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---------------------------------------------------------------------------
// Replies missing at the end of a batch and elsewhere; a receiver that gives up.

namespace {
struct TEndCase {
  const char* Name;
  int32_t TimeoutMs = 3000;
  int32_t MaxErrors = 10;
  // AcceptUnacknowledgedEnd, as twr52ymodem sets it.
  bool Lenient = false;
  // The receiver of one file of one data block.
  std::function<void(TSpTestPty&)> Receiver;
  int32_t ExitCode = 0;
  std::string FailureText{};
};

void PrintTo(const TEndCase& C, std::ostream* Os) {
  *Os << C.Name;
}

// Takes the file and reads the end-of-batch block, without acknowledging it.
void TakeAllButTheLastAck(TSpTestPty& P) {
  AcceptHeader(P);
  ReadFrame(P, false);
  P.Write(kACK);
  if (P.ReadByte() == kEOT)
    P.Write(kACK);
  P.Write('C');
  ReadFrame(P, false);
}

const char* const kNoLastAck = "the receiver did not acknowledge the end of the batch";

const TEndCase kEndCases[] = {
    {.Name = "EveryFrameAcknowledged", .Receiver = [](TSpTestPty& P) { ReceiveOneFile(P, 1); }},
    {.Name = "EndOfBatchNotAcknowledgedEndsWithANote",
     .TimeoutMs = 500,
     .Lenient = true,
     .Receiver =
         [](TSpTestPty& P) {
           TakeAllButTheLastAck(P);
           P.Drain(1500);
         },
     .FailureText = kNoLastAck},
    {.Name = "LineLostInsteadOfTheLastAckEndsAtOnce",
     // Far longer than the run may take: the lost line ends the wait.
     .TimeoutMs = 60000,
     .Lenient = true,
     .Receiver =
         [](TSpTestPty& P) {
           TakeAllButTheLastAck(P);
           P.CloseMaster();
         },
     .FailureText = kNoLastAck},
    // The device's contract: its ACK of the end of the batch is the update's end.
    {.Name = "EndOfBatchNotAcknowledgedFailsByDefault",
     .TimeoutMs = 300,
     .MaxErrors = 3,
     .Receiver =
         [](TSpTestPty& P) {
           TakeAllButTheLastAck(P);
           P.Drain(1500);
         },
     .ExitCode = -9},
    // A doubled ACK of the block: the replies were out of step once, so the
    // silence at the end is no proof that the file arrived.
    {.Name = "EndOfBatchNotAcknowledgedAfterADoubledAckFails",
     .TimeoutMs = 500,
     .Lenient = true,
     .Receiver =
         [](TSpTestPty& P) {
           AcceptHeader(P);
           ReadFrame(P, false);
           P.Write(TBytes{kACK, kACK});
           if (P.ReadByte() == kEOT)
             P.Write(kACK);
           P.Write('C');
           ReadFrame(P, false);
           P.Drain(1500);
         },
     .ExitCode = -5,
     .FailureText = "the receiver did not acknowledge the end of the batch, and its replies came "
                    "out of step before: the last file may be incomplete"},
    {.Name = "EndOfBatchNakedIsSentAgain",
     .Receiver =
         [](TSpTestPty& P) {
           TakeAllButTheLastAck(P);
           P.Write(kNAK);
           ReadFrame(P, false);
           P.Write(kACK);
         }},
    {.Name = "DataBlockNotAcknowledgedFails",
     .TimeoutMs = 300,
     .MaxErrors = 3,
     .Receiver =
         [](TSpTestPty& P) {
           AcceptHeader(P);
           ReadFrame(P, false);
           P.Drain(1500);
         },
     .ExitCode = -9},
    {.Name = "HeaderNotAcknowledgedFails",
     .TimeoutMs = 300,
     .MaxErrors = 3,
     .Receiver =
         [](TSpTestPty& P) {
           P.Write('C');
           ReadFrame(P, false);
           P.Drain(1500);
         },
     .ExitCode = -9},
    {.Name = "CancelInsteadOfTheStartEndsAtOnce",
     .TimeoutMs = 60000,
     .Receiver =
         [](TSpTestPty& P) {
           P.Write(TBytes{kCAN, kCAN});
         },
     .ExitCode = -4},
    {.Name = "CancelInReplyToTheEotEndsAtOnce",
     .TimeoutMs = 60000,
     .Receiver =
         [](TSpTestPty& P) {
           AcceptHeader(P);
           ReadFrame(P, false);
           P.Write(kACK);
           if (P.ReadByte() == kEOT)
             P.Write(TBytes{kCAN, kCAN});
         },
     .ExitCode = -4},
};

class UploadEndTest : public UploadTest, public ::testing::WithParamInterface<TEndCase> {};
} // namespace

TEST_P(UploadEndTest, Exchange) {
  const TEndCase& Case = GetParam();
  AddFile("one.bin", PatternBytes(100, 19));
  Modem->SetTimeout(Case.TimeoutMs);
  Modem->SetMaxErrors(Case.MaxErrors);
  Modem->SetAcceptUnacknowledgedEnd(Case.Lenient);
  // Every case ends well within this unless it waits out a 60 s time-out.
  RunTransfer(Case.Receiver, 20000);
  EXPECT_EQ(ExitCode(), Case.ExitCode);
  EXPECT_EQ(Modem->FailureText(), Case.FailureText);
}

INSTANTIATE_TEST_SUITE_P(Ends, UploadEndTest, ::testing::ValuesIn(kEndCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(UploadTest, WithRecoveryErrorsCountPerBlock) {
  // One NAK for the header and one for each data block: three errors in the
  // run, never two in a row.
  for (const bool Recovery : {true, false}) {
    SCOPED_TRACE(Recovery ? "with recovery" : "without recovery");
    Events.clear();
    Modem->Files().Clear();
    AddFile("two.bin", PatternBytes(2048, 20));
    Modem->SetRecovery(Recovery);
    Modem->SetMaxErrors(3);
    RunTransfer([](TSpTestPty& P) {
      P.Write('C');
      ReadFrame(P, false);
      P.Write(kNAK);
      ReadFrame(P, false);
      P.Write(kACK);
      P.Write('C');
      for (int K = 0; K < 2; ++K) {
        ReadFrame(P, false);
        P.Write(kNAK);
        if (ReadFrame(P, false).size() != 1029)
          return; // the sender gave up (CAN CAN)
        P.Write(kACK);
      }
      AcceptEndOfBatch(P);
    });
    if (Recovery) {
      EXPECT_EQ(ExitCode(), 0);
      EXPECT_EQ(Errors(), (TPairs{{-15, 1}, {-15, 1}, {-15, 1}}));
    } else {
      EXPECT_EQ(ExitCode(), -9);
      EXPECT_EQ(Errors(), (TPairs{{-15, 1}, {-15, 2}}));
    }
  }
}

TEST_F(UploadTest, WithRecoveryAStrayReplyIsSkippedAndCounted) {
  AddFile("one.bin", PatternBytes(100, 21));
  Modem->SetRecovery(true);
  std::vector<TBytes> Frames;
  RunTransfer([&](TSpTestPty& P) {
    P.Write('C');
    Frames.push_back(ReadFrame(P, false));
    P.Write('C'); // repeated by a receiver that missed the header
    P.Write(kACK);
    P.Write('C');
    Frames.push_back(ReadFrame(P, false));
    P.Write(kACK);
    Frames.push_back(AcceptEndOfBatch(P));
  });
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_EQ(Errors(), (TPairs{{-16, 1}}));
  ASSERT_EQ(Frames.size(), 3u);
  EXPECT_EQ(Frames.back(), EndOfBatchFrame());
}

namespace {
// A 'C' where the sender waits for the ACK of the header or a data block.
struct TStartAsReplyCase {
  const char* Name;
  bool Recovery;
  int AnsweredBlock; // the block (0: the header) answered with Reply first
  TBytes Reply;      // 'C' alone, or 'C' and at once the ACK (it crossed the block)
  int32_t ExitCode;
  TPairs Errors;
  bool BlockAgain; // the sender sent that block again
};

void PrintTo(const TStartAsReplyCase& C, std::ostream* Os) {
  *Os << C.Name;
}

const TBytes kStartAlone{'C'};
const TBytes kStartThenAck{'C', kACK};

const TStartAsReplyCase kStartAsReplyCases[] = {
    // The receiver's ACK and 'C' after the header were lost; it asks again.
    {.Name = "HeaderIsSentAgainAfterItsAckWasLost",
     .Recovery = true,
     .AnsweredBlock = 0,
     .Reply = kStartAlone,
     .ExitCode = 0,
     .Errors = {{-15, 1}},
     .BlockAgain = true},
    // rb's answer to a damaged first block: it still waits for block 1.
    {.Name = "FirstBlockIsSentAgainWithRecovery",
     .Recovery = true,
     .AnsweredBlock = 1,
     .Reply = kStartAlone,
     .ExitCode = 0,
     .Errors = {{-15, 1}},
     .BlockAgain = true},
    // A start request repeated just before block 1 arrived: the ACK follows.
    {.Name = "StartThatCrossedTheFirstBlockIsSkipped",
     .Recovery = true,
     .AnsweredBlock = 1,
     .Reply = kStartThenAck,
     .ExitCode = 0,
     .Errors = {{-16, 1}},
     .BlockAgain = false},
    {.Name = "LaterBlockTakesItAsAStrayByteWithRecovery",
     .Recovery = true,
     .AnsweredBlock = 2,
     .Reply = kStartAlone,
     .ExitCode = 0,
     .Errors = {{-16, 1}},
     .BlockAgain = false},
    {.Name = "FirstBlockEndsTheStrictRunWithoutRecovery",
     .Recovery = false,
     .AnsweredBlock = 1,
     .Reply = kStartAlone,
     .ExitCode = -5,
     .Errors = {},
     .BlockAgain = false},
};

class UploadStartAsReplyTest : public UploadTest,
                               public ::testing::WithParamInterface<TStartAsReplyCase> {};
} // namespace

TEST_P(UploadStartAsReplyTest, Exchange) {
  const TStartAsReplyCase& Case = GetParam();
  AddFile("two.bin", PatternBytes(2048, 22));
  Modem->SetRecovery(Case.Recovery);
  TBytes Answered, Again;
  RunTransfer([&](TSpTestPty& P) {
    P.Write('C');
    for (int Block = 0; Block <= 2; ++Block) {
      const TBytes Frame = ReadFrame(P, false);
      bool Acknowledged = false;
      if (Block == Case.AnsweredBlock) {
        Answered = Frame;
        P.Write(Case.Reply);
        if (Case.ExitCode != 0)
          return;
        if (Case.BlockAgain)
          Again = ReadFrame(P, false);
        Acknowledged = Case.Reply.back() == kACK;
      }
      if (!Acknowledged)
        P.Write(kACK);
      if (Block == 0)
        P.Write('C'); // and now the data
    }
    AcceptEndOfBatch(P);
  });
  EXPECT_EQ(ExitCode(), Case.ExitCode);
  EXPECT_EQ(Errors(), Case.Errors);
  ASSERT_EQ(Answered.size(), Case.AnsweredBlock == 0 ? 133u : 1029u);
  if (Case.BlockAgain) {
    EXPECT_EQ(Again, Answered);
  } else {
    EXPECT_TRUE(Again.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Replies, UploadStartAsReplyTest, ::testing::ValuesIn(kStartAsReplyCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// A receiver that asked for the header with 'C' and then sends NAK for the data
// (rb, still waiting for block 1 after acknowledging a repeated header): with
// recovery the data still goes in CRC-16 blocks of 1024; without, the sender
// follows the NAK to the 8-bit sum.
TEST_F(UploadTest, WithRecoveryANakAfterACrcHeaderKeepsCrc) {
  for (const bool Recovery : {true, false}) {
    SCOPED_TRACE(Recovery ? "with recovery" : "without recovery");
    Events.clear();
    Modem->Files().Clear();
    AddFile("one.bin", PatternBytes(100, 23));
    Modem->SetRecovery(Recovery);
    TBytes Block;
    RunTransfer([&](TSpTestPty& P) {
      P.Write('C');
      ReadFrame(P, false);
      P.Write(kACK);
      P.Write(kNAK); // where the 'C' for the data belongs
      Block = ReadFrame(P, !Recovery);
      P.Write(kACK);
      AcceptEndOfBatch(P);
    });
    EXPECT_EQ(ExitCode(), 0);
    ASSERT_FALSE(Block.empty());
    EXPECT_EQ(Block[0], Recovery ? kSTX : kSOH);
    EXPECT_EQ(Block.size(), Recovery ? 1029u : 132u);
  }
}
