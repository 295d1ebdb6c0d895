// The window's command line: an optional firmware image to open, the help, the
// version, and a demonstration that drives the window by itself. Read before the
// toolkit starts, so that a wrong command line is answered without a display.
#pragma once

#include <string>
#include <vector>

enum TTwWindowCommandKind { wcWindow, wcHelp, wcVersion, wcDemo, wcError };

struct TTwWindowCommand {
  TTwWindowCommandKind Kind = wcWindow;
  std::string Port;  // wcDemo: the COMn name or device of the chooser entry to use
  std::string File;  // wcDemo: the firmware image to send; wcWindow: the image to open, or ""
  std::string Error; // wcError: what is wrong
  // What was ignored (unknown options, extra file names), one line each for
  // standard error: Explorer's "Open with" and a drop on the program's icon
  // must always get a window.
  std::vector<std::string> Notes;
};

// The whole command line but the program's name. The toolkit's own options
// (-platform NAME, -style NAME, ...) are passed over: the toolkit takes them.
TTwWindowCommand ParseWindowArguments(const std::vector<std::string>& Args);
std::string WindowUsage();
