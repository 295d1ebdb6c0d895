// twr52flash as a production line uses it, against twr52-devsim: images refused
// before any port is touched, records of every board (--json, --log), quiet and
// verbose output.
#include "TestJson.h"
#include "TestTimeStamp.h"
#include "ToolTestSupport.h"
#include "TwFlasher.h"
#include "TwSha256.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::vector<std::string> Texts(const std::vector<TTwChildProcess::TLine>& Lines) {
  std::vector<std::string> Out;
  for (const auto& L : Lines) {
    Out.push_back(L.Text);
  }
  return Out;
}

std::vector<std::string> FileLines(const std::filesystem::path& Path) {
  std::ifstream In(Path);
  std::vector<std::string> Lines;
  for (std::string Line; std::getline(In, Line);) {
    Lines.push_back(Line);
  }
  return Lines;
}

std::vector<std::string> Split(const std::string& Line, char Separator) {
  std::vector<std::string> Fields;
  std::string Field;
  std::istringstream In(Line);
  while (std::getline(In, Field, Separator)) {
    Fields.push_back(Field);
  }
  return Fields;
}

// A bad image is refused with the path and the system's reason before the
// simulator hears anything.
TEST_F(TwToolTest, FlasherRefusesBadImagesBeforeAnyPort) {
  TSim& Sim = StartSim({"--once"});
  ASSERT_FALSE(Sim.Port.empty());
  const std::string Dir = (Folder / "folder.bin").string();
  std::filesystem::create_directory(Dir);
  const std::string Empty = MakeImage("empty.bin", 0);
  const std::string Locked = MakeImage("locked.bin", 100);
  ::chmod(Locked.c_str(), 0);
  const std::string Missing = (Folder / "missing.bin").string();
  // Root reads any file: the unreadable case runs as nobody, who may pass
  // through the test's folder.
  const bool Root = ::geteuid() == 0;
  ::chmod(Folder.c_str(), 0711);
  struct TCase {
    std::string Image;
    std::string Message;
    bool AsNobody = false;
  };
  const std::vector<TCase> Cases = {
      {.Image = Missing, .Message = "cannot read " + Missing + ": No such file or directory"},
      {.Image = Dir, .Message = "cannot read " + Dir + ": Is a directory"},
      {.Image = Empty, .Message = "cannot read " + Empty + ": the file is empty"},
      {.Image = Locked,
       .Message = "cannot read " + Locked + ": Permission denied",
       .AsNobody = Root},
  };
  for (const TCase& C : Cases) {
    std::vector<std::string> Argv;
    if (C.AsNobody) {
      Argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    Argv.insert(Argv.end(), {TWR52_FLASH, "--port", Sim.Port, C.Image});
    TTwChildProcess Flasher(Argv, Env());
    EXPECT_EQ(Flasher.WaitExit(10000), 2) << C.Message;
    EXPECT_EQ(Flasher.ErrText(), "twr52flash: " + C.Message + "\n");
    EXPECT_TRUE(Flasher.OutLines().empty());
  }
  auto NoPort = StartFlasher({MakeImage("a.bin", 10)});
  EXPECT_EQ(NoPort->WaitExit(5000), 2);
  EXPECT_NE(NoPort->ErrText().find("--port"), std::string::npos);
  // Nothing reached the port: the simulator heard no ping.
  Sim.Process->Signal(SIGTERM);
  ASSERT_TRUE(Sim.Process->WaitExit(5000).has_value());
  for (const auto& L : Sim.Process->OutLines()) {
    EXPECT_NE(L.Text, "ping") << Transcript(*Sim.Process);
  }
}

// A port this user may not open: the port's message, then the hint.
TEST_F(TwToolTest, FlasherHintsAtTheDialoutGroup) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to run the flasher as a user without access to the port";
  }
  TSim& Sim = StartSim({"--once"});
  ASSERT_FALSE(Sim.Device.empty());
  ::chmod(Folder.c_str(), 0711);
  TTwChildProcess Flasher({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                           TWR52_FLASH, "--port", Sim.Device, MakeImage("fw.bin", 100)},
                          Env());
  EXPECT_EQ(Flasher.WaitExit(10000), 3);
  EXPECT_EQ(Texts(Flasher.OutLines()),
            std::vector<std::string>{Sim.Device + ": Can't open specified device " + Sim.Device +
                                     " (Error 13, Permission denied)"})
      << Flasher.ErrText();
  EXPECT_TRUE(
      StatusLine(Flasher, Sim.Device, "add yourself to the dialout group, then log in again"))
      << Flasher.ErrText();
}

