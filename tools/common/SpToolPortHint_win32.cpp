// The port's error codes on Windows are GetLastError values.
#include "SpToolPortHint.h"

#include "SpNetPortName.h"

#include <windows.h>

namespace {

// The unknown host is a file error among Winsock codes, since the port component reports it as a
// device not found.
const TSpNetHintCodes KNetCodes{WSAECONNREFUSED,
                                {WSAETIMEDOUT, WSAEHOSTUNREACH, WSAENETUNREACH},
                                ERROR_FILE_NOT_FOUND,
                                WSAEPROTONOSUPPORT};

} // namespace

std::string SpPortOpenHint(const std::string& Name, int ErrorCode) {
  // Decided first, so a network port never gets the serial advice below, whatever its code.
  if (SpIsNetPortName(Name))
    return SpNetPortHint(ErrorCode, KNetCodes);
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
