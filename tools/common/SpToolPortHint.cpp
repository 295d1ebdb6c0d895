/*
 * Maps an error code to one line of advice by comparing it with the numbers the caller passes in,
 * so the wording needs no system header. A code that matches none of them gives an empty string.
 */
#include "SpToolPortHint.h"

#include <algorithm>
#include <iterator>

std::string SpNetPortHint(int ErrorCode, const TSpNetHintCodes& Codes) {
  if (ErrorCode == Codes.Refused)
    return "nothing accepts connections there: is the server (ser2net) running on that port?";
  if (std::find(std::begin(Codes.NoAnswer), std::end(Codes.NoAnswer), ErrorCode) !=
      std::end(Codes.NoAnswer))
    return "no answer in time: check the address and the network, or raise --connect-timeout";
  if (ErrorCode == Codes.UnknownHost)
    return "the host name is not known here: check it, or give its address";
  if (ErrorCode == Codes.NotRfc2217)
    return "not an RFC 2217 server: a ser2net accepter needs telnet(rfc2217), or use socket://";
  return "";
}