// Three boards, one of which cancels: a JSON record per board on standard output
// (instead of the result lines), the same records in the log; a second run
// appends to the log.
TEST_F(TwToolTest, FlasherRecordsEveryBoardAsJsonAndInItsLog) {
  TSim& A = StartSim({"--once"});
  TSim& B = StartSim({"--once", "--cancel-after", "1"});
  TSim& C = StartSim({"--once", "--nak-block", "2"});
  ASSERT_FALSE(A.Port.empty() || B.Port.empty() || C.Port.empty());
  const std::string Image = MakeImage("fw.bin", 20000);
  const std::string Sent = ReadFileBytes(Image);
  const std::string Sha = TTwSha256::HexOf(Sent.data(), Sent.size());
  const auto Log = Folder / "flash.log"; // new: it begins with the names of the columns

  auto Flasher = StartFlasher({"--json", "--log", Log.string(), "--port", A.Port, "--port", B.Port,
                               "--port", C.Port, Image});
  ASSERT_EQ(Flasher->WaitExit(30000), 1);
  const std::string Said = Flasher->ErrText() + Transcript(*Flasher);
  auto Out = Flasher->OutLines();
  ASSERT_EQ(Out.size(), 3u) << Said;
  struct TExpect {
    TSim* Sim;
    bool Ok;
    std::string Result;
    double Code;
    std::string Meaning;
    double Retried;
  };
  const std::vector<TExpect> Expected = {
      {.Sim = &A,
       .Ok = true,
       .Result = "Download Completed",
       .Code = 0,
       .Meaning = "success",
       .Retried = 0},
      {.Sim = &B,
       .Ok = false,
       .Result = "Download Error (-4)",
       .Code = -4,
       .Meaning = "cancelled by the peer",
       .Retried = 0},
      {.Sim = &C,
       .Ok = true,
       .Result = "Download Completed",
       .Code = 0,
       .Meaning = "success",
       .Retried = 1},
  };
  std::map<std::string, TTestJsonObject> ByPort;
  for (const auto& L : Out) {
    auto Object = ParseFlatJsonObject(L.Text);
    ASSERT_TRUE(Object.has_value()) << L.Text;
    ByPort[std::get<std::string>((*Object)["port"])] = *Object;
  }
  for (const TExpect& E : Expected) {
    ASSERT_EQ(ByPort.count(E.Sim->Port), 1u) << Said;
    TTestJsonObject& R = ByPort[E.Sim->Port];
    EXPECT_TRUE(IsIsoTimeStamp(std::get<std::string>(R["time"])));
    EXPECT_EQ(std::get<std::string>(R["device"]), E.Sim->Device);
    EXPECT_EQ(std::get<std::string>(R["image"]), std::filesystem::canonical(Image).string());
    EXPECT_EQ(std::get<double>(R["size"]), 20000);
    EXPECT_EQ(std::get<std::string>(R["sha256"]), Sha);
    EXPECT_EQ(std::get<bool>(R["ok"]), E.Ok);
    EXPECT_EQ(std::get<std::string>(R["result"]), E.Result);
    EXPECT_EQ(std::get<double>(R["code"]), E.Code);
    EXPECT_EQ(std::get<std::string>(R["meaning"]), E.Meaning);
    EXPECT_EQ(std::get<double>(R["retried"]), E.Retried) << E.Sim->Port;
    EXPECT_TRUE(std::get<bool>(R["replied"]));
    EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(R["hint"]));
    // The sequence alone takes about 8 s.
    EXPECT_GT(std::get<double>(R["duration_ms"]), 5000);
    EXPECT_LT(std::get<double>(R["duration_ms"]), 30000);
  }
  EXPECT_EQ(Flasher->ErrLines().back().Text,
            "2 of 3 boards updated; failed: " + B.Port + " (Download Error (-4))");

  // The log: the header, then a line per board with the same fields.
  auto Lines = FileLines(Log);
  ASSERT_EQ(Lines.size(), 4u);
  EXPECT_EQ(Lines[0], "TIME\tPORT\tDEVICE\tIMAGE\tSIZE\tSHA256\tRESULT\tCODE\tMEANING\t"
                      "DURATION_MS\tRETRIED\tHINT");
  for (size_t I = 1; I < Lines.size(); ++I) {
    auto F = Split(Lines[I], '\t');
    ASSERT_EQ(F.size(), 12u) << Lines[I];
    TTestJsonObject& R = ByPort[F[1]];
    EXPECT_EQ(F[0], std::get<std::string>(R["time"]));
    EXPECT_EQ(F[2], std::get<std::string>(R["device"]));
    EXPECT_EQ(F[3], std::filesystem::canonical(Image).string());
    EXPECT_EQ(F[4], "20000");
    EXPECT_EQ(F[5], Sha);
    EXPECT_EQ(F[6], std::get<std::string>(R["result"]));
    EXPECT_EQ(F[7], std::to_string(static_cast<int>(std::get<double>(R["code"]))));
    EXPECT_EQ(F[8], std::get<std::string>(R["meaning"]));
    EXPECT_EQ(F[9], std::to_string(static_cast<long long>(std::get<double>(R["duration_ms"]))));
    EXPECT_EQ(F[10], std::to_string(static_cast<int>(std::get<double>(R["retried"]))));
    EXPECT_EQ(F[11], "-");
  }

  // A second run, a board that is not there, the image named from its own folder
  // through a link: one more line, no second header, the image's real path.
  std::filesystem::create_symlink("fw.bin", Folder / "latest.bin");
  TTwChildProcess Again({"/bin/sh", "-c",
                         "cd \"$1\" && exec \"$0\" --log \"$2\" --port COM97 latest.bin",
                         TWR52_FLASH, Folder.string(), Log.string()},
                        Env());
  EXPECT_EQ(Again.WaitExit(10000), 3) << Transcript(Again);
  auto After = FileLines(Log);
  ASSERT_EQ(After.size(), 5u);
  EXPECT_TRUE(std::equal(Lines.begin(), Lines.end(), After.begin()));
  auto F = Split(After[4], '\t');
  ASSERT_EQ(F.size(), 12u) << After[4];
  EXPECT_EQ(F[1], "COM97");
  EXPECT_EQ(F[2], "-");
  EXPECT_EQ(F[3], std::filesystem::canonical(Image).string());
  EXPECT_EQ(F[6], "COM97 is not in the port list.");
  EXPECT_EQ(F[7], "-");
}

