// twr52ymodem's standard error on a real terminal (a pseudo-terminal) and on
// one that takes no control sequences: the bar is redrawn in place only where
// TERM says the terminal can, and Ctrl-C leaves no bar standing on the screen.
#include "ToolTestSupport.h"
#include "TwPty.h"
#include "TwScriptedLine.h"

#include <csignal>
#include <regex>
#include <unistd.h>

namespace {

// What a terminal shows after Text: carriage return, line feed, erase to the
// end of the line and cursor up, the sequences the tools draw with.
std::vector<std::string> Screen(const std::string& Text) {
  std::vector<std::string> Lines(1);
  size_t Row = 0, Col = 0;
  for (size_t I = 0; I < Text.size(); ++I) {
    const char C = Text[I];
    if (C == '\r') {
      Col = 0;
    } else if (C == '\n') {
      if (++Row == Lines.size())
        Lines.emplace_back();
      Col = 0;
    } else if (Text.compare(I, 3, "\033[K") == 0) {
      Lines[Row].resize(std::min(Col, Lines[Row].size()));
      I += 2;
    } else if (Text.compare(I, 3, "\033[A") == 0) {
      Row = Row > 0 ? Row - 1 : 0;
      I += 2;
    } else {
      std::string& L = Lines[Row];
      if (L.size() <= Col)
        L.resize(Col + 1, ' ');
      L[Col++] = C;
    }
  }
  return Lines;
}

struct TTerminalCase {
  const char* Name;
  std::optional<std::string> Term; // nullopt: no TERM at all
  bool Redraws;
};

void PrintTo(const TTerminalCase& C, std::ostream* Os) {
  *Os << C.Name;
}

class TwToolTerminal : public TwToolTest, public ::testing::WithParamInterface<TTerminalCase> {};

TEST_P(TwToolTerminal, InterruptLeavesNoBarAndCodesOnlyWhereTheyWork) {
  const TTerminalCase& C = GetParam();
  TTwPty Line, Terminal;
  auto Env = this->Env();
  Env["TERM"] = C.Term;
  Env["TWR52_TERMINAL"] = Terminal.SlavePath();
  // Standard error on the terminal; the exec keeps the tool's own process id for the signal.
  TTwChildProcess Tool({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$TWR52_TERMINAL\"", TWR52_YMODEM,
                        "receive", "--port", Line.SlavePath(), "--dir", (Folder / "rx").string()},
                       Env);
  std::string Got;
  ASSERT_TRUE(ReadUntil(
      Line.MasterFd(), Got, [](const std::string& S) { return Contains(S, 'C'); }, 10000))
      << Transcript(Tool);
  Got.clear();
  ASSERT_TRUE(WriteAll(Line.MasterFd(), ScriptHeader("big.bin", "100000")));
  ASSERT_TRUE(ReadUntil(
      Line.MasterFd(), Got,
      [](const std::string& S) {
        return Contains(S, '\x06') && S.find('C', S.find('\x06')) != std::string::npos;
      },
      10000));
  Got.clear();
  ASSERT_TRUE(WriteAll(Line.MasterFd(), ScriptFrame(1, std::string(128, 'x'), 128)));
  ASSERT_TRUE(ReadUntil(
      Line.MasterFd(), Got, [](const std::string& S) { return Contains(S, '\x06'); }, 10000));

  // The block's progress is on the screen; then Ctrl-C, in the middle of the file.
  std::string Shown;
  ASSERT_TRUE(ReadUntil(
      Terminal.MasterFd(), Shown,
      [](const std::string& S) { return S.find("big.bin") != std::string::npos; }, 10000))
      << Shown;
  Tool.Signal(SIGINT);
  const auto Status = Tool.WaitExit(15000);
  ASSERT_TRUE(Status.has_value()) << Transcript(Tool);
  EXPECT_EQ(*Status, 128 + SIGINT) << Shown;
  ASSERT_TRUE(ReadUntil(
      Terminal.MasterFd(), Shown,
      [](const std::string& S) {
        const size_t At = S.find("exit code ");
        return At != std::string::npos && S.find('\n', At) != std::string::npos;
      },
      10000))
      << Shown;

  EXPECT_EQ(Shown.find('\033') != std::string::npos, C.Redraws) << Shown;
  const std::regex Bar(R"(\[[#.]{30}\])");
  bool PlainLine = false;
  for (const std::string& L : Screen(Shown)) {
    EXPECT_FALSE(std::regex_search(L, Bar)) << "a bar stands on the screen: " << L;
    PlainLine = PlainLine || L.find("big.bin: 100000 bytes") != std::string::npos;
  }
  // Plain lines keep the item's first line; the redrawn bar was wiped.
  EXPECT_EQ(PlainLine, !C.Redraws) << Shown;
  EXPECT_NE(Shown.find("interrupted: cancelling..."), std::string::npos) << Shown;
}

INSTANTIATE_TEST_SUITE_P(Terms, TwToolTerminal,
                         ::testing::Values(TTerminalCase{"xterm", "xterm", true},
                                           TTerminalCase{"dumb", "dumb", false},
                                           TTerminalCase{"none", std::nullopt, false}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace
