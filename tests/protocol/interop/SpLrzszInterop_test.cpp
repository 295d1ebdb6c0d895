// The engine and the twr52ymodem tool against lrzsz's rb and sb.
#include "ChildProcess.h"
#include "EngineFixture.h"
#include "LrzszPeer.h"
#include "SpComPortMap.h"
#include "TestTimeStamp.h"

#include <atomic>
#include <cctype>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
struct TFileSpec {
  std::string Name;
  size_t Size;
};
// An empty file, one with a short last block, and one of a few MB.
const std::vector<TFileSpec> kBatch = {{"empty.bin", 0}, {"mid.bin", 3000}, {"big.bin", 3 << 20}};

class LrzszTest : public TEngineTest {
protected:
  void SetUp() override {
    TEngineTest::SetUp();
    Src = Dir + "/src";
    Rx = Dir + "/rx";
    ::mkdir(Src.c_str(), 0700);
    ::mkdir(Rx.c_str(), 0700);
    Modem->SetTimeout(5000);
  }
  std::vector<std::string> MakeBatch() {
    std::vector<std::string> Paths;
    uint32_t Seed = 100;
    for (const auto& F : kBatch) {
      Paths.push_back(Src + "/" + F.Name);
      WriteFile(Paths.back(), PatternBytes(F.Size, Seed++));
    }
    return Paths;
  }
  void ExpectSameFiles(const std::string& Folder) {
    for (const auto& F : kBatch) {
      ASSERT_TRUE(PathExists(Folder + "/" + F.Name)) << F.Name;
      EXPECT_EQ(ReadFile(Folder + "/" + F.Name), ReadFile(Src + "/" + F.Name)) << F.Name;
    }
  }
  std::string Src, Rx;
};
} // namespace

TEST_F(LrzszTest, OurUploadIsReceivedByRbByteForByte) {
  for (const auto& P : MakeBatch())
    Modem->Files().Add(P);
  Modem->Execute();
  TLrzszPeer Rb(Peer->MasterFd(), {TWR52_RB}, Rx, Dir + "/rb.log");
  ASSERT_TRUE(WaitForEnd(60000));
  EXPECT_EQ(Rb.Wait(10000), 0);
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_TRUE(Errors().empty());
  ExpectSameFiles(Rx);
}

// One bit of the first data block flipped on the way to rb: rb answers with 'C'
// again, not NAK (it still waits for block 1). The recovering sender sends the
// block again; without recovery the strict sender takes the 'C' as a protocol
// error, which shows what rb said.
TEST_F(LrzszTest, RbAsksWithCForADamagedFirstBlock) {
  const TBytes Content = PatternBytes(5000, 30);
  WriteFile(Src + "/first.bin", Content);
  constexpr size_t kDamaged = 133 + 3 + 100; // a data byte of block 1, after the header
  for (const bool Recovery : {true, false}) {
    SCOPED_TRACE(Recovery ? "with recovery" : "without recovery");
    Events.clear();
    RemoveTree(Rx);
    ::mkdir(Rx.c_str(), 0700);
    Modem->Files().Clear();
    Modem->Files().Add(Src + "/first.bin");
    Modem->SetRecovery(Recovery);
    Modem->Execute();
    size_t Seen = 0;
    TLrzszPeer Rb(Peer->MasterFd(), {TWR52_RB}, Rx, Dir + "/rb.log",
                  [Seen](std::string& Bytes) mutable {
                    if (Seen <= kDamaged && kDamaged < Seen + Bytes.size())
                      Bytes[kDamaged - Seen] ^= 0x10;
                    Seen += Bytes.size();
                  });
    ASSERT_TRUE(WaitForEnd(60000));
    if (Recovery) {
      EXPECT_EQ(ExitCode(), 0);
      EXPECT_EQ(Errors(), (std::vector<std::pair<int32_t, int32_t>>{{-15, 1}}));
      EXPECT_EQ(Rb.Wait(10000), 0);
      EXPECT_EQ(ReadFile(Rx + "/first.bin"), Content);
    } else {
      EXPECT_EQ(ExitCode(), -5);
    }
  }
}

