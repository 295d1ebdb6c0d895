// The port's error codes on POSIX are errno values.
#include "SpToolPortHint.h"

#include <cerrno>

std::string SpPortOpenHint(int ErrorCode) {
  switch (ErrorCode) {
  case EACCES:
    return "add yourself to the dialout group, then log in again";
  case ENOTTY:
    return "not a serial port";
  default:
    return "";
  }
}
