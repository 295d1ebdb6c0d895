/*
 * Turns the command line into filled options and one of four outcomes: run, help, version, or an
 * error with its text. The parser first checks the arguments against the registered names; then
 * the values are converted in a fixed order, and the first bad one ends the work. Numeric options
 * that were not given keep what the caller's struct held. On an error Options may already be
 * partly filled, so they count only after flRun.
 */
#include "SpToolArgs.h"
#include "TwFaultLine.h"

#include <cstdlib>

std::string FaultLineUsage() {
  return "Usage: twr52-faultline [--seed N] [RATES] [--b-device PATH] [--log FILE]\n"
         "A serial line with faults between two programs: creates a pseudo-terminal for\n"
         "side A (and one for side B, unless --b-device names an existing device, such\n"
         "as twr52-devsim's line) and passes what each side writes to the other,\n"
         "faulted from the seed. Prints \"seed N\", \"A DEVICE\", \"B DEVICE\", then one\n"
         "line per fault: \"MS A>B OFFSET FAULT\" (ms since the start, the direction,\n"
         "the byte's offset in that direction). Ends on SIGINT or SIGTERM, or when the\n"
         "--b-device goes away.\n"
         "\n"
         "  --seed N            the random generator's seed (default 1)\n"
         "  --drop P            per byte: the byte is lost\n"
         "  --flip P            per byte: one bit of it is inverted\n"
         "  --insert P          per byte: a random byte comes before it\n"
         "  --duplicate P       per byte: it arrives twice\n"
         "  --stall P           per burst read: the direction stops for 0.5-3 s\n"
         "  --lose-reply P      per burst of at most 8 bytes (ACK, NAK, C, CAN CAN):\n"
         "                      lost whole\n"
         "  --b-device PATH     side B is this device, opened by its path\n"
         "  --log FILE          the fault lines go to FILE instead\n"
         "  -h, --help          this text\n"
         "  -V, --version       print the version and the commit it was built from\n"
         "Rates are probabilities from 0 to 1 (default 0: a clean line).\n";
}

namespace {
// An absent option succeeds and leaves Rate untouched. A given one is written to Rate before it is
// checked, so a refused value stays there.
bool ParseRate(const TSpToolArgs& Parser, const std::string& Name, double& Rate,
               std::string& Error) {
  if (!Parser.Has(Name)) {
    return true;
  }
  const std::string Text = Parser.Value(Name);
  char* End = nullptr;
  Rate = std::strtod(Text.c_str(), &End);
  // The range test is negated as a whole so that "nan", which strtod accepts, is refused:
  // comparisons with NaN are false. "0.5x" fails because End stops at the x; empty text needs its
  // own test, since End then points at the terminating zero.
  if (Text.empty() || *End != '\0' || !(Rate >= 0 && Rate <= 1)) {
    Error = Name + " takes a probability from 0 to 1, not \"" + Text + "\"";
    return false;
  }
  return true;
}
} // namespace

TTwFaultLineParse ParseFaultLineArguments(const std::vector<std::string>& Args,
                                          TTwFaultLineOptions& Options, std::string& Error) {
  TSpToolArgs Parser;
  Parser.AddFlag("--help", {"-h"});
  Parser.AddFlag("--version", {"-V"});
  for (const char* Value : {"--seed", "--drop", "--flip", "--insert", "--duplicate", "--stall",
                            "--lose-reply", "--b-device", "--log"}) {
    Parser.AddValue(Value);
  }
  if (!Parser.Parse(Args, Error)) {
    return flError;
  }
  // Help and version come before the positional and value checks, so "--help --drop 7" still
  // prints the help.
  if (Parser.Has("--help")) {
    return flHelp;
  }
  if (Parser.Has("--version")) {
    return flVersion;
  }
  if (!Parser.Positional().empty()) {
    Error = "unexpected argument \"" + Parser.Positional()[0] + "\"";
    return flError;
  }
  if (Parser.Has("--seed")) {
    const std::string Text = Parser.Value("--seed");
    char* End = nullptr;
    // The fixed base 10 means "010" is ten, and "0x10" is refused because End stops at the x.
    Options.Seed = std::strtoull(Text.c_str(), &End, 10);
    if (Text.empty() || *End != '\0') {
      Error = "--seed takes a whole number, not \"" + Text + "\"";
      return flError;
    }
  }
  TTwFaultRates& R = Options.Rates;
  // The chain stops at the first failure, so Error names the first bad rate in this order, not in
  // the order typed.
  if (!ParseRate(Parser, "--drop", R.Drop, Error) || !ParseRate(Parser, "--flip", R.Flip, Error) ||
      !ParseRate(Parser, "--insert", R.Insert, Error) ||
      !ParseRate(Parser, "--duplicate", R.Duplicate, Error) ||
      !ParseRate(Parser, "--stall", R.Stall, Error) ||
      !ParseRate(Parser, "--lose-reply", R.LoseReply, Error)) {
    return flError;
  }
  // An empty string stands for "not given" from here on: no named device, and fault lines on
  // standard output.
  Options.BDevice = Parser.Value("--b-device");
  Options.LogPath = Parser.Value("--log");
  return flRun;
}
