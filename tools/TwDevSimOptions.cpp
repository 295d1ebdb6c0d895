/*
 * Turns the simulator's command line into a filled options structure, or into a request for help
 * or an error text. ParseDevSimArguments walks the arguments once and writes each setting as it is
 * accepted, so an option that isn't given keeps the value the caller's structure came with. After
 * an error or a help request, the settings read before it remain in the structure. DevSimUsage
 * holds the matching text, whose limits and defaults are written by hand and must be kept in step
 * with the parser.
 */
#include "TwDevSimOptions.h"

#include <charconv>

namespace {

// from_chars takes no leading space or plus sign and reports overflow through Ec. Comparing End
// with the end of the text rejects "9600x", where it stops at the "x". Value is written on success
// alone, so a bad number leaves the option as it was.
bool ParseInt(const std::string& Text, int Min, int& Value) {
  int Parsed = 0;
  auto [End, Ec] = std::from_chars(Text.data(), Text.data() + Text.size(), Parsed);
  if (Ec != std::errc() || End != Text.data() + Text.size() || Parsed < Min) {
    return false;
  }
  Value = Parsed;
  return true;
}

} // namespace

std::string DevSimUsage() {
  return "Usage: twr52-devsim [OPTION]...\n"
         "A simulated Tarnwell R-52 on a pseudo-terminal, registered as a COMn port\n"
         "(a link in $XDG_CONFIG_HOME/twr52update/ports, removed on exit).\n"
         "It takes \"9\" (ping), \"D\" (enter the loader) and \"X\" (reset); after \"D\" it\n"
         "receives the image with YModem and keeps it.\n"
         "\n"
         "The first output line is the port: \"COMn DEVICE\". Then one line per event:\n"
         "ping, download, reset, file SIZE PATH, error CODE COUNT,\n"
         "received SIZE SHA256 PATH, failed CODE MEANING.\n"
         "\n"
         "  --out DIR          keep received images in DIR (default: the current folder)\n"
         "  --once             end after one update (\"X\" after a transfer); status 0 only\n"
         "                     when an image arrived whole\n"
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
         "  --help             show this text\n";
}

TTwParseResult ParseDevSimArguments(const std::vector<std::string>& Args, TTwDevSimOptions& Options,
                                    std::string& Error) {
  for (size_t i = 0; i < Args.size(); ++i) {
    std::string Name = Args[i];
    std::string Value;
    bool HasValue = false;
    // Name loses the "=value" part here so that the comparisons below see the bare option; Args[i]
    // keeps the full text for the last error message.
    if (auto Eq = Name.find('='); Name.rfind("--", 0) == 0 && Eq != std::string::npos) {
      Value = Name.substr(Eq + 1);
      Name.resize(Eq);
      HasValue = true;
    }
    // An inline value wins; otherwise the next argument is consumed by moving i, which the lambda
    // shares with the loop. That argument is taken even if it starts with a dash: "--out --once"
    // names a folder "--once".
    auto TakeValue = [&]() -> bool {
      if (HasValue) {
        return true;
      }
      if (i + 1 >= Args.size()) {
        Error = Name + " needs a value";
        return false;
      }
      Value = Args[++i];
      return true;
    };
    // Min is the lowest value the option accepts. "--baud=0" fails with "--baud: not a number of
    // at least 1: 0".
    auto TakeInt = [&](int Min, int& Target) -> bool {
      if (!TakeValue()) {
        return false;
      }
      if (!ParseInt(Value, Min, Target)) {
        Error = Name + ": not a number of at least " + std::to_string(Min) + ": " + Value;
        return false;
      }
      return true;
    };
    // A switch with an inline value, such as "--once=1", matches no branch and ends as an unknown
    // option.
    bool Flag = !HasValue;
    // Help returns at once, so later arguments are not checked.
    if (Name == "--help" || Name == "-h") {
      return prHelp;
    } else if (Name == "--once" && Flag) {
      Options.Once = true;
    } else if (Name == "--silent" && Flag) {
      Options.Silent = true;
    } else if (Name == "--out") {
      if (!TakeValue()) {
        return prError;
      }
      // Reached by "--out=" as well as by an empty argument after "--out".
      if (Value.empty()) {
        Error = "--out: empty folder name";
        return prError;
      }
      Options.OutDir = Value;
    } else if (Name == "--baud") {
      if (!TakeInt(1, Options.Baud)) {
        return prError;
      }
    } else if (Name == "--latency-ms") {
      if (!TakeInt(0, Options.LatencyMs)) {
        return prError;
      }
    } else if (Name == "--nak-block") {
      if (!TakeInt(1, Options.Session.NakBlock)) {
        return prError;
      }
    } else if (Name == "--cancel-after") {
      // Zero is allowed here, unlike for --nak-block: the usage text counts to the block after
      // block N, so 0 points at block 1.
      if (!TakeInt(0, Options.Session.CancelAfter)) {
        return prError;
      }
    } else if (Name == "--stall-after") {
      if (!TakeInt(0, Options.Session.StallAfter)) {
        return prError;
      }
    } else if (Name == "--start") {
      if (!TakeValue()) {
        return prError;
      }
      // Each mode sets both fields, so a repeated --start leaves nothing of the earlier one: "nak"
      // then "g" ends with ChecksumMode false.
      if (Value == "crc") {
        Options.Session.ChecksumMode = false;
        Options.Protocol = YModem;
      } else if (Value == "nak") {
        Options.Session.ChecksumMode = true;
        Options.Protocol = YModem;
      } else if (Value == "g") {
        Options.Session.ChecksumMode = false;
        Options.Protocol = YModemG;
      } else {
        Error = "--start: nak, crc or g, not " + Value;
        return prError;
      }
    } else {
      Error = "unknown option: " + Args[i];
      return prError;
    }
  }
  return prRun;
}
