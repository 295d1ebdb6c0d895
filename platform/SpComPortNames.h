// The names Windows gives the devices behind its serial ports (Windows builds only).
#pragma once

#include <map>
#include <string>

// The friendly name of each present device of the Ports class ("USB Serial
// Port (COM5)"), by its port name in capitals ("COM5"); empty where the system
// has no such information.
std::map<std::string, std::string> ComPortFriendlyNames();
