// The tools' command lines as a user types them: GNU conventions (bundled short
// options, prefixes of long names, "=VALUE", "--"), and every usage error as one
// line and the pointer to --help, with status 2.
#include "ToolTestSupport.h"

#include <fstream>

namespace {

// One run of a tool and what it must answer. Args and Err may hold "{dir}" because the test's
// folder is known only when the test runs. A row's designated initializers must keep the order of
// these members; OutStart may be left out.
struct TCommandCase {
  const char* Name; // the case's name, for the report
  // The path to start. Reports show only its file name, which also tells apart rows of the same
  // Name, such as the "-V" ones.
  const char* Program;
  std::vector<std::string> Args; // "{dir}" stands for the test's folder
  // In this table 0 goes with help and version, 2 with every refusal.
  int Status;
  // Compared as a whole: one line too many fails the row, and an empty list demands a silent
  // standard error.
  std::vector<std::string> Err; // every line of standard error, "{dir}" as above
  // Empty means that standard output is not checked.
  std::string OutStart = "";    // what standard output begins with
};

// Replaces one occurrence per round and searches again from the start, so Dir must not itself
// contain "{dir}" or the loop would not end. With /tmp/t, "{dir}/missing/below" becomes
// "/tmp/t/missing/below".
std::string Expand(std::string Text, const std::string& Dir) {
  for (size_t At; (At = Text.find("{dir}")) != std::string::npos;)
    Text.replace(At, 5, Dir);
  return Text;
}

// The two lines of a usage error. A file or folder that cannot be used gets a single line without
// the pointer to --help, so those rows spell out Err themselves.
std::vector<std::string> Try(const std::string& Program, const std::string& Error) {
  return {Program + ": " + Error, "Try '" + Program + " --help'."};
}

// Empty: the setup comes from TwToolTest, and the class only gives this suite its name.
class TwToolCommandLine : public TwToolTest {};

// Runs the table row by row, a new process each time. The rows also fix the order of the tools'
// checks: "-qv" with an image that is not there must report the options, and a missing image must
// be reported before the port, though COM5 or no-such-tty cannot be opened either.
TEST_F(TwToolCommandLine, UsageErrorsAndGnuConventions) {
  // The names by which the tools call themselves in their messages, as Try needs them.
  const std::string F = "twr52flash", Y = "twr52ymodem", D = "twr52-devsim", L = "twr52-faultline";
  // A prefix counts when it fits one option: "--he" is --help, but "--ver" fits --version and
  // --verbose and is refused with both names. Messages give the long name even when the short one
  // was typed, so a bare "-p" yields "--port needs a value". In a bundle the value option comes
  // last and takes the next argument: "-qvp COM1" is -q, -v and -p with COM1. Help and version win
  // over missing arguments, as "receive -V" without a port shows.
  const std::vector<TCommandCase> Cases = {
      // twr52flash
      {.Name = "bundled -qv",
       .Program = TWR52_FLASH,
       .Args = {"-qv", "--port", "COM5", "fw.bin"},
       .Status = 2,
       .Err = Try(F, "--quiet and --verbose exclude each other")},
      {.Name = "unknown long option",
       .Program = TWR52_FLASH,
       .Args = {"--port", "COM5", "--fast", "fw.bin"},
       .Status = 2,
       .Err = Try(F, "unknown option --fast")},
      {.Name = "ambiguous prefix",
       .Program = TWR52_FLASH,
       .Args = {"--ver"},
       .Status = 2,
       .Err = Try(F, "--ver is ambiguous (--version or --verbose)")},
      {.Name = "value for a flag",
       .Program = TWR52_FLASH,
       .Args = {"--json=yes", "-p", "COM5", "fw.bin"},
       .Status = 2,
       .Err = Try(F, "--json takes no value")},
      {.Name = "missing value",
       .Program = TWR52_FLASH,
       .Args = {"fw.bin", "-p"},
       .Status = 2,
       .Err = Try(F, "--port needs a value")},
      {.Name = "no image",
       .Program = TWR52_FLASH,
       .Args = {"--port=COM5"},
       .Status = 2,
       .Err = Try(F, "no image file given")},
      {.Name = "-h",
       .Program = TWR52_FLASH,
       .Args = {"-h"},
       .Status = 0,
       .Err = {},
       .OutStart = "Usage: twr52flash "},
      {.Name = "prefix of --help",
       .Program = TWR52_FLASH,
       .Args = {"--he"},
       .Status = 0,
       .Err = {},
       .OutStart = "Usage: twr52flash "},
      {.Name = "-V",
       .Program = TWR52_FLASH,
       .Args = {"-V"},
       .Status = 0,
       .Err = {},
       .OutStart = "twr52flash (TwR52Update) "},
      // After "--" a name that begins with "-" is the image (status 2: not there).
      {.Name = "-- ends the options",
       .Program = TWR52_FLASH,
       .Args = {"--port", "COM5", "--", "-fw.bin"},
       .Status = 2,
       .Err = {"twr52flash: cannot read -fw.bin: No such file or directory"}},
      // "-qp VALUE": a flag and a value option in one argument.
      {.Name = "bundled flag and value",
       .Program = TWR52_FLASH,
       .Args = {"-qp", "{dir}/no-such-tty", "--", "{dir}/-fw.bin"},
       .Status = 2,
       .Err = {"twr52flash: cannot read {dir}/-fw.bin: No such file or directory"}},
      // twr52ymodem
      {.Name = "no command",
       .Program = TWR52_YMODEM,
       .Args = {},
       .Status = 2,
       .Err = Try(Y, "say send or receive")},
      {.Name = "wrong command",
       .Program = TWR52_YMODEM,
       .Args = {"sned", "-p", "COM1"},
       .Status = 2,
       .Err = Try(Y, "say send or receive, not \"sned\"")},
      {.Name = "no port",
       .Program = TWR52_YMODEM,
       .Args = {"send", "fw.bin"},
       .Status = 2,
       .Err = Try(Y, "--port is missing")},
      {.Name = "no file",
       .Program = TWR52_YMODEM,
       .Args = {"send", "-pCOM1"},
       .Status = 2,
       .Err = Try(Y, "send needs at least one FILE")},
      {.Name = "receive with a file",
       .Program = TWR52_YMODEM,
       .Args = {"receive", "--po=COM1", "x"},
       .Status = 2,
       .Err = Try(Y, "receive takes no FILE (got \"x\")")},
      {.Name = "not a number",
       .Program = TWR52_YMODEM,
       .Args = {"send", "-p", "COM1", "--max-e", "ten", "f"},
       .Status = 2,
       .Err = Try(Y, "--max-errors needs a whole number, not \"ten\"")},
      {.Name = "bundled -qvp",
       .Program = TWR52_YMODEM,
       .Args = {"send", "-qvp", "COM1", "f"},
       .Status = 2,
       .Err = Try(Y, "--quiet and --verbose exclude each other")},
      {.Name = "receive option for send",
       .Program = TWR52_YMODEM,
       .Args = {"send", "-p", "COM1", "-d", "rx", "f"},
       .Status = 2,
       .Err = Try(Y, "--dir, --ymodem-g and --no-recovery are for receive")},
      {.Name = "unknown short option",
       .Program = TWR52_YMODEM,
       .Args = {"send", "-x"},
       .Status = 2,
       .Err = Try(Y, "unknown option -x")},
      {.Name = "-h",
       .Program = TWR52_YMODEM,
       .Args = {"-h"},
       .Status = 0,
       .Err = {},
       .OutStart = "Usage: twr52ymodem "},
      {.Name = "-V",
       .Program = TWR52_YMODEM,
       .Args = {"receive", "-V"},
       .Status = 0,
       .Err = {},
       .OutStart = "twr52ymodem (TwR52Update) "},
      {.Name = "-- before a file named like an option",
       .Program = TWR52_YMODEM,
       .Args = {"send", "--port", "COM1", "--", "--dir"},
       .Status = 2,
       .Err = {"twr52ymodem: cannot read --dir: No such file or directory"}},
      // twr52-devsim
      {.Name = "ambiguous prefix",
       .Program = TWR52_DEVSIM,
       .Args = {"--s"},
       .Status = 2,
       .Err = Try(D, "--s is ambiguous (--silent, --stall-after or --start)")},
      {.Name = "value for a flag",
       .Program = TWR52_DEVSIM,
       .Args = {"--once=yes"},
       .Status = 2,
       .Err = Try(D, "--once takes no value")},
      {.Name = "argument",
       .Program = TWR52_DEVSIM,
       .Args = {"extra"},
       .Status = 2,
       .Err = Try(D, "unexpected argument extra")},
      {.Name = "number too small",
       .Program = TWR52_DEVSIM,
       .Args = {"--baud", "0"},
       .Status = 2,
       .Err = Try(D, "--baud needs a number of at least 1")},
      {.Name = "missing --out folder",
       .Program = TWR52_DEVSIM,
       .Args = {"--out", "{dir}/missing/below", "--once"},
       .Status = 2,
       .Err = {"twr52-devsim: cannot create the --out folder {dir}/missing/below: No such file "
               "or directory"}},
      {.Name = "--out is a file",
       .Program = TWR52_DEVSIM,
       .Args = {"--out={dir}/a-file"},
       .Status = 2,
       .Err = {"twr52-devsim: --out {dir}/a-file is not a folder"}},
      {.Name = "-V",
       .Program = TWR52_DEVSIM,
       .Args = {"-V"},
       .Status = 0,
       .Err = {},
       .OutStart = "twr52-devsim (TwR52Update) "},
      // twr52-faultline
      {.Name = "rate out of range",
       .Program = TWR52_FAULTLINE,
       .Args = {"--drop", "2"},
       .Status = 2,
       .Err = Try(L, "--drop takes a probability from 0 to 1, not \"2\"")},
      {.Name = "unknown short option",
       .Program = TWR52_FAULTLINE,
       .Args = {"-x"},
       .Status = 2,
       .Err = Try(L, "unknown option -x")},
      {.Name = "-h",
       .Program = TWR52_FAULTLINE,
       .Args = {"-h"},
       .Status = 0,
       .Err = {},
       .OutStart = "Usage: twr52-faultline "},
  };
  const std::string Dir = Folder.string();
  // The unnamed stream is closed at the end of this statement, so the file is complete before the
  // row that passes it as --out runs.
  std::ofstream(Folder / "a-file") << "not a folder\n";
  for (const TCommandCase& C : Cases) {
    std::vector<std::string> Argv = {C.Program};
    for (const std::string& A : C.Args)
      Argv.push_back(Expand(A, Dir));
    TTwChildProcess Child(Argv, Env());
    // The limit matters for a tool that wrongly accepts its command line: twr52-devsim without
    // --once could go on serving instead of ending.
    const auto Status = Child.WaitExit(10000);
    // Built after the wait, so that the transcript in a failure report holds what the tool said up
    // to its end.
    const std::string What = std::filesystem::path(C.Program).filename().string() + ", " + C.Name +
                             "\n" + Transcript(Child);
    // Ends the whole test, since the next line reads the status and an empty optional has none.
    // The EXPECT checks below let the remaining rows run.
    ASSERT_TRUE(Status.has_value()) << What;
    EXPECT_EQ(*Status, C.Status) << What;
    // Only the text of the lines is kept, which lets one comparison of two lists show every
    // missing, extra or changed line together.
    std::vector<std::string> Err, Expected;
    for (const auto& Line : Child.ErrLines())
      Err.push_back(Line.Text);
    for (const std::string& Line : C.Err)
      Expected.push_back(Expand(Line, Dir));
    EXPECT_EQ(Err, Expected) << What;
    const auto Out = Child.OutLines();
    if (!C.OutStart.empty()) {
      // Guards Out[0] below, which does not exist when the tool printed nothing.
      ASSERT_FALSE(Out.empty()) << What;
      // rfind from position 0 can match only at the very start, so 0 means "begins with". What
      // follows, such as a version number, is left open.
      EXPECT_EQ(Out[0].Text.rfind(C.OutStart, 0), 0u) << What;
    }
  }
  // The row with --out {dir}/missing/below must fail without side effects: creating the parents
  // first would leave "missing" behind even if status and message were right.
  EXPECT_FALSE(std::filesystem::exists(Folder / "missing")) << "twr52-devsim made folders";
}

} // namespace
