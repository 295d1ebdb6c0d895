// twr52-faultline as a process: it joins two pseudo-terminals both ways, and on a
// bad line it logs each fault it makes with the seed.
#include "SpTestPty.h"
#include "ToolTestSupport.h"
#include "TwScriptedLine.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Starts the fault line as a child process, opens the two terminals it names and checks what
// crosses between them. Start must succeed before a test uses the descriptors; the tests then
// write at one end, read at the other and wait for log lines. TLine owns the process and both
// descriptors, so a test that stops early still releases them.
struct TLine {
  std::unique_ptr<TTwChildProcess> Process;
  int A = -1, B = -1;
  // The body runs before the members are destroyed, so the terminals close while Process still
  // exists. A descriptor still at -1 was not opened.
  ~TLine() {
    for (int Fd : {A, B}) {
      if (Fd >= 0) {
        close(Fd);
      }
    }
  }
};

// A failed ASSERT returns from this function only, so callers wrap it in ASSERT_NO_FATAL_FAILURE
// to stop as well.
void Start(TLine& L, const std::vector<std::string>& Options) {
  std::vector<std::string> Argv = {TWR52_FAULTLINE};
  Argv.insert(Argv.end(), Options.begin(), Options.end());
  L.Process = std::make_unique<TTwChildProcess>(Argv);
  auto A = L.Process->WaitForPrefix("A ", 10000);
  auto B = L.Process->WaitForPrefix("B ", 10000);
  ASSERT_TRUE(A && B) << L.Process->ErrText();
  // Drops the two-character "A " tag, leaving the terminal's path.
  L.A = OpenRawTerminal(A->Text.substr(2), O_NONBLOCK);
  L.B = OpenRawTerminal(B->Text.substr(2), O_NONBLOCK);
  ASSERT_GE(L.A, 0);
  ASSERT_GE(L.B, 0);
}

TEST(TwFaultLine, CleanLinePassesBothWays) {
  TLine L;
  ASSERT_NO_FATAL_FAILURE(Start(L, {"--seed", "3"}));
  // No waiting: the seed must have been printed by the time both terminals are known.
  EXPECT_TRUE(L.Process->WaitForPrefix("seed 3", 0));
  const std::string Block = ScriptFrame(1, std::string(1024, 'q'), 1024);
  ASSERT_TRUE(WriteAll(L.A, Block));
  std::string Got;
  EXPECT_TRUE(ReadUntil(
      L.B, Got, [&](const std::string& G) { return G.size() >= Block.size(); }, 10000));
  EXPECT_EQ(Got, Block);
  // The literal is split because C is a hex digit and would otherwise join the \x06 escape.
  ASSERT_TRUE(WriteAll(L.B, "\x06"
                            "C"));
  Got.clear();
  EXPECT_TRUE(ReadUntil(
      L.A, Got, [](const std::string& G) { return G.size() >= 2; }, 10000));
  EXPECT_EQ(Got, "\x06"
                 "C");
  // Exit status 0 means the process handles SIGTERM and ends by itself.
  L.Process->Signal(SIGTERM);
  EXPECT_EQ(L.Process->WaitExit(10000), 0);
}

TEST(TwFaultLine, LogsEveryFault) {
  TLine L;
  ASSERT_NO_FATAL_FAILURE(Start(L, {"--seed", "9", "--drop", "1", "--lose-reply", "1"}));
  // Longer than a reply: dropped byte by byte.
  ASSERT_TRUE(WriteAll(L.A, "abcdefghij"));
  // Each dropped byte, with the direction and its offset.
  for (const char* Fault : {"A>B 0 drop 0x61", "A>B 1 drop 0x62", "A>B 9 drop 0x6a"}) {
    EXPECT_TRUE(L.Process->WaitForLine(
        [&](const std::string& Line) { return Line.find(Fault) != std::string::npos; }, 10000))
        << Fault << "\n"
        << L.Process->ErrText();
  }
  ASSERT_TRUE(WriteAll(L.B, "\x06"));
  EXPECT_TRUE(L.Process->WaitForLine(
      [](const std::string& Line) {
        // Offset 0 although ten bytes went the other way: each direction has its own count.
        return Line.find("B>A 0 lose-reply 1 bytes") != std::string::npos;
      },
      10000));
  std::string Got;
  EXPECT_FALSE(ReadUntil(
      L.B, Got, [](const std::string& G) { return !G.empty(); }, 300));
}

} // namespace