// -q: the result line alone; -v: every status text after a time stamp. Two
// processes on one image at once: each sends its own copy.
TEST_F(TwToolTest, FlasherQuietAndVerbose) {
  TSim& Quiet = StartSim({"--once"});
  TSim& Verbose = StartSim({"--once"});
  ASSERT_FALSE(Quiet.Port.empty() || Verbose.Port.empty());
  const std::string Image = MakeImage("fw.bin", 3000);
  auto Q = StartFlasher({"-q", "--port", Quiet.Port, Image});
  auto V = StartFlasher({"--verbose", "--port", Verbose.Port, Image});
  ASSERT_EQ(Q->WaitExit(30000), 0) << Q->ErrText();
  ASSERT_EQ(V->WaitExit(30000), 0) << V->ErrText();
  EXPECT_EQ(Texts(Q->OutLines()), std::vector<std::string>{Quiet.Port + ": Download Completed"});
  EXPECT_EQ(Q->ErrText(), "");
  EXPECT_EQ(Texts(V->OutLines()), std::vector<std::string>{Verbose.Port + ": Download Completed"});
  std::vector<std::string> Statuses;
  for (const auto& L : V->ErrLines()) {
    if (L.Text.find(Verbose.Port + ": ") != std::string::npos) {
      // "TIME PORT: TEXT"
      EXPECT_TRUE(IsIsoTimeStamp(L.Text.substr(0, L.Text.find(' '))) &&
                  L.Text.find(' ' + Verbose.Port + ": ") == L.Text.find(' '))
          << L.Text;
      Statuses.push_back(L.Text.substr(L.Text.find(' ') + 1));
    }
  }
  EXPECT_NE(std::find(Statuses.begin(), Statuses.end(), Verbose.Port + ": Download Start"),
            Statuses.end());
  EXPECT_NE(std::find(Statuses.begin(), Statuses.end(), Verbose.Port + ": Download Completed"),
            Statuses.end());
  auto Both = StartFlasher({"-q", "-v", "--port", Quiet.Port, Image});
  EXPECT_EQ(Both->WaitExit(5000), 2);
}

} // namespace