// rb's ACK of the header lost on the way: rb then asks with 'C', gets the header
// again, acknowledges it and waits for block 1, asking with NAK after its own
// time-out. The recovering sender sends the header again and then block 1 in
// CRC-16, as rb asked for the header.
TEST_F(LrzszTest, RbsLostAckOfTheHeader) {
  const TBytes Content = PatternBytes(5000, 31);
  WriteFile(Src + "/second.bin", Content);
  Modem->Files().Add(Src + "/second.bin");
  Modem->SetRecovery(true);
  Modem->Execute();
  std::atomic<bool> Dropped{false}; // set on the relay's thread
  TLrzszPeer Rb(Peer->MasterFd(), {TWR52_RB}, Rx, Dir + "/rb.log", {},
                [&Dropped](std::string& Bytes) {
                  if (const auto At = Bytes.find('\x06'); !Dropped && At != std::string::npos) {
                    Bytes.erase(At, 1);
                    Dropped = true;
                  }
                });
  ASSERT_TRUE(WaitForEnd(90000));
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_EQ(Rb.Wait(10000), 0);
  EXPECT_EQ(ReadFile(Rx + "/second.bin"), Content);
  EXPECT_TRUE(Dropped);
}

class SbIntoOursTest : public LrzszTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SbIntoOursTest, BatchFromSbIsReceivedByteForByte) {
  const bool OneK = GetParam();
  Modem->SetMode(tmDownload);
  Modem->SetTargetFolder(Rx);
  std::vector<std::string> Argv = {TWR52_SB};
  if (OneK)
    Argv.push_back("-k");
  const std::vector<std::string> Paths = MakeBatch();
  Argv.insert(Argv.end(), Paths.begin(), Paths.end());
  Modem->Execute();
  TLrzszPeer Sb(Peer->MasterFd(), Argv, Src, Dir + "/sb.log");
  ASSERT_TRUE(WaitForEnd(60000));
  EXPECT_EQ(Sb.Wait(10000), 0);
  EXPECT_EQ(ExitCode(), 0);
  ExpectSameFiles(Rx);
  std::vector<std::string> Expected;
  for (const auto& F : kBatch)
    Expected.push_back(Rx + "/" + F.Name);
  EXPECT_EQ(Modem->Files().Items(), Expected);
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, SbIntoOursTest, ::testing::Values(false, true),
                         [](const auto& Info) { return Info.param ? "OneK" : "Blocks128"; });

// ---------------------------------------------------------------------------
// The tool, as a user runs it: a pty, the tool on one end, lrzsz on the other.

namespace {
class YModemToolTest : public ::testing::Test {
protected:
  void SetUp() override {
    Peer = std::make_unique<TSpTestPty>();
    Dir = MakeTempDir();
    Src = Dir + "/src";
    Rx = Dir + "/rx";
    ::mkdir(Src.c_str(), 0700);
    ::mkdir(Rx.c_str(), 0700);
  }
  void TearDown() override {
    Peer.reset();
    RemoveTree(Dir);
  }
  std::unique_ptr<TSpTestPty> Peer;
  std::string Dir, Src, Rx;
};
} // namespace

TEST_F(YModemToolTest, SendToRb) {
  const TBytes A = PatternBytes(200000, 1), B = PatternBytes(5, 2);
  WriteFile(Src + "/a.bin", A);
  WriteFile(Src + "/b.txt", B);
  TChildProcess Tool({TWR52_YMODEM_TOOL, "send", "--port", Peer->SlavePath(), "--timeout-ms",
                      "5000", Src + "/a.bin", Src + "/b.txt"});
  ASSERT_TRUE(Tool.WaitForError("waiting for the receiver", 10000)) << Tool.Error();
  TLrzszPeer Rb(Peer->MasterFd(), {TWR52_RB}, Rx, Dir + "/rb.log");
  EXPECT_EQ(Tool.Wait(60000), 0) << Tool.Error();
  EXPECT_EQ(Rb.Wait(10000), 0);
  EXPECT_EQ(LastLine(Tool.Error()), "exit code 0 (success)");
  EXPECT_NE(Tool.Error().find("sending " + Src + "/a.bin"), std::string::npos) << Tool.Error();
  EXPECT_EQ(ReadFile(Rx + "/a.bin"), A);
  EXPECT_EQ(ReadFile(Rx + "/b.txt"), B);
}

