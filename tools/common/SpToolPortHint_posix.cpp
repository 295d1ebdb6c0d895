// The port's error codes on POSIX are errno values. The port component's fixed
// messages are Windows's ("Specified device not found", "Error writing dcb"):
// the hint says the same in the terms of this system.
#include "SpToolPortHint.h"

#include "SpNetPortName.h"
#include "SpToolPort.h"
#include "SpToolPortHolder.h"

#include <cerrno>
#include <sys/stat.h>

namespace {

constexpr TSpNetHintCodes KNetCodes{
    ECONNREFUSED, {ETIMEDOUT, EHOSTUNREACH, ENETUNREACH}, ENOENT, EPROTONOSUPPORT};

} // namespace

std::string SpPortOpenHint(const std::string& Name, int ErrorCode) {
  if (SpIsNetPortName(Name))
    return SpNetPortHint(ErrorCode, KNetCodes);
  switch (ErrorCode) {
  case EACCES:
    return "add yourself to the dialout group, then log in again";
  case ENOTTY:
    return "not a serial port";
  case EINVAL:
    return "the device refused the line settings (115200 bit/s, 8N1, no flow control)";
  case EBUSY: {
    std::string Device, Ignored;
    SpResolvePortName(Name, Device, Ignored);
    const std::string Holder = SpPortHolder(Device);
    return Holder.empty() ? "busy: another program has it open"
                          : "busy: " + Holder + " has it open";
  }
  case ENOENT: {
    // "ttyUSB0" is a path in the current folder; the device is in /dev.
    struct stat Info {};
    const std::string Device = "/dev/" + Name;
    if (Name.find('/') == std::string::npos && !Name.empty() &&
        ::stat(Device.c_str(), &Info) == 0 && S_ISCHR(Info.st_mode)) {
      return "did you mean " + Device + "?";
    }
    return "no such device: check the name, and that the adapter is plugged in";
  }
  case ENXIO:
  case ENODEV:
    return "no such device: the adapter is gone or its driver is not loaded";
  default:
    return "";
  }
}