namespace {

std::string ReadAll(std::FILE* File) {
  std::rewind(File);
  std::string Text;
  char Buf[4096];
  for (size_t N; (N = std::fread(Buf, 1, sizeof Buf, File)) > 0;) {
    Text.append(Buf, N);
  }
  return Text;
}

// Results and status texts on one screen (both streams one terminal): the
// outcome shows once, as the result line.
TEST_F(TwToolTest, OneScreenShowsTheOutcomeOnce) {
  TSim& Sim = StartSim({"--once"});
  ASSERT_FALSE(Sim.Device.empty());
  TTwFlasherOptions Options;
  Options.Ports = {Sim.Device};
  Options.FilePath = MakeImage("fw.bin", 3000);
  TTwFlashImage Image;
  std::string Error;
  ASSERT_TRUE(LoadFlashImage(Options.FilePath, Image, Error)) << Error;
  std::FILE* Screen = std::tmpfile();
  ASSERT_NE(Screen, nullptr);
  TTwFlashDisplayOptions Shown;
  Shown.ResultsOnSameTerminal = true;
  TTwFlashDisplay Display(Screen, Screen, Shown);
  TSpEventLoop Loop;
  int Status = -1;
  {
    TTwFlasher Flasher(Options, Image, Display);
    Status = Flasher.Run(Loop);
  }
  const std::string Text = ReadAll(Screen);
  std::fclose(Screen);
  EXPECT_EQ(Status, 0) << Text;
  std::vector<std::string> Lines = Split(Text, '\n');
  EXPECT_EQ(std::count(Lines.begin(), Lines.end(), Sim.Device + ": Download Completed"), 1) << Text;
  EXPECT_EQ(std::count(Lines.begin(), Lines.end(), Sim.Device + ": Download Start"), 1) << Text;
  EXPECT_EQ(Lines.back(), "1 of 1 board updated") << Text;
}

} // namespace

