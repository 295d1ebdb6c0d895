// twr52ymodem's progress bar on a terminal: rate and time left, cut to the width.
#include "SpToolProgress.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(SpToolProgress, RateTimeLeftAndWidth) {
  std::FILE* Out = std::tmpfile();
  ASSERT_NE(Out, nullptr);
  struct TCase {
    int Columns;
    std::string Label;
    std::string Line;
  };
  const std::string Long = "sending /a/very/long/folder/name/that/goes/on/fw.bin";
  const std::vector<TCase> Cases = {
      {.Columns = 140,
       .Label = Long,
       .Line =
           Long + " [#######.......................]  25% 16384/65536 bytes 8.0 KiB/s 0:06 left"},
      // The label gives way from its start, so the file's name stays.
      {.Columns = 100,
       .Label = Long,
       .Line = ".../that/goes/on/fw.bin [#######.......................]  25% 16384/65536 bytes "
               "8.0 KiB/s 0:06 left"},
  };
  for (const TCase& C : Cases) {
    TSpToolProgress P(Out, true);
    P.Columns = C.Columns;
    std::chrono::steady_clock::time_point Clock{};
    P.Now = [&] { return Clock; };
    P.Begin(C.Label, 65536);
    Clock += std::chrono::seconds(2);
    P.Update(16384); // 8 KiB/s, 48 KiB to go
    EXPECT_EQ(P.BarLine(), C.Line);
    EXPECT_LT(static_cast<int>(P.BarLine().size()), C.Columns);
    P.End();
  }
  // Too narrow for everything: cut, never wrapped.
  TSpToolProgress Narrow(Out, true);
  Narrow.Columns = 40;
  Narrow.Begin(Long, 65536);
  Narrow.Update(100);
  EXPECT_EQ(Narrow.BarLine().size(), 39u);
  Narrow.End();
  std::fclose(Out);
}

// twr52ymodem's engine reports blocks and errors on its worker while the UI
// thread writes messages: every line comes out whole, in plain-line mode and on
// a terminal. (A race here is what the ThreadSanitizer build reports.)
TEST(SpToolProgress, UpdatesAndMessagesFromTwoThreadsKeepTheirLinesWhole) {
  for (const bool Terminal : {false, true}) {
    std::FILE* Out = std::tmpfile();
    ASSERT_NE(Out, nullptr);
    {
      TSpToolProgress P(Out, Terminal);
      P.Begin("sending fw.bin", 1000 * 1024);
      std::thread Worker([&] {
        for (int K = 1; K <= 1000; ++K) {
          P.Update(K * 1024);
          if (K % 100 == 0)
            P.Message("error " + std::to_string(K));
        }
      });
      for (int K = 0; K < 50; ++K)
        P.Message("note " + std::to_string(K));
      Worker.join();
      P.End();
    }
    std::rewind(Out);
    std::string Text;
    char Buf[4096];
    for (size_t N; (N = std::fread(Buf, 1, sizeof Buf, Out)) > 0;)
      Text.append(Buf, N);
    std::fclose(Out);
    // A message line stands alone after the bar was cleared: "\r\033[K" before it
    // on a terminal, nothing after it on the same line.
    std::vector<std::string> Messages;
    std::istringstream In(Text);
    for (std::string Line; std::getline(In, Line);) {
      const auto Cleared = Line.rfind("\033[K");
      const std::string Last = Cleared == std::string::npos ? Line : Line.substr(Cleared + 3);
      if (Last.rfind("note ", 0) == 0 || Last.rfind("error ", 0) == 0)
        Messages.push_back(Last);
    }
    EXPECT_EQ(Messages.size(), 60u) << (Terminal ? "terminal" : "plain lines");
    for (const auto& M : Messages)
      EXPECT_TRUE(M.find_first_not_of("noterr 0123456789") == std::string::npos) << M;
  }
}

} // namespace
