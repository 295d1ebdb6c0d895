// Received names printed safely: the tools escape control characters and bytes
// that are not UTF-8 wherever they print a name (standard output, progress,
// simulator lines); the file on disk keeps the name it was sent with.
#include "SpToolText.h"
#include "ToolTestSupport.h"
#include "TwPty.h"
#include "TwScriptedLine.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

struct TTextCase {
  const char* Name;
  std::string Text;
  std::string Printed;
};

void PrintTo(const TTextCase& C, std::ostream* Os) {
  *Os << C.Name;
}

class SpPrintableTextTest : public ::testing::TestWithParam<TTextCase> {};

TEST_P(SpPrintableTextTest, EscapesWhatCouldSpoofTheOutput) {
  EXPECT_EQ(SpPrintableText(GetParam().Text), GetParam().Printed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpPrintableTextTest,
    ::testing::Values(
        TTextCase{.Name = "PlainKept", .Text = "fw-1.2_a b.bin", .Printed = "fw-1.2_a b.bin"},
        TTextCase{.Name = "NewlineAndEscape",
                  .Text = "a\nb\x1b[31mRED.txt",
                  .Printed = "a\\nb\\x1b[31mRED.txt"},
        TTextCase{.Name = "OtherControls",
                  .Text = std::string("\r\t\x7f\x01", 4) + std::string(1, '\0'),
                  .Printed = "\\r\\t\\x7f\\x01\\x00"},
        TTextCase{.Name = "BackslashDoubled", .Text = "a\\nb", .Printed = "a\\\\nb"},
        TTextCase{.Name = "Utf8Kept",
                  .Text = "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80",
                  .Printed = "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80"},
        TTextCase{.Name = "InvalidBytes",
                  .Text = "a\xff\x80z\xe2\x82",
                  .Printed = "a\\xff\\x80z\\xe2\\x82"},
        TTextCase{.Name = "OverlongAndSurrogate",
                  .Text = "\xc0\xaf\xed\xa0\x80",
                  .Printed = "\\xc0\\xaf\\xed\\xa0\\x80"},
        TTextCase{.Name = "C1Control",
                  .Text = "x\xc2\x9b"
                          "31m",
                  .Printed = "x\\xc2\\x9b31m"},
        TTextCase{.Name = "BidiOverride",
                  .Text = "invoice\xe2\x80\xaetxt.exe",
                  .Printed = "invoice\\u202Etxt.exe"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

const std::string KNastyName = "a\nb\x1b[31mRED.txt";
const std::string KPrintedName = "a\\nb\\x1b[31mRED.txt";

bool HasRawControl(const std::vector<TTwChildProcess::TLine>& Lines) {
  for (const auto& L : Lines) {
    for (char C : L.Text) {
      if (C == '\x1b') {
        return true;
      }
    }
  }
  return false;
}

// twr52ymodem receive: the path on standard output and the progress on standard
// error show the name escaped; the file has the name the sender gave.
TEST_F(TwToolTest, YModemReceivePrintsANastyNameEscaped) {
  TTwPty Peer;
  TTwChildProcess Tool({TWR52_YMODEM, "receive", "--port", Peer.SlavePath(), "--dir", Folder});
  const std::string Data = "hello, device";
  ASSERT_EQ(ScriptSendOneFile(Peer.MasterFd(), KNastyName, Data), "") << Transcript(Tool);
  ASSERT_EQ(Tool.WaitExit(20000), 0) << Transcript(Tool);

  EXPECT_EQ(ReadFileBytes(Folder / KNastyName), Data);
  const std::string Printed = (Folder / KPrintedName).string();
  EXPECT_TRUE(Tool.WaitForLine([&](const std::string& L) { return L == Printed; }, 0))
      << Transcript(Tool);
  EXPECT_TRUE(Tool.WaitForErrLine(
      [&](const std::string& L) { return L.find("receiving " + Printed) != std::string::npos; }, 0))
      << Transcript(Tool);
  EXPECT_FALSE(HasRawControl(Tool.OutLines()));
  EXPECT_FALSE(HasRawControl(Tool.ErrLines()));
  // A raw newline would have split the name over two lines.
  EXPECT_FALSE(Tool.WaitForLine([](const std::string& L) { return L.rfind("b", 0) == 0; }, 0));
}

// The simulator's "file" and "received" lines carry the name escaped.
TEST_F(TwToolTest, SimulatorPrintsANastyNameEscaped) {
  TSim& Sim = StartSim({"--once"});
  ASSERT_FALSE(Sim.Port.empty());
  const int Line = open(Sim.Device.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(Line, 0);
  ASSERT_TRUE(WriteAll(Line, "D"));
  ASSERT_TRUE(Sim.Process->WaitForPrefix("download", 5000));
  const std::string Data(300, 'z');
  EXPECT_EQ(ScriptSendOneFile(Line, KNastyName, Data), "") << Transcript(*Sim.Process);
  // The reset at once: what follows the batch goes to the command reader.
  ASSERT_TRUE(WriteAll(Line, "X"));
  EXPECT_EQ(Sim.Process->WaitExit(10000), 0) << Transcript(*Sim.Process);
  close(Line);

  const std::string Printed = (Sim.OutDir / KPrintedName).string();
  EXPECT_TRUE(
      Sim.Process->WaitForLine([&](const std::string& L) { return L == "file 300 " + Printed; }, 0))
      << Transcript(*Sim.Process);
  const auto R = Received(*Sim.Process, 0);
  ASSERT_TRUE(R) << Transcript(*Sim.Process);
  EXPECT_EQ(R->Path, Printed);
  EXPECT_FALSE(HasRawControl(Sim.Process->OutLines()));
  EXPECT_EQ(ReadFileBytes(Sim.OutDir / KNastyName), Data);
}

} // namespace
