#include "TwR52CommandLine.h"

std::string WindowUsage() {
  return "Usage: twr52update\n"
         "  or:  twr52update --demo PORT FILE\n"
         "The Tarnwell R-52 update window: choose the firmware image (.bin) with File\n"
         "Open, the serial port in the chooser at the bottom, press Connect, then\n"
         "Download. The window takes no other command line and keeps no settings; the\n"
         "ports it lists are those of \"twr52flash --list\".\n"
         "\n"
         "  --demo PORT FILE  show the window updating a device without anyone at the\n"
         "                    keyboard: wait for PORT (COMn or its device) in the\n"
         "                    chooser, take FILE as File Open's choice, press Connect\n"
         "                    and Download, wait for the end and close the window.\n"
         "                    Made for twr52-devsim (scripts/run.sh --demo); a real\n"
         "                    device on PORT gets FILE as its firmware\n"
         "  --help            show this text\n"
         "  --version         print the version and the commit it was built from\n"
         "\n"
         "Exit status: 0; with --demo, 0 only when the window showed \"Download\n"
         "Completed\", 1 when it did not, 2 for a wrong command line.\n";
}

TTwWindowCommandKind InformationRequest(const std::vector<std::string>& Args) {
  for (const std::string& Arg : Args) {
    if (Arg == "--help" || Arg == "-h") {
      return wcHelp;
    }
    if (Arg == "--version") {
      return wcVersion;
    }
  }
  return wcWindow;
}

TTwWindowCommand ParseWindowArguments(const std::vector<std::string>& Args) {
  TTwWindowCommand Command;
  if (Args.empty()) {
    return Command;
  }
  if (Args[0] == "--demo") {
    if (Args.size() != 3 || Args[1].empty() || Args[2].empty()) {
      Command.Kind = wcError;
      Command.Error = "--demo needs a PORT and a FILE";
      return Command;
    }
    Command.Kind = wcDemo;
    Command.Port = Args[1];
    Command.File = Args[2];
    return Command;
  }
  Command.Kind = wcError;
  Command.Error = "unexpected argument \"" + Args[0] + "\"";
  return Command;
}
