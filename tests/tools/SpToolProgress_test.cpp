// twr52ymodem's progress bar on a terminal: rate and time left, cut to the width.
#include "SpToolProgress.h"

#include <gtest/gtest.h>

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

} // namespace
