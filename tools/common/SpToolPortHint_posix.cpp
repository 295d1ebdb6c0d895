// The port's error codes on POSIX are errno values.
#include "SpToolPortHint.h"

#include <cerrno>
#include <sys/stat.h>

std::string SpPortOpenHint(const std::string& Name, int ErrorCode) {
  switch (ErrorCode) {
  case EACCES:
    return "add yourself to the dialout group, then log in again";
  case ENOTTY:
    return "not a serial port";
  case ENOENT: {
    // "ttyUSB0" is a path in the current folder; the device is in /dev.
    struct stat Info {};
    const std::string Device = "/dev/" + Name;
    if (Name.find('/') == std::string::npos && !Name.empty() &&
        ::stat(Device.c_str(), &Info) == 0 && S_ISCHR(Info.st_mode)) {
      return "did you mean " + Device + "?";
    }
    return "";
  }
  default:
    return "";
  }
}
