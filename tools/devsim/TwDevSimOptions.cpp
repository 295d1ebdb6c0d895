/*
 * Turns the simulator's command line into a TTwDevSimOptions and holds the help text that
 * describes it. The parser first learns which options stand alone and which take a value, then
 * reads the arguments, and only after that are values checked and copied into Options. What is not
 * given keeps the value Options came with, so the defaults live in the struct and not here.
 * Nothing is printed or exited from here: the caller acts on the returned TTwParseResult.
 */
#include "TwDevSimOptions.h"

#include "SpToolArgs.h"

// The defaults and status numbers in this text are typed by hand: 10000 repeats ResetWaitMs and
// status 3 repeats TTwDevSim::NoResetStatus, so they must change together.
std::string DevSimUsage() {
  return "Usage: twr52-devsim [OPTION]...\n"
         "A simulated Tarnwell R-52 on a pseudo-terminal, registered as a COMn port\n"
         "(a link in $XDG_CONFIG_HOME/twr52update/ports, removed on exit).\n"
         "It takes \"9\" (ping), \"D\" (enter the loader) and \"X\" (reset); after \"D\" it\n"
         "receives the image with YModem and keeps it. Like a device's loader, its\n"
         "receiver recovers from line faults: it asks again after a time-out or a bad\n"
         "block and acknowledges a repeated block again.\n"
         "\n"
         "The first output line is the port: \"COMn DEVICE\". Then one line per event:\n"
         "ping, download, reset, file SIZE PATH, error CODE COUNT,\n"
         "received SIZE SHA256 PATH, failed CODE MEANING, closed,\n"
         "no reset within N ms.\n"
         "\n"
         "  --out DIR          keep received images in DIR (default: the current folder)\n"
         "  --once             end after one update: at \"X\" after a transfer, or during\n"
         "                     one (cancelled first), or when the line is closed after\n"
         "                     one (\"closed\"), or when neither came in time after\n"
         "                     one (\"no reset within N ms\"). Status 0: an image arrived\n"
         "                     whole and the update ended; 1: no whole image; 3: a\n"
         "                     whole image but no reset. Also when the line is closed\n"
         "                     after pings without a \"D\" (\"closed\", status 1)\n"
         "  --reset-wait-ms N  with --once, how long to wait for the reset after a\n"
         "                     transfer; a ping or \"D\" starts the wait again\n"
         "                     (default: 10000, five times the flasher's 2 s pause)\n"
         "  --baud N           pace both directions to N bit/s, 10 bits a byte (8N1);\n"
         "                     default: unpaced\n"
         "  --latency-ms N     delay every reply by N ms (USB adapters: about 16)\n"
         "  --start MODE       the start request: crc ('C', default), nak (8-bit sum,\n"
         "                     128-byte blocks) or g (streaming, no acknowledgements)\n"
         "Misbehaviour:\n"
         "  --silent           never answer, never take an image\n"
         "  --nak-block N      reject data block N once (from 1)\n"
         "  --cancel-after N   cancel (CAN CAN) when the block after block N comes\n"
         "  --stall-after N    go silent when the block after block N comes\n"
         "  -h, --help         show this text\n"
         "  -V, --version      print the version and the commit it was built from\n";
}

// Options is untouched on prHelp and prVersion, but on prError it may be partly filled, because
// values are stored as they are checked; use it only after prRun.
TTwParseResult ParseDevSimArguments(const std::vector<std::string>& Args, TTwDevSimOptions& Options,
                                    std::string& Error) {
  TSpToolArgs Parser;
  Parser.AddFlag("--help", {"-h"});
  Parser.AddFlag("--version", {"-V"});
  Parser.AddFlag("--once");
  Parser.AddFlag("--silent");
  for (const char* Value : {"--out", "--baud", "--latency-ms", "--nak-block", "--cancel-after",
                            "--stall-after", "--start", "--reset-wait-ms"}) {
    Parser.AddValue(Value);
  }
  if (!Parser.Parse(Args, Error)) {
    return prError;
  }
  // Asked before any value is checked, so --help together with --baud 0 still gives the help; only
  // an error from Parse itself comes first.
  if (Parser.Has("--help")) {
    return prHelp;
  }
  if (Parser.Has("--version")) {
    return prVersion;
  }
  if (!Parser.Positional().empty()) {
    Error = "unexpected argument " + Parser.Positional()[0];
    return prError;
  }
  // An absent option counts as success and leaves Target alone. That is how CancelAfter keeps its
  // -1 for "never", which cannot be typed, as the minimum is 0.
  auto TakeInt = [&](const char* Name, int Min, int& Target) {
    if (!Parser.Has(Name)) {
      return true;
    }
    if (!Parser.IntValue(Name, Target, Target, Error)) {
      return false;
    }
    if (Target < Min) {
      Error = std::string(Name) + " needs a number of at least " + std::to_string(Min);
      return false;
    }
    return true;
  };
  Options.Once = Parser.Has("--once");
  Options.Silent = Parser.Has("--silent");
  // The chain stops at the first bad value, so Error tells of that one. The minimums follow the
  // filter's counting: --cancel-after 0 breaks at the first data block (1 > 0), while blocks to
  // reject count from 1.
  if (!TakeInt("--baud", 1, Options.Baud) || !TakeInt("--latency-ms", 0, Options.LatencyMs) ||
      !TakeInt("--nak-block", 1, Options.Session.NakBlock) ||
      !TakeInt("--cancel-after", 0, Options.Session.CancelAfter) ||
      !TakeInt("--stall-after", 0, Options.Session.StallAfter) ||
      !TakeInt("--reset-wait-ms", 1, Options.ResetWaitMs)) {
    return prError;
  }
  if (Parser.Has("--out")) {
    Options.OutDir = Parser.Value("--out");
    // An empty folder is refused instead of falling back to the default.
    if (Options.OutDir.empty()) {
      Error = "--out needs a folder";
      return prError;
    }
  }
  std::string Start = Parser.Value("--start", "crc");
  if (Start == "crc" || Start == "nak" || Start == "g") {
    // The engine runs plain YModem for both crc and nak: the session filter turns a 132-byte
    // checksum frame into the 133-byte CRC frame the engine verifies.
    Options.Session.ChecksumMode = Start == "nak";
    Options.Protocol = Start == "g" ? YModemG : YModem;
  } else {
    Error = "--start takes nak, crc or g, not \"" + Start + "\"";
    return prError;
  }
  return prRun;
}