// -q: the exit code line alone; -v: a time stamp before every line.
TEST_F(YModemToolTest, QuietAndVerbose) {
  WriteFile(Src + "/q.bin", PatternBytes(3000, 8));
  for (const char* Flag : {"-q", "-v"}) {
    TChildProcess Tool(
        {TWR52_YMODEM_TOOL, "send", Flag, "--port", Peer->SlavePath(), Src + "/q.bin"});
    TLrzszPeer Rb(Peer->MasterFd(), {TWR52_RB}, Rx, Dir + "/rb.log");
    EXPECT_EQ(Tool.Wait(60000), 0) << Tool.Error();
    EXPECT_EQ(Rb.Wait(10000), 0);
    ::unlink((Rx + "/q.bin").c_str());
    if (std::string(Flag) == "-q") {
      EXPECT_EQ(Tool.Error(), "exit code 0 (success)\n");
      continue;
    }
    std::istringstream Lines(Tool.Error());
    int Count = 0;
    for (std::string Line; std::getline(Lines, Line); ++Count)
      EXPECT_TRUE(IsIsoTimeStamp(Line.substr(0, Line.find(' '))) && Line.size() > 25) << Line;
    EXPECT_GE(Count, 3) << Tool.Error(); // waiting, sending, the exit code
    EXPECT_NE(Tool.Error().find("Z exit code 0 (success)\n"), std::string::npos) << Tool.Error();
  }
}

TEST_F(YModemToolTest, ReceiveFromSb) {
  const TBytes A = PatternBytes(100000, 3);
  WriteFile(Src + "/fw.bin", A);
  WriteFile(Rx + "/fw.bin", {'o', 'l', 'd'});
  TChildProcess Tool({TWR52_YMODEM_TOOL, "receive", "--port", Peer->SlavePath(), "--dir", Rx});
  ASSERT_TRUE(Tool.WaitForError("asking the sender", 10000)) << Tool.Error();
  TLrzszPeer Sb(Peer->MasterFd(), {TWR52_SB, "-k", Src + "/fw.bin"}, Src, Dir + "/sb.log");
  EXPECT_EQ(Tool.Wait(60000), 0) << Tool.Error();
  EXPECT_EQ(Sb.Wait(10000), 0);
  EXPECT_EQ(LastLine(Tool.Error()), "exit code 0 (success)");
  EXPECT_EQ(Tool.Output(), Rx + "/fw-1.bin\n");
  EXPECT_EQ(ReadFile(Rx + "/fw-1.bin"), A);
  EXPECT_EQ(ReadFile(Rx + "/fw.bin"), (TBytes{'o', 'l', 'd'}));
}

TEST_F(YModemToolTest, ReceiveStreamedFromSb) {
  // Far more than the engine's FIFO: only the line's back-pressure keeps a
  // streaming sender from overrunning it.
  const TBytes A = PatternBytes(300 * 1024, 7);
  WriteFile(Src + "/g.bin", A);
  TChildProcess Tool(
      {TWR52_YMODEM_TOOL, "receive", "--port", Peer->SlavePath(), "--dir", Rx, "--ymodem-g"});
  ASSERT_TRUE(Tool.WaitForError("asking the sender", 10000)) << Tool.Error();
  TLrzszPeer Sb(Peer->MasterFd(), {TWR52_SB, "-k", Src + "/g.bin"}, Src, Dir + "/sb.log");
  EXPECT_EQ(Tool.Wait(60000), 0) << Tool.Error();
  EXPECT_EQ(Sb.Wait(10000), 0);
  EXPECT_EQ(LastLine(Tool.Error()), "exit code 0 (success)");
  EXPECT_EQ(ReadFile(Rx + "/g.bin"), A);
}

