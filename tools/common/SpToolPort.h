// Port names as the tools take them: a COMn name from the port list (any letter
// case, also "\\.\COMn"), a device path such as /dev/ttyUSB0 or a pseudo-terminal,
// absolute or relative to the current folder (tty-x, ./ttyV0), or a port on
// another machine (rfc2217://HOST:PORT, socket://HOST:PORT).
#pragma once

#include <string>
#include <vector>

class TSpComm;

// The device the name opens; false with Error set when it names nothing usable.
bool SpResolvePortName(const std::string& Name, std::string& Device, std::string& Error);
// Resolves Name and points Comm at the device (Comm must be closed).
bool SpApplyPortName(const std::string& Name, TSpComm& Comm, std::string& Error);

// --connect-timeout SECONDS (1..3600) in ms; 5000 when absent. False with Error.
bool SpConnectTimeoutValue(bool Given, const std::string& Text, int& Ms, std::string& Error);
// The ports a --ports-file names, one a line; blank lines and lines whose first
// non-blank character is '#' are skipped, blanks around a name are dropped.
bool SpReadPortsFile(const std::string& Path, std::vector<std::string>& Ports, std::string& Error);
// The --help paragraph on network ports and their security, for both tools.
std::string SpNetPortUsage();
