/*
 * Calls the argument parsers inside the test process, without starting a tool. The first tests
 * cover the option structs that ParseDevSimArguments and ParseFlasherArguments fill; the later
 * ones go below them, to TSpToolArgs, which splits arguments and converts numbers, and to
 * SpResolvePortName, which turns a port name into a device. Most work from tables, with a fresh
 * object for each row so that no value or error carries over.
 */
#include "SpToolArgs.h"
#include "SpToolPort.h"
#include "TwDevSimOptions.h"
#include "TwFlasher.h"

#include <filesystem>

#include <gtest/gtest.h>

namespace {

TEST(TwDevSimOptions, ParsesEveryOption) {
  TTwDevSimOptions O;
  std::string Error;
  // Both spellings of a value are mixed on purpose, "--baud=115200" and "--latency-ms 16", and
  // must end up in the struct alike.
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
  // Zero is a legal value here, while --nak-block 0 is refused in RefusesBadInput: the two options
  // have different lower limits.
  EXPECT_EQ(O.Session.CancelAfter, 0);
  EXPECT_EQ(O.Session.StallAfter, 5);
  // "--start nak" selects the checksum and leaves the protocol at YModem; "--start g" below
  // changes the protocol and leaves the checksum off.
  EXPECT_TRUE(O.Session.ChecksumMode);
  EXPECT_EQ(O.Protocol, YModem);

  // A new struct, so that ChecksumMode being false below is not read from the first parse.
  TTwDevSimOptions G;
  ASSERT_EQ(ParseDevSimArguments({"--start", "g", "--silent"}, G, Error), prRun);
  EXPECT_EQ(G.Protocol, YModemG);
  EXPECT_TRUE(G.Silent);
  EXPECT_FALSE(G.Session.ChecksumMode);
  EXPECT_EQ(ParseDevSimArguments({"--help"}, G, Error), prHelp);
}

TEST(TwDevSimOptions, RefusesBadInput) {
  // Among the reasons for refusal are a missing value, a number below its limit (0 for --baud, -1
  // for --latency-ms), an unknown word and a value given to a flag.
  const std::vector<std::vector<std::string>> Bad = {
      {"--baud"},          {"--baud", "0"},       {"--baud", "fast"}, {"--nak-block", "0"},
      {"--latency-ms=-1"}, {"--start", "xmodem"}, {"--out", ""},      {"--frobnicate"},
      {"extra"},           {"--once=1"}};
  for (const auto& Args : Bad) {
    TTwDevSimOptions O;
    // Fresh for each row: a text left from the row before would satisfy the check that Error is
    // not empty.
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
  // --port may be repeated: the three spellings add to one list in the order given. The last name
  // is \\.\COM12 once the C++ escapes are resolved.
  EXPECT_EQ(O.Ports, (std::vector<std::string>{"COM5", "/dev/pts/3", "\\\\.\\COM12"}));
  EXPECT_EQ(O.FilePath, "fw.bin");

  TTwFlasherOptions L;
  // --list is complete by itself, although a normal run is refused below without a port or without
  // a file.
  ASSERT_EQ(ParseFlasherArguments({"--list"}, L, Error), fpRun);
  EXPECT_TRUE(L.List);

  // The first three rows break the count: no port, no file, two files. The others break a single
  // option each, except -q with -v, which are valid alone and exclude each other.
  const std::vector<std::vector<std::string>> Bad = {{"fw.bin"},
                                                     {"--port", "COM5"},
                                                     {"--port", "COM5", "a.bin", "b.bin"},
                                                     {"--port"},
                                                     {"--port", "COM5", "--fast", "fw.bin"},
                                                     {"-q", "-v", "--port", "COM5", "fw.bin"},
                                                     {"--log=", "--port", "COM5", "fw.bin"}};
  for (const auto& Args : Bad) {
    TTwFlasherOptions B;
    // The last argument names the row in a report; no row is empty, so back() is valid.
    EXPECT_EQ(ParseFlasherArguments(Args, B, Error), fpError) << Args.back();
  }

  TTwFlasherOptions R;
  ASSERT_EQ(
      ParseFlasherArguments({"--json", "--log", "run.log", "-q", "-p", "COM5", "fw.bin"}, R, Error),
      fpRun)
      << Error;
  EXPECT_TRUE(R.Json);
  EXPECT_EQ(R.LogPath, "run.log");
  EXPECT_EQ(R.Verbosity, vbQuiet);
  TTwFlasherOptions V;
  ASSERT_EQ(ParseFlasherArguments({"--verbose", "-p", "COM5", "fw.bin"}, V, Error), fpRun);
  EXPECT_EQ(V.Verbosity, vbVerbose);
  EXPECT_FALSE(V.Json);
}

// A number that is not one, and one that is but does not fit, say which.
TEST(SpToolArgs, WholeNumbersAndTheirRange) {
  struct TCase {
    std::string Text;
    bool Ok;
    int Value = 0;
    std::string Error = "";
  };
  // The limits of int and the first value beyond them: 2147483647 passes, 2147483648 is out of
  // range. The lowest is written -2147483647 - 1 because 2147483648 alone does not fit an int. A
  // number too long even for 64 bits must also be called out of range, not malformed.
  const std::vector<TCase> Cases = {
      {.Text = "2147483647", .Ok = true, .Value = 2147483647},
      {.Text = "-2147483648", .Ok = true, .Value = -2147483647 - 1},
      {.Text = "+5", .Ok = true, .Value = 5},
      {.Text = "007", .Ok = true, .Value = 7},
      {.Text = " \t12", .Ok = true, .Value = 12}, // white space first, as strtol takes it
      {.Text = "12 ", .Ok = false, .Error = "--n needs a whole number, not \"12 \""},
      {.Text = "+-1", .Ok = false, .Error = "--n needs a whole number, not \"+-1\""},
      {.Text = "2147483648",
       .Ok = false,
       .Error = "--n 2147483648 is out of range (-2147483648 to 2147483647)"},
      {.Text = "-99999999999999999999999",
       .Ok = false,
       .Error = "--n -99999999999999999999999 is out of range (-2147483648 to 2147483647)"},
      {.Text = "12ms", .Ok = false, .Error = "--n needs a whole number, not \"12ms\""},
      {.Text = "-", .Ok = false, .Error = "--n needs a whole number, not \"-\""},
      {.Text = "", .Ok = false, .Error = "--n needs a whole number, not \"\""},
  };
  for (const TCase& C : Cases) {
    TSpToolArgs Args;
    Args.AddValue("--n");
    std::string Error;
    // Parse takes the value as plain text, so it succeeds even for "12ms"; only IntValue judges
    // the number. The "=" form lets an empty text or "-" arrive as the value.
    ASSERT_TRUE(Args.Parse({"--n=" + C.Text}, Error));
    int Value = 0;
    EXPECT_EQ(Args.IntValue("--n", 0, Value, Error), C.Ok) << C.Text;
    if (C.Ok) {
      EXPECT_EQ(Value, C.Value);
    } else {
      EXPECT_EQ(Error, C.Error);
    }
  }
}

// The GNU conventions, parsed afresh each time (getopt_long's state is the
// process's).
TEST(SpToolArgs, GnuConventions) {
  // The defaults describe a parse that finds nothing, so a row names only what its arguments
  // change.
  struct TCase {
    std::vector<std::string> Args;
    std::string Port = "";  // the value of --port
    std::string Quiet = ""; // "q" when --quiet was seen
    std::vector<std::string> Rest = {};
    std::string Error = ""; // empty: parses
  };
  // "-qpCOM3" is -q, then -p with the rest of the bundle as its value. Options are found after
  // plain arguments too, and the plain ones keep their order. Of two --port values the last one
  // counts. A lone "-" is a plain argument, and after "--" so is everything else. "--q=1" is first
  // completed to --quiet and then refused for its value, while "--ports" is longer than --port and
  // therefore no prefix of it.
  const std::vector<TCase> Cases = {
      {.Args = {"-qpCOM3", "fw.bin"}, .Port = "COM3", .Quiet = "q", .Rest = {"fw.bin"}},
      {.Args = {"fw.bin", "-q", "-p", "COM3", "b"},
       .Port = "COM3",
       .Quiet = "q",
       .Rest = {"fw.bin", "b"}},
      {.Args = {"--po", "COM3", "--qu"}, .Port = "COM3", .Quiet = "q"},
      {.Args = {"--port=", "x"}, .Port = "", .Rest = {"x"}},
      {.Args = {"--port=a=b"}, .Port = "a=b"},
      {.Args = {"-p", "-q"}, .Port = "-q"}, // a value may begin with "-"
      {.Args = {"--port", "A", "-p", "B"}, .Port = "B"},
      {.Args = {"-", "--", "-q", "--port"}, .Rest = {"-", "-q", "--port"}},
      {.Args = {"--q=1"}, .Error = "--quiet takes no value"},
      {.Args = {"-q", "--"}, .Quiet = "q"},
      {.Args = {"-x"}, .Error = "unknown option -x"},
      {.Args = {"-qx"}, .Error = "unknown option -x"},
      {.Args = {"--ports"}, .Error = "unknown option --ports"},
      {.Args = {"--v"}, .Error = "--v is ambiguous (--verbose or --version)"},
      {.Args = {"-p"}, .Error = "--port needs a value"},
      {.Args = {"--port"}, .Error = "--port needs a value"},
  };
  for (const TCase& C : Cases) {
    TSpToolArgs Args;
    // --verbose and --version share their start so that "--v" is ambiguous, and --quiet is the
    // only name with "q", so "--q" is not.
    Args.AddValue("--port", {"-p"});
    Args.AddFlag("--quiet", {"-q"});
    Args.AddFlag("--verbose");
    Args.AddFlag("--version", {"-V"});
    std::string Error;
    const bool Ok = Args.Parse(C.Args, Error);
    const std::string What = ::testing::PrintToString(C.Args);
    EXPECT_EQ(Ok, C.Error.empty()) << What << " " << Error;
    EXPECT_EQ(Error, C.Error) << What;
    // After a refusal only the error is compared; the values of a half-read command line are not
    // part of the rules tested here.
    if (!Ok)
      continue;
    EXPECT_EQ(Args.Value("--port"), C.Port) << What;
    // Turns the flag into the table's "q" or empty text, so that a report shows both sides in the
    // same form.
    EXPECT_EQ(Args.Has("--quiet") ? "q" : "", C.Quiet) << What;
    EXPECT_EQ(Args.Positional(), C.Rest) << What;
  }
}

// COMn names, absolute and relative device paths.
TEST(SpToolPort, NamesAndPaths) {
  // In the system's own spelling: /work/tty-x here, Z:\work\tty-x under Wine.
  const auto Here = [](const char* Name) {
    return (std::filesystem::current_path() / Name).string();
  };
  struct TCase {
    std::string Name;
    std::string Device; // empty: refused
  };
  // A relative name is joined to the current folder and tidied: in /work, "./sub/../ttyV0" becomes
  // /work/ttyV0. The device need not exist for that.
  const std::vector<TCase> Cases = {
      {.Name = "/dev/ttyUSB0", .Device = std::filesystem::absolute("/dev/ttyUSB0").string()},
      {.Name = "tty-x", .Device = Here("tty-x")},
      {.Name = "./sub/../ttyV0", .Device = Here("ttyV0")},
      {.Name = "COM250", .Device = ""}, // not in the (empty) port list
      {.Name = "", .Device = ""},
  };
  for (const TCase& C : Cases) {
    std::string Device, Error;
    // The table has no separate column for success: a row with a Device must resolve, a row
    // without one must fail and say why.
    EXPECT_EQ(SpResolvePortName(C.Name, Device, Error), !C.Device.empty()) << C.Name << Error;
    if (!C.Device.empty()) {
      EXPECT_EQ(Device, C.Device);
    } else {
      EXPECT_FALSE(Error.empty());
    }
  }
}

} // namespace
