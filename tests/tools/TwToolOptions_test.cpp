#include "TwDevSimOptions.h"
#include "TwFlasher.h"

#include <gtest/gtest.h>

namespace {

TEST(TwDevSimOptions, ParsesEveryOption) {
  TTwDevSimOptions O;
  std::string Error;
  ASSERT_EQ(ParseDevSimArguments({"--out", "/tmp/x", "--once", "--baud=115200", "--latency-ms",
                                  "16", "--nak-block", "3", "--cancel-after", "0",
                                  "--stall-after=5", "--start", "nak"},
                                 O, Error),
            prRun)
      << Error;
  EXPECT_EQ(O.OutDir, "/tmp/x");
  EXPECT_TRUE(O.Once);
  EXPECT_EQ(O.Baud, 115200);
  EXPECT_EQ(O.LatencyMs, 16);
  EXPECT_EQ(O.Session.NakBlock, 3);
  EXPECT_EQ(O.Session.CancelAfter, 0);
  EXPECT_EQ(O.Session.StallAfter, 5);
  EXPECT_TRUE(O.Session.ChecksumMode);
  EXPECT_EQ(O.Protocol, YModem);

  TTwDevSimOptions G;
  ASSERT_EQ(ParseDevSimArguments({"--start", "g", "--silent"}, G, Error), prRun);
  EXPECT_EQ(G.Protocol, YModemG);
  EXPECT_TRUE(G.Silent);
  EXPECT_FALSE(G.Session.ChecksumMode);
  EXPECT_EQ(ParseDevSimArguments({"--help"}, G, Error), prHelp);
}

TEST(TwDevSimOptions, RefusesBadInput) {
  const std::vector<std::vector<std::string>> Bad = {
      {"--baud"},          {"--baud", "0"},       {"--baud", "fast"}, {"--nak-block", "0"},
      {"--latency-ms=-1"}, {"--start", "xmodem"}, {"--out", ""},      {"--frobnicate"},
      {"extra"},           {"--once=1"}};
  for (const auto& Args : Bad) {
    TTwDevSimOptions O;
    std::string Error;
    EXPECT_EQ(ParseDevSimArguments(Args, O, Error), prError) << Args[0];
    EXPECT_FALSE(Error.empty());
  }
}

TEST(TwFlasherOptions, PortsAndFile) {
  TTwFlasherOptions O;
  std::string Error;
  ASSERT_EQ(ParseFlasherArguments(
                {"--port", "COM5", "--port=/dev/pts/3", "-p", "\\\\.\\COM12", "fw.bin"}, O, Error),
            fpRun)
      << Error;
  EXPECT_EQ(O.Ports, (std::vector<std::string>{"COM5", "/dev/pts/3", "\\\\.\\COM12"}));
  EXPECT_EQ(O.FilePath, "fw.bin");

  TTwFlasherOptions L;
  ASSERT_EQ(ParseFlasherArguments({"--list"}, L, Error), fpRun);
  EXPECT_TRUE(L.List);

  const std::vector<std::vector<std::string>> Bad = {{"fw.bin"},
                                                     {"--port", "COM5"},
                                                     {"--port", "COM5", "a.bin", "b.bin"},
                                                     {"--port"},
                                                     {"--port", "COM5", "--fast", "fw.bin"}};
  for (const auto& Args : Bad) {
    TTwFlasherOptions B;
    EXPECT_EQ(ParseFlasherArguments(Args, B, Error), fpError) << Args.back();
  }
}

} // namespace
