#include "SpToolPort.h"

#include "SpComPorts.h"
#include "SpComm.h"
#include "SpNetPortName.h"
#include "SpToolArgs.h"
#include "SpToolFile.h"

#include <cctype>
#include <filesystem>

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
