// Linux: the device map that stands in for Windows' list of serial ports. Pinned
// entries are comN symbolic links in a per-user folder (private to the user),
// each giving COMn to the device it points at (a pseudo-terminal of the
// simulator, a /dev/serial/by-id link, ...) or to a port on another machine,
// the link's text being its address (rfc2217://station3:3001), except links left
// over by a program that registered them and has ended. Then the detected devices
// /dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM* (each family from 0 up to its first
// missing number, 8250 placeholders without a UART skipped) take the unused
// numbers from COM1 upwards, in that order.
#pragma once

#include "SpComPorts.h"

#include <string>
#include <vector>

struct TSpComPortEntry {
  int Number;         // n of COMn
  std::string Device; // the device path the name opens
};

// Where the map's sources live; tests point them at temporary folders.
struct TSpComPortSources {
  std::string LinkFolder;                     // the per-user folder of comN links
  std::string SysClassTty = "/sys/class/tty"; // detected devices
  std::string DevFolder = "/dev";
};

// The per-user link folder: $XDG_CONFIG_HOME/twr52update/ports, or
// $HOME/.config/twr52update/ports.
std::string ComPortLinkFolder();
TSpComPortSources DefaultComPortSources();
// The device map, sorted by number.
std::vector<TSpComPortEntry> ReadComPortMap(const TSpComPortSources& Sources);
// EnumComPorts on the given sources; untouched when neither source can be read.
void EnumComPorts(TStringList& Strings, const TSpComPortSources& Sources);

// The device map on the given sources.
std::string ResolveComPort(int Number, const TSpComPortSources& Sources);
// Pins Device as the lowest COMn the map does not use (a link in the per-user
// folder, created 0700 when missing); returns n. Dangling links keep their
// numbers. Safe against a concurrent registration. Throws std::runtime_error.
// The link belongs to this process (SpComPortOwner.h) until it is unregistered
// or the process ends; after that the map leaves it out and removes it, so a
// killed program's link never names another program's pseudo-terminal.
int RegisterComPortLink(const std::string& Device);
int RegisterComPortLink(const std::string& Device, const TSpComPortSources& Sources);
// Removes the link comN (only a link).
void UnregisterComPortLink(int Number);
void UnregisterComPortLink(int Number, const TSpComPortSources& Sources);
