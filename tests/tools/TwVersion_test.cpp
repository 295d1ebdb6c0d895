// --version of every program: the program's name, the one project version, the
// commit of the build; answered at once, without a port, a display or a device.
#include "ToolTestSupport.h"
#include "TwVersion.h"

#include <filesystem>

namespace {

struct TProgramCase {
  const char* Name;
  const char* Path;   // "" when the program is not part of this build
  const char* Option; // an option of the program's that takes a value; "" for none
};

void PrintTo(const TProgramCase& C, std::ostream* Os) {
  *Os << C.Name;
}

class TwVersion : public TwToolTest, public ::testing::WithParamInterface<TProgramCase> {};

TEST_P(TwVersion, NamesProgramVersionAndCommit) {
  const TProgramCase& C = GetParam();
  if (!*C.Path) {
    GTEST_SKIP() << C.Name << " is not built (no Qt)";
  }
  // No display at all: the window must answer before it starts its toolkit.
  auto Env = this->Env();
  Env["DISPLAY"] = std::nullopt;
  Env["WAYLAND_DISPLAY"] = std::nullopt;
  Env["QT_QPA_PLATFORM"] = std::nullopt;
  // Other options of its own around it do not matter; "--version" (or "-V")
  // still wins over the rest.
  const std::string Option = C.Option;
  for (const std::vector<std::string>& Args : {std::vector<std::string>{"--version"},
                                               {"-V"},
                                               {Option, "COM99", "--version", "x.bin"},
                                               {Option + "=COM99", "-V"}}) {
    if (Option.empty() && Args.size() > 1) {
      continue; // the window takes no such options
    }
    if (std::string(C.Name) == "twr52update" && Args[0] == "-V") {
      continue; // the window's command line is its own
    }
    std::vector<std::string> Argv = {C.Path};
    Argv.insert(Argv.end(), Args.begin(), Args.end());
    TTwChildProcess Child(Argv, Env);
    auto Status = Child.WaitExit(10000);
    ASSERT_TRUE(Status.has_value()) << Transcript(Child);
    EXPECT_EQ(*Status, 0) << Transcript(Child);
    auto Lines = Child.OutLines();
    ASSERT_FALSE(Lines.empty()) << Transcript(Child);
    EXPECT_EQ(Lines[0].Text, std::string(C.Name) + " (TwR52Update) " + TWR52_PROJECT_VERSION);
    // This source folder is a git checkout: the build knows its commit.
    if (std::filesystem::exists(std::filesystem::path(TWR52_SOURCE_DIR) / ".git")) {
      ASSERT_EQ(Lines.size(), 2u) << Transcript(Child);
      EXPECT_EQ(Lines[1].Text.rfind("Built from commit ", 0), 0u) << Lines[1].Text;
    }
    std::string All;
    for (const auto& L : Lines) {
      All += L.Text + "\n";
    }
    EXPECT_EQ(All, VersionText(C.Name));
    EXPECT_TRUE(Child.ErrLines().empty()) << Transcript(Child);
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, TwVersion,
                         ::testing::Values(TProgramCase{"twr52flash", TWR52_FLASH, "--port"},
                                           TProgramCase{"twr52ymodem", TWR52_YMODEM, "--port"},
                                           TProgramCase{"twr52-devsim", TWR52_DEVSIM, "--out"},
                                           TProgramCase{"twr52update", TWR52_UPDATE, ""}),
                         [](const auto& Info) {
                           std::string Name = Info.param.Name;
                           std::erase(Name, '-');
                           return Name;
                         });

TEST(TwVersionText, CommitLine) {
  // The first line is what help2man reads for the manual pages: "NAME (PACKAGE) VERSION".
  const std::string First = std::string("twr52flash (TwR52Update) ") + TWR52_PROJECT_VERSION + "\n";
  struct {
    const char* Commit;
    std::string Text;
  } const Cases[] = {
      {.Commit = "", .Text = First},
      {.Commit = "ad5af0224d5d", .Text = First + "Built from commit ad5af0224d5d.\n"},
      {.Commit = "v1.1-3-gad5af0224d5d",
       .Text = First + "Built from commit v1.1-3-gad5af0224d5d.\n"},
      {.Commit = "ad5af0224d5d-dirty",
       .Text = First + "Built from commit ad5af0224d5d, with changes not yet committed.\n"},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(VersionText("twr52flash", C.Commit), C.Text) << C.Commit;
  }
}

TEST(TwVersionText, AsksForVersion) {
  struct {
    std::vector<std::string> Args;
    bool Asks;
  } const Cases[] = {
      {.Args = {}, .Asks = false},
      {.Args = {"--version"}, .Asks = true},
      {.Args = {"send", "--port", "COM1", "--version"}, .Asks = true},
      {.Args = {"--", "--version"}, .Asks = false}, // a file named "--version"
      {.Args = {"--versions"}, .Asks = false},
  };
  for (const auto& C : Cases) {
    EXPECT_EQ(AsksForVersion(C.Args), C.Asks) << ::testing::PrintToString(C.Args);
  }
}

} // namespace