namespace {

// A signal in the middle of a transfer: the board gets the cancel and its "X",
// the port its result line, the process the signal's own status. A second
// signal ends the process at once, before the "X".
struct TInterruptCase {
  const char* Name;
  int Signal;
  int Status;
  bool Twice;
};

void PrintTo(const TInterruptCase& C, std::ostream* Os) {
  *Os << C.Name;
}

class TwFlashInterrupt : public TwToolTest, public ::testing::WithParamInterface<TInterruptCase> {};

TEST_P(TwFlashInterrupt, CancelsAndResetsTheBoard) {
  const TInterruptCase& C = GetParam();
  // Each acknowledgement 300 ms late: twenty blocks take six seconds, and the
  // signal comes after the first quarter.
  TSim& Sim = StartSim({"--once", "--latency-ms", "300"});
  ASSERT_FALSE(Sim.Port.empty());
  auto Flasher = StartFlasher({"--port", Sim.Port, MakeImage("fw.bin", 20000)});
  ASSERT_TRUE(Flasher->WaitForErrLine(
      [&](const std::string& L) { return L.rfind(Sim.Port + ": 25% ", 0) == 0; }, 30000))
      << Flasher->ErrText();
  Flasher->Signal(C.Signal);
  if (C.Twice) {
    ASSERT_TRUE(Flasher->WaitForErrLine(
        [&](const std::string& L) { return L == Sim.Port + ": Cancelled"; }, 10000))
        << Flasher->ErrText();
    Flasher->Signal(C.Signal);
    EXPECT_EQ(Flasher->WaitExit(1500), C.Status) << Flasher->ErrText();
    // It did not wait for the "X", 2 s after the cancel.
    for (const auto& L : Sim.Process->OutLines()) {
      EXPECT_NE(L.Text, "reset") << Transcript(*Sim.Process);
    }
    return;
  }
  EXPECT_EQ(Flasher->WaitExit(15000), C.Status) << Flasher->ErrText();
  EXPECT_EQ(Texts(Flasher->OutLines()), std::vector<std::string>{Sim.Port + ": Interrupted"})
      << Flasher->ErrText();
  EXPECT_EQ(Flasher->ErrLines().back().Text,
            "0 of 1 board updated; failed: " + Sim.Port + " (Interrupted)");
  // The simulator saw the cancel, then the "X".
  auto SimStatus = Sim.Process->WaitExit(10000);
  ASSERT_TRUE(SimStatus.has_value()) << Transcript(*Sim.Process);
  auto Lines = Texts(Sim.Process->OutLines());
  auto Failed = std::find(Lines.begin(), Lines.end(), "failed -4 cancelled by the peer");
  auto Reset = std::find(Lines.begin(), Lines.end(), "reset");
  EXPECT_NE(Failed, Lines.end()) << Transcript(*Sim.Process);
  EXPECT_NE(Reset, Lines.end()) << Transcript(*Sim.Process);
  EXPECT_LT(Failed, Reset);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, TwFlashInterrupt,
    ::testing::Values(
        TInterruptCase{.Name = "Sigint", .Signal = SIGINT, .Status = 130, .Twice = false},
        TInterruptCase{.Name = "Sigterm", .Signal = SIGTERM, .Status = 143, .Twice = false},
        TInterruptCase{.Name = "Sighup", .Signal = SIGHUP, .Status = 129, .Twice = false},
        TInterruptCase{.Name = "SigintTwice", .Signal = SIGINT, .Status = 130, .Twice = true}),
    [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace

namespace {

// A signal during the pings: no "D" went out, so no "X" follows; the port closes
// at once.
TEST_F(TwToolTest, FlasherInterruptedBeforeTheLoaderClosesAtOnce) {
  TSim& Sim = StartSim({"--once"});
  ASSERT_FALSE(Sim.Port.empty());
  auto Flasher = StartFlasher({"--port", Sim.Port, MakeImage("fw.bin", 20000)});
  ASSERT_TRUE(Sim.Process->WaitForLine([](const std::string& L) { return L == "ping"; }, 20000))
      << Transcript(*Sim.Process);
  Flasher->Signal(SIGINT);
  EXPECT_EQ(Flasher->WaitExit(10000), 130) << Flasher->ErrText();
  EXPECT_EQ(Texts(Flasher->OutLines()), std::vector<std::string>{Sim.Port + ": Interrupted"});
  Sim.Process->Signal(SIGTERM);
  ASSERT_TRUE(Sim.Process->WaitExit(5000).has_value());
  for (const auto& L : Sim.Process->OutLines()) {
    EXPECT_TRUE(L.Text != "download" && L.Text != "reset") << Transcript(*Sim.Process);
  }
}

} // namespace
