// The port's error codes on Windows are GetLastError values.
#include "SpToolPortHint.h"

#include <windows.h>

std::string SpPortOpenHint(const std::string&, int ErrorCode) {
  switch (ErrorCode) {
  case ERROR_ACCESS_DENIED:
    return "another program has the port open";
  case ERROR_INVALID_FUNCTION:
  case ERROR_NOT_SUPPORTED:
    return "not a serial port";
  default:
    return "";
  }
}
