// The machine's serial ports, as COMn names.
//
// Windows: the values under HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM.
// Linux: a device map in place of that key (SpComPortMap.h).
#pragma once

#include "SpClasses.h"

#include <string>

// Replaces Strings with the sorted port names; leaves it untouched when the port
// source cannot be read. On Linux each name reads "COMn (device)", device relative
// to /dev; on Windows "COMn (friendly name)" where the system's device
// information names the port's device, bare "COMn" where it does not. Field 0
// is always the COMn name.
void EnumComPorts(TStringList& Strings);
// The chooser's entry for Port and the name of its device: "COM5 (USB Serial
// Port)" for "USB Serial Port (COM5)" (the port the name ends with is dropped);
// Port alone when the name is empty.
std::string ComPortEntry(const std::string& Port, const std::string& DeviceName);

// The number of Delimiter-separated fields of Text; a trailing delimiter opens none.
int CountTokens(const std::string& Text, char Delimiter);
// Field Index (from 0) of Text into Token; false (Token empty) when there is none.
bool GetToken(const std::string& Text, unsigned Index, std::string& Token, char Delimiter);

// The device that COMn opens; empty when the port list has no COMn. Windows:
// \\.\COMn when the registry's list names COMn.
std::string ResolveComPort(int Number);
// A name opened as it is, without the port list: Linux, a path from the root
// (/dev/ttyUSB0, a pseudo-terminal); Windows, a device or a file path
// (\\.\COM12, C:\...).
bool SpIsDevicePath(const std::string& Name);
// The network port (rfc2217://..., socket://...) a port's full name opens: the
// name itself, or what the port list gives its COMn; empty for a local port.
std::string SpRemotePortName(const std::string& FullName);
