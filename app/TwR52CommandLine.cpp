/*
 * Reads the arguments in one pass from left to right into a command, collecting notes about what
 * it ignores. Help, version and an incomplete --demo end the pass at once. Plain words are only
 * gathered on the way and are judged at the end, when it is known whether --demo was given.
 * Toolkit options are skipped without a note, together with their values, so that a value is not
 * mistaken for a file.
 */
#include "TwR52CommandLine.h"

#include <algorithm>
#include <array>
#include <string_view>

std::string WindowUsage() {
  return "Usage: twr52update [FILE]\n"
         "  or:  twr52update --demo PORT FILE\n"
         "The Tarnwell R-52 update window: choose the firmware image (.bin) with File\n"
         "Open (or give it as FILE, or drop it on the window), the serial port in the\n"
         "chooser at the bottom, press Connect, then Download. The window keeps no\n"
         "settings; the ports it lists are those of \"twr52flash --list\".\n"
         "\n"
         "  FILE              take FILE as File Open's choice when the window opens,\n"
         "                    with File Open's checks (a .bin file)\n"
         "  --demo PORT FILE  show the window updating a device without anyone at the\n"
         "                    keyboard: wait for PORT (COMn or its device) in the\n"
         "                    chooser, take FILE as File Open's choice, press Connect\n"
         "                    and Download, wait for the end and close the window.\n"
         "                    Made for twr52-devsim (scripts/run.sh --demo); a real\n"
         "                    device on PORT gets FILE as its firmware\n"
         "  --help            show this text\n"
         "  --version         print the version and the commit it was built from\n"
         "Other options are ignored with a note on standard error.\n"
         "\n"
         "Exit status: 0; with --demo, 0 only when the window showed \"Download\n"
         "Completed\", 1 when it did not, 2 for a wrong command line.\n";
}

namespace {

// The toolkit's options that take the next argument as their value; given as
// -name or --name, or as -name=value.
constexpr std::array<std::string_view, 15> KToolkitOptionsWithValue = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
    "geometry", "qwindowicon",        "icon",          "qwindowtitle", "title",
    "display",  "name",               "session",       "style",  "stylesheet"};
// These take no value, so the argument after them is still read: "-sync image.bin" leaves
// image.bin as the file.
constexpr std::array<std::string_view, 7> KToolkitFlags = {
    "reverse", "nograb", "dograb", "sync", "widgetcount", "testability", "qmljsdebugger"};

// The name of an option written -name or --name, without its "=value".
std::string_view OptionName(std::string_view Arg) {
  // "--style=x" loses two characters and "-style" one, and both give "style". Without a "=", find
  // returns npos and substr takes all the rest. Arg must not be empty; the caller passes only
  // arguments of two or more characters that start with a dash.
  Arg.remove_prefix(Arg.size() > 1 && Arg[1] == '-' ? 2 : 1);
  return Arg.substr(0, Arg.find('='));
}

bool Contains(const auto& List, std::string_view Name) {
  return std::find(List.begin(), List.end(), Name) != List.end();
}

} // namespace

TTwWindowCommand ParseWindowArguments(const std::vector<std::string>& Args) {
  TTwWindowCommand Command;
  std::vector<std::string> Files;
  bool Options = true;
  for (size_t I = 0; I < Args.size(); ++I) {
    const std::string& Arg = Args[I];
    // A lone "-" and an empty argument count as files, as does everything after "--".
    if (!Options || Arg.size() < 2 || Arg[0] != '-') {
      Files.push_back(Arg);
      continue;
    }
    if (Arg == "--") {
      Options = false;
      continue;
    }
    if (Arg == "--help" || Arg == "-h") {
      // Returning here overrides a --demo seen earlier and leaves the later arguments unread.
      Command.Kind = wcHelp;
      return Command;
    }
    if (Arg == "--version") {
      Command.Kind = wcVersion;
      return Command;
    }
    if (Arg == "--demo") {
      // Both values must exist: with --demo at index 0, three arguments pass (2 >= 3 is false) and
      // two do not. The values are taken as they stand, even when they start with a dash.
      if (I + 2 >= Args.size() || Args[I + 1].empty() || Args[I + 2].empty()) {
        Command.Kind = wcError;
        Command.Error = "--demo needs a PORT and a FILE";
        return Command;
      }
      Command.Kind = wcDemo;
      Command.Port = Args[I + 1];
      Command.File = Args[I + 2];
      I += 2;
      continue;
    }
    const std::string_view Name = OptionName(Arg);
    if (Contains(KToolkitOptionsWithValue, Name)) {
      // "-style fusion" uses up two arguments, "-style=fusion" one. If the value is missing at the
      // end of the line, the extra step simply ends the loop.
      if (Arg.find('=') == std::string::npos) {
        ++I; // its value
      }
      continue;
    }
    if (Contains(KToolkitFlags, Name)) {
      continue;
    }
    Command.Notes.push_back("ignoring the unknown option \"" + Arg + "\"");
  }
  // Checked after the loop because stray files may stand before --demo as well as after it.
  if (Command.Kind == wcDemo) {
    for (const std::string& File : Files) {
      Command.Notes.push_back("ignoring \"" + File + "\": --demo opens its own FILE");
    }
    return Command;
  }
  if (!Files.empty()) {
    Command.File = Files.front();
    for (size_t I = 1; I < Files.size(); ++I) {
      Command.Notes.push_back("ignoring \"" + Files[I] + "\": the window opens one image, \"" +
                              Files.front() + "\"");
    }
  }
  return Command;
}
