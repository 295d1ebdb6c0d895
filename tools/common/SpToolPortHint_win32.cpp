// The port's error codes on Windows are GetLastError values.
#include "SpToolPortHint.h"

#include "SpNetPortName.h"

#include <windows.h>

namespace {

std::string NetPortHint(int ErrorCode) {
  switch (ErrorCode) {
  case WSAECONNREFUSED:
    return "nothing accepts connections there: is the server (ser2net) running on that port?";
  case WSAETIMEDOUT:
  case WSAEHOSTUNREACH:
  case WSAENETUNREACH:
    return "no answer in time: check the address and the network, or raise --connect-timeout";
  case ERROR_FILE_NOT_FOUND:
    return "the host name is not known here: check it, or give its address";
  case WSAEPROTONOSUPPORT:
    return "not an RFC 2217 server: a ser2net accepter needs telnet(rfc2217), or use socket://";
  default:
    return "";
  }
}

} // namespace

std::string SpPortOpenHint(const std::string& Name, int ErrorCode) {
  if (SpIsNetPortName(Name))
    return NetPortHint(ErrorCode);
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