TEST_F(YModemToolTest, TwoSendersReadOneFileAtOnce) {
  const TBytes A = PatternBytes(3000, 8);
  const std::string Image = Src + "/fw.bin";
  WriteFile(Image, A);
  // The first sender stops after its first data block: the file is open now.
  TChildProcess First(
      {TWR52_YMODEM_TOOL, "send", "--port", Peer->SlavePath(), "--timeout-ms", "30000", Image});
  ASSERT_TRUE(First.WaitForError("waiting for the receiver", 10000)) << First.Error();
  AcceptHeader(*Peer);
  ASSERT_EQ(ReadFrame(*Peer, false).size(), 1029u);

  // A writer is still refused.
  const int Writer = ::open(Image.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(Writer, 0);
  EXPECT_NE(::flock(Writer, LOCK_EX | LOCK_NB), 0);
  ::close(Writer);

  // A second station sends the same image meanwhile.
  TSpTestPty Other;
  const std::string OtherRx = Dir + "/rx2";
  ::mkdir(OtherRx.c_str(), 0700);
  TChildProcess Second(
      {TWR52_YMODEM_TOOL, "send", "--port", Other.SlavePath(), "--timeout-ms", "30000", Image});
  ASSERT_TRUE(Second.WaitForError("waiting for the receiver", 10000)) << Second.Error();
  TLrzszPeer Rb(Other.MasterFd(), {TWR52_RB}, OtherRx, Dir + "/rb.log");
  EXPECT_EQ(Second.Wait(60000), 0) << Second.Error();
  EXPECT_EQ(Rb.Wait(10000), 0);
  EXPECT_EQ(ReadFile(OtherRx + "/fw.bin"), A);

  // And the first one finishes.
  Peer->Write(0x06);
  for (int K = 2; K <= 3; ++K) {
    ReadFrame(*Peer, false);
    Peer->Write(0x06);
  }
  AcceptEndOfBatch(*Peer);
  EXPECT_EQ(First.Wait(30000), 0) << First.Error();
}

TEST_F(YModemToolTest, ComPortNameFromThePortList) {
  // A private port map: the pty pinned as a COMn link in a folder of this test.
  const std::string Config = Dir + "/config";
  ::mkdir(Config.c_str(), 0700);
  ::setenv("XDG_CONFIG_HOME", Config.c_str(), 1);
  const int Number = RegisterComPortLink(Peer->SlavePath());
  const TBytes A = PatternBytes(3000, 5);
  WriteFile(Src + "/c.bin", A);
  TChildProcess Tool(
      {TWR52_YMODEM_TOOL, "receive", "--port", "COM" + std::to_string(Number), "--dir", Rx});
  ASSERT_TRUE(Tool.WaitForError("asking the sender", 10000)) << Tool.Error();
  TLrzszPeer Sb(Peer->MasterFd(), {TWR52_SB, Src + "/c.bin"}, Src, Dir + "/sb.log");
  EXPECT_EQ(Tool.Wait(60000), 0) << Tool.Error();
  EXPECT_EQ(Sb.Wait(10000), 0);
  UnregisterComPortLink(Number);
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(ReadFile(Rx + "/c.bin"), A);

  TChildProcess Unknown({TWR52_YMODEM_TOOL, "receive", "--port", "COM250"});
  EXPECT_EQ(Unknown.Wait(10000), 3);
  EXPECT_NE(Unknown.Error().find("COM250 is not in the port list"), std::string::npos)
      << Unknown.Error();
}

TEST_F(YModemToolTest, ReceiveIntoAFolderNotYetThere) {
  const TBytes A = PatternBytes(5000, 7);
  WriteFile(Src + "/fw.bin", A);
  const std::string Into = Dir + "/new/sub";
  TChildProcess Tool({TWR52_YMODEM_TOOL, "receive", "--port", Peer->SlavePath(), "--dir", Into});
  ASSERT_TRUE(Tool.WaitForError("asking the sender", 10000)) << Tool.Error();
  TLrzszPeer Sb(Peer->MasterFd(), {TWR52_SB, "-k", Src + "/fw.bin"}, Src, Dir + "/sb.log");
  EXPECT_EQ(Tool.Wait(60000), 0) << Tool.Error();
  EXPECT_EQ(Sb.Wait(10000), 0);
  EXPECT_NE(Tool.Error().find("created the folder " + Into + "\n"), std::string::npos)
      << Tool.Error();
  EXPECT_EQ(Tool.Output(), Into + "/fw.bin\n");
  EXPECT_EQ(ReadFile(Into + "/fw.bin"), A);
}

// Files and folders are checked before the port is opened: the line stays quiet
// and the message names the path and the system's reason.
TEST_F(YModemToolTest, RefusesFilesAndFoldersBeforeThePort) {
  WriteFile(Dir + "/plain", {'x'});
  struct TCase {
    std::vector<std::string> Args;
    std::string Message;
  };
  const std::vector<TCase> Cases = {
      {.Args = {"send", Src + "/missing.bin"},
       .Message = "twr52ymodem: cannot read " + Src + "/missing.bin: No such file or directory"},
      {.Args = {"send", Src}, .Message = "twr52ymodem: cannot read " + Src + ": Is a directory"},
      {.Args = {"receive", "--dir", Dir + "/plain"},
       .Message = "twr52ymodem: cannot use " + Dir + "/plain: Not a directory"},
      {.Args = {"receive", "--dir", Dir + "/plain/sub"},
       .Message = "twr52ymodem: cannot use " + Dir + "/plain/sub: Not a directory"},
      // sysfs takes no new files, not even from root.
      {.Args = {"receive", "--dir", "/sys"},
       .Message = "twr52ymodem: cannot write into /sys: Permission denied"},
  };
  for (const TCase& C : Cases) {
    std::vector<std::string> Argv = {TWR52_YMODEM_TOOL, C.Args[0], "--port", Peer->SlavePath()};
    Argv.insert(Argv.end(), C.Args.begin() + 1, C.Args.end());
    TChildProcess Tool(Argv);
    EXPECT_EQ(Tool.Wait(10000), 2) << C.Message;
    EXPECT_EQ(Tool.Error(), C.Message + "\n");
    EXPECT_EQ(Peer->Drain(), TBytes{}) << C.Message;
  }
}

TEST_F(YModemToolTest, PortErrorIsNamedBeforeTheExitCode) {
  WriteFile(Src + "/big.bin", PatternBytes(2 << 20, 6));
  TChildProcess Tool({TWR52_YMODEM_TOOL, "send", "--port", Peer->SlavePath(), Src + "/big.bin"});
  ASSERT_TRUE(Tool.WaitForError("waiting for the receiver", 10000)) << Tool.Error();
  // Streaming asked for, then nothing read: the line fills up.
  Peer->Write('G');
  ReadFrame(*Peer, false);
  Peer->Write('G');
  EXPECT_EQ(Tool.Wait(30000), 1) << Tool.Error();
  EXPECT_NE(Tool.Error().find("Output buffer is full. Please check comm status.\n"
                              "exit code -5 (protocol failure)\n"),
            std::string::npos)
      << Tool.Error();
}

TEST_F(YModemToolTest, InterruptCancelsTheTransfer) {
  WriteFile(Src + "/a.bin", PatternBytes(100, 4));
  TChildProcess Tool({TWR52_YMODEM_TOOL, "send", "--port", Peer->SlavePath(), Src + "/a.bin"});
  ASSERT_TRUE(Tool.WaitForError("waiting for the receiver", 10000)) << Tool.Error();
  Tool.Signal(SIGINT);
  // 128 + SIGINT, as a shell reports a program that Ctrl-C ended.
  EXPECT_EQ(Tool.Wait(10000), 128 + SIGINT) << Tool.Error();
  EXPECT_EQ(LastLine(Tool.Error()), "exit code -3 (transfer cancelled)");
  EXPECT_EQ(Peer->Drain(), (TBytes{0x18, 0x18}));
}

TEST_F(YModemToolTest, UsageErrorsAndHelp) {
  TChildProcess Help({TWR52_YMODEM_TOOL, "--help"});
  EXPECT_EQ(Help.Wait(10000), 0);
  EXPECT_EQ(Help.Output().rfind("Usage: twr52ymodem send --port PORT", 0), 0u) << Help.Output();

  TChildProcess NoPort({TWR52_YMODEM_TOOL, "send", Src + "/x.bin"});
  EXPECT_EQ(NoPort.Wait(10000), 2);
  EXPECT_NE(NoPort.Error().find("--port is missing"), std::string::npos);

  TChildProcess BadNumber(
      {TWR52_YMODEM_TOOL, "receive", "--port", Peer->SlavePath(), "--max-errors", "ten"});
  EXPECT_EQ(BadNumber.Wait(10000), 2);
  EXPECT_EQ(BadNumber.Error(), "twr52ymodem: --max-errors needs a whole number, not \"ten\"\n"
                               "Try 'twr52ymodem --help'.\n");
  TChildProcess TooBig(
      {TWR52_YMODEM_TOOL, "receive", "--port", Peer->SlavePath(), "--timeout-ms", "2147483648"});
  EXPECT_EQ(TooBig.Wait(10000), 2);
  EXPECT_EQ(TooBig.Error(), "twr52ymodem: --timeout-ms 2147483648 is out of range (-2147483648 "
                            "to 2147483647)\nTry 'twr52ymodem --help'.\n");

  // A port that cannot be opened: the same status as twr52flash's, and a hint
  // after the port's own message when there is one.
  TChildProcess NoDevice({TWR52_YMODEM_TOOL, "receive", "--port", Dir + "/no-such-device"});
  EXPECT_EQ(NoDevice.Wait(10000), 3);
  EXPECT_NE(NoDevice.Error().find("no-such-device"), std::string::npos) << NoDevice.Error();
  TChildProcess NotSerial({TWR52_YMODEM_TOOL, "receive", "--port", "/dev/null", "--dir", Rx});
  EXPECT_EQ(NotSerial.Wait(10000), 3);
  EXPECT_EQ(LastLine(NotSerial.Error()), "twr52ymodem: /dev/null: not a serial port")
      << NotSerial.Error();
}

// Killed in the middle of a file, the receiver leaves it under its ".part"
// name alone: nothing that looks like a whole file.
TEST_F(YModemToolTest, KilledMidFileLeavesOnlyThePartFile) {
  TChildProcess Tool({TWR52_YMODEM_TOOL, "receive", "--port", Peer->SlavePath(), "--dir", Rx});
  ASSERT_TRUE(Tool.WaitForError("asking the sender", 10000)) << Tool.Error();
  ASSERT_TRUE(SendHeader(*Peer, HeaderData("fw.bin", "4096")));
  SendFrame(*Peer, 1, PatternBytes(1024, 9), 1024);
  ASSERT_TRUE(Expect(*Peer, kACK, "block 1 ACK"));
  Tool.Signal(SIGKILL);
  Tool.Wait(10000);
  std::vector<std::string> Names;
  for (const auto& Entry : std::filesystem::directory_iterator(Rx))
    Names.push_back(Entry.path().filename().string());
  EXPECT_EQ(Names, std::vector<std::string>{"fw.bin.part"});
  EXPECT_EQ(ReadFile(Rx + "/fw.bin.part"), PatternBytes(1024, 9));
}
