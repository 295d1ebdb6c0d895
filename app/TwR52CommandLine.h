// The window's command line: none, apart from the help, the version, and a
// demonstration that drives the window by itself.
#pragma once

#include <string>
#include <vector>

enum TTwWindowCommandKind { wcWindow, wcHelp, wcVersion, wcDemo, wcError };

struct TTwWindowCommand {
  TTwWindowCommandKind Kind = wcWindow;
  std::string Port;  // wcDemo: the COMn name or device of the chooser entry to use
  std::string File;  // wcDemo: the firmware image to send
  std::string Error; // wcError: what is wrong
};

// --help and --version, looked for before the toolkit starts (they need no
// display); anything else is left for ParseWindowArguments.
TTwWindowCommandKind InformationRequest(const std::vector<std::string>& Args);
// The arguments the toolkit left after taking its own (-platform, -style, ...).
TTwWindowCommand ParseWindowArguments(const std::vector<std::string>& Args);
std::string WindowUsage();
