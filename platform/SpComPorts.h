// The machine's serial ports, as COMn names.
//
// Windows: the values under HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM.
// Linux: a device map in place of that key. Pinned entries are comN symbolic links
// in a per-user folder (private to the user), each giving COMn to the device it
// points at (a pseudo-terminal of the simulator, a /dev/serial/by-id link, ...).
// Then the detected devices /dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM* (each family
// from 0 up to its first missing number, 8250 placeholders without a UART skipped)
// take the unused numbers from COM1 upwards, in that order.
#pragma once

#include "SpClasses.h"

#include <string>
#include <vector>

// Replaces Strings with the sorted port names; leaves it untouched when the port
// source cannot be read. On Linux each name reads "COMn (device)", device relative
// to /dev, so field 0 is the COMn name.
void EnumComPorts(TStringList& Strings);

// The number of Delimiter-separated fields of Text; a trailing delimiter opens none.
int CountTokens(const std::string& Text, char Delimiter);
// Field Index (from 0) of Text into Token; false (Token empty) when there is none.
bool GetToken(const std::string& Text, unsigned Index, std::string& Token, char Delimiter);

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
// The device that COMn opens; empty when the port list has no COMn. Windows:
// \\.\COMn when the registry's list names COMn.
std::string ResolveComPort(int Number);
// A name opened as it is, without the port list: Linux, a path from the root
// (/dev/ttyUSB0, a pseudo-terminal); Windows, a device or a file path
// (\\.\COM12, C:\...).
bool SpIsDevicePath(const std::string& Name);

// Linux only: the device map on the given sources.
std::string ResolveComPort(int Number, const TSpComPortSources& Sources);
// Pins Device as the lowest COMn the map does not use (a link in the per-user
// folder, created 0700 when missing); returns n. Dangling links keep their
// numbers. Safe against a concurrent registration. Throws std::runtime_error.
int RegisterComPortLink(const std::string& Device);
int RegisterComPortLink(const std::string& Device, const TSpComPortSources& Sources);
// Removes the link comN (only a link).
void UnregisterComPortLink(int Number);
void UnregisterComPortLink(int Number, const TSpComPortSources& Sources);
