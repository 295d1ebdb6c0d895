// twr52update --demo as a user starts it (a child process on the offscreen
// platform) against twr52-devsim: the window presses its own buttons through the
// update, reports the status texts, closes, and says by its status how it ended.
#include "ToolTestSupport.h"
#include "TwSha256.h"

#include <algorithm>

namespace {

struct TDemoCase {
  const char* Name;
  std::vector<std::string> SimOptions;
  const char* ImageName;
  int Status;
  // A line the demo prints on standard output; the start of one on standard error
  // (the demo's refusals), "" for none.
  const char* OutLine;
  const char* ErrLine;
  bool ImageArrives;
};

void PrintTo(const TDemoCase& C, std::ostream* Os) {
  *Os << C.Name;
}

class TwWindowDemo : public TwToolTest, public ::testing::WithParamInterface<TDemoCase> {};

bool HasLine(const std::vector<TTwChildProcess::TLine>& Lines, const std::string& Text,
             bool Prefix = false) {
  return std::any_of(Lines.begin(), Lines.end(), [&](const TTwChildProcess::TLine& L) {
    return Prefix ? L.Text.rfind(Text, 0) == 0 : L.Text == Text;
  });
}

TEST_P(TwWindowDemo, DrivesTheWindowAndCloses) {
  const TDemoCase& C = GetParam();
  std::vector<std::string> Options = C.SimOptions;
  Options.push_back("--once");
  TSim& Sim = StartSim(Options);
  ASSERT_FALSE(Sim.Port.empty());
  const std::string Image = MakeImage(C.ImageName, 20000);

  auto Env = this->Env();
  Env["QT_QPA_PLATFORM"] = "offscreen";
  TTwChildProcess Demo({TWR52_UPDATE, "--demo", Sim.Port, Image}, Env);
  auto Status = Demo.WaitExit(60000);
  ASSERT_TRUE(Status.has_value()) << Transcript(Demo);
  EXPECT_EQ(*Status, C.Status) << Transcript(Demo) << Transcript(*Sim.Process);
  if (*C.OutLine) {
    EXPECT_TRUE(HasLine(Demo.OutLines(), std::string("twr52update --demo: ") + C.OutLine))
        << Transcript(Demo);
  }
  if (*C.ErrLine) {
    EXPECT_TRUE(HasLine(Demo.ErrLines(), std::string("twr52update --demo: ") + C.ErrLine, true))
        << Transcript(Demo);
  }
  // The window closed after the sequence's disconnect (or at once after a refusal).
  EXPECT_EQ(HasLine(Demo.OutLines(), "twr52update --demo: status: Wait"), *C.ErrLine == '\0')
      << Transcript(Demo);

  auto Got = Received(*Sim.Process, C.ImageArrives ? 5000 : 0);
  ASSERT_EQ(Got.has_value(), C.ImageArrives) << Transcript(*Sim.Process);
  if (Got) {
    const std::string Sent = ReadFileBytes(Image);
    EXPECT_EQ(Got->Sha256, TTwSha256::HexOf(Sent.data(), Sent.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TwWindowDemo,
                         ::testing::Values(TDemoCase{.Name = "Completes",
                                                     .SimOptions = {},
                                                     .ImageName = "firmware.bin",
                                                     .Status = 0,
                                                     .OutLine = "status: Download Completed",
                                                     .ErrLine = "",
                                                     .ImageArrives = true},
                                           TDemoCase{.Name = "DeviceCancels",
                                                     .SimOptions = {"--cancel-after", "2"},
                                                     .ImageName = "firmware.bin",
                                                     .Status = 1,
                                                     .OutLine = "status: Download Error (-4)",
                                                     .ErrLine = "",
                                                     .ImageArrives = false},
                                           TDemoCase{.Name = "NotABinFile",
                                                     .SimOptions = {},
                                                     .ImageName = "firmware.hex",
                                                     .Status = 1,
                                                     .OutLine = "",
                                                     .ErrLine = "File Open did not take ",
                                                     .ImageArrives = false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace

namespace {

// The rest of the window's command line, read before the toolkit needs a
// display: the help, the version and a wrong --demo are answered without one;
// unknown options are noted and passed over, never a refusal to start.
TEST_F(TwToolTest, WindowCommandLine) {
  struct {
    std::vector<std::string> Args;
    int Status;
    const char* FirstOut;
    const char* FirstErr;
  } const Cases[] = {
      {.Args = {"--help"}, .Status = 0, .FirstOut = "Usage: twr52update [FILE]", .FirstErr = ""},
      {.Args = {"--demo", "COM1"},
       .Status = 2,
       .FirstOut = "",
       .FirstErr = "twr52update: --demo needs a PORT and a FILE"},
      {.Args = {"firmware.bin", "--demo"},
       .Status = 2,
       .FirstOut = "",
       .FirstErr = "twr52update: --demo needs a PORT and a FILE"},
      {.Args = {"--frobnicate", "--version"},
       .Status = 0,
       .FirstOut = "twr52update (TwR52Update) ",
       .FirstErr = "twr52update: ignoring the unknown option \"--frobnicate\""},
  };
  for (const auto& C : Cases) {
    auto Env = this->Env();
    Env["DISPLAY"] = std::nullopt;
    Env["WAYLAND_DISPLAY"] = std::nullopt;
    Env["QT_QPA_PLATFORM"] = std::nullopt;
    std::vector<std::string> Argv = {TWR52_UPDATE};
    Argv.insert(Argv.end(), C.Args.begin(), C.Args.end());
    TTwChildProcess Child(Argv, Env);
    auto Status = Child.WaitExit(20000);
    ASSERT_TRUE(Status.has_value()) << Transcript(Child);
    EXPECT_EQ(*Status, C.Status) << Transcript(Child);
    if (*C.FirstOut) {
      ASSERT_FALSE(Child.OutLines().empty()) << Transcript(Child);
      EXPECT_EQ(Child.OutLines()[0].Text.rfind(C.FirstOut, 0), 0u) << Child.OutLines()[0].Text;
    }
    if (*C.FirstErr) {
      EXPECT_TRUE(HasLine(Child.ErrLines(), C.FirstErr)) << Transcript(Child);
    }
  }
}

} // namespace
