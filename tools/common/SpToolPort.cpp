/*
 * Turns the port name a user typed into the device string for TSpComm, and reads the connect
 * timeout and the file of port names. SpResolvePortName tries the forms in a fixed order (URL,
 * device path, COM number, plain path), and the first that matches decides. SpApplyPortName builds
 * on it and changes Comm only when the name resolves. Names from a ports file are handed back as
 * written, not resolved.
 */
#include "SpToolPort.h"

#include "SpComPorts.h"
#include "SpComm.h"
#include "SpNetPortName.h"
#include "SpToolArgs.h"
#include "SpToolFile.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

bool SpResolvePortName(const std::string& Name, std::string& Device, std::string& Error) {
  if (SpHasUrlScheme(Name)) {
    // Never a file name: a mistyped address must not open a file of that name.
    TSpNetAddress Address;
    if (!SpParseNetPortName(Name, Address, Error))
      return false;
    Device = Name;
    return true;
  }
  if (SpIsDevicePath(Name)) {
    Device = Name;
    return true;
  }
  std::string Com = Name;
  if (Com.rfind("\\\\.\\", 0) == 0)
    Com = Com.substr(4);
  int Number = 0;
  // The digit test on the fourth character matters because SpParseInt accepts a sign: COM+3 would
  // otherwise pass as port 3. "com7" gives 7, while COM0, COM3x and a number too large for int
  // fall through and are treated as paths.
  if (Com.size() > 3 && std::toupper(static_cast<unsigned char>(Com[0])) == 'C' &&
      std::toupper(static_cast<unsigned char>(Com[1])) == 'O' &&
      std::toupper(static_cast<unsigned char>(Com[2])) == 'M' &&
      std::isdigit(static_cast<unsigned char>(Com[3])) && SpParseInt(Com.substr(3), Number) &&
      Number > 0) {
    Device = ResolveComPort(Number);
    if (Device.empty()) {
      Error = "COM" + std::to_string(Number) + " is not in the port list";
      return false;
    }
    return true;
  }
  if (Name.empty()) {
    Error = "an empty port name is neither a COMn name nor a device path";
    return false;
  }
  // Anything else is a path; the port opens it as it is and says why it cannot.
  std::error_code Ec;
  const std::filesystem::path Absolute = std::filesystem::absolute(SpFsPath(Name), Ec);
  if (Ec) {
    Error = "cannot resolve \"" + Name + "\": " + Ec.message();
    return false;
  }
  // Normalizing works on the text alone, so links are not followed: in /home/u, "./ttyV0" becomes
  // /home/u/ttyV0.
  Device = SpUtf8Path(Absolute.lexically_normal());
  return true;
}

bool SpApplyPortName(const std::string& Name, TSpComm& Comm, std::string& Error) {
  std::string Device;
  if (!SpResolvePortName(Name, Device, Error))
    return false;
  Comm.DeviceName = Device;
  return true;
}

bool SpConnectTimeoutValue(bool Given, const std::string& Text, int& Ms, std::string& Error) {
  // Set before any check, so Ms holds the default on failure as well. The usage text below states
  // it as 5 seconds; change both together.
  Ms = 5000;
  if (!Given)
    return true;
  int Seconds = 0;
  if (!SpParseInt(Text, Seconds) || Seconds < 1 || Seconds > 3600) {
    Error = "--connect-timeout takes whole seconds from 1 to 3600, not \"" + Text + "\"";
    return false;
  }
  Ms = Seconds * 1000;
  return true;
}

bool SpReadPortsFile(const std::string& Path, std::vector<std::string>& Ports, std::string& Error) {
  std::ifstream In(SpFsPath(Path));
  if (!In) {
    Error = "cannot read the ports file " + Path + ": " + std::strerror(errno);
    return false;
  }
  std::string Line;
  while (std::getline(In, Line)) {
    // The carriage return counts as a blank so that files with Windows line ends read the same
    // elsewhere. For two spaces, COM3, a space and a carriage return, First is 2 and Last is 5,
    // which leaves "COM3".
    const size_t First = Line.find_first_not_of(" \t\r");
    if (First == std::string::npos || Line[First] == '#')
      continue;
    const size_t Last = Line.find_last_not_of(" \t\r");
    Ports.push_back(Line.substr(First, Last - First + 1));
  }
  // getline ends the loop at the end of the file and on a read error alike; bad() tells the two
  // apart. Names read before the error stay in Ports.
  if (In.bad()) {
    Error = "cannot read the ports file " + Path + ": reading it failed";
    return false;
  }
  return true;
}

std::string SpNetPortUsage() {
  return "A PORT on another machine is rfc2217://HOST:PORT (a telnet RFC 2217 server such\n"
         "as ser2net: the line's settings are set remotely) or socket://HOST:PORT (a raw\n"
         "TCP bridge; the line keeps the server's settings). Connecting and setting up the\n"
         "line may take --connect-timeout seconds (default 5). RFC 2217 and raw TCP are\n"
         "neither authenticated nor encrypted: anyone on the network can reach the port\n"
         "and read the image. Outside a trusted network use an SSH tunnel\n"
         "(ssh -N -L 3001:localhost:3001 station3, then rfc2217://localhost:3001) or\n"
         "ser2net's TLS with a local client such as stunnel. Nothing here listens on the\n"
         "network.\n";
}
