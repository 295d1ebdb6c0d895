// Network port names, the same on every system.
#include "SpNetPortName.h"

#include "SpParse.h"

#include <cctype>

namespace {

// Only Text is folded to lower case, so Prefix must be given in lower case.
bool StartsWithNoCase(const std::string& Text, const char* Prefix) {
  for (size_t I = 0; Prefix[I]; ++I)
    if (I >= Text.size() || std::tolower(static_cast<unsigned char>(Text[I])) != Prefix[I])
      return false;
  return true;
}

const char* const KForm = "give rfc2217://HOST:PORT or socket://HOST:PORT";

} // namespace

bool SpHasUrlScheme(const std::string& Name) {
  const size_t At = Name.find("://");
  // Ruling out an empty scheme here also makes Name[0] below a character of the scheme.
  if (At == std::string::npos || At == 0)
    return false;
  for (size_t I = 0; I < At; ++I)
    if (!std::isalnum(static_cast<unsigned char>(Name[I])) && Name[I] != '+' && Name[I] != '-' &&
        Name[I] != '.')
      return false;
  return std::isalpha(static_cast<unsigned char>(Name[0])) != 0;
}

bool SpIsNetPortName(const std::string& Name) {
  return StartsWithNoCase(Name, "rfc2217://") || StartsWithNoCase(Name, "socket://");
}

// Host and Port are written only once everything has passed, but Scheme may already be set when
// this returns false.
bool SpParseNetPortName(const std::string& Name, TSpNetAddress& Address, std::string& Error) {
  std::string Rest;
  if (StartsWithNoCase(Name, "rfc2217://")) {
    Address.Scheme = nsRfc2217;
    Rest = Name.substr(10);
  } else if (StartsWithNoCase(Name, "socket://")) {
    Address.Scheme = nsSocket;
    Rest = Name.substr(9);
  } else {
    Error = "\"" + Name + "\" is no network port: " + KForm;
    return false;
  }
  std::string Host, Port;
  if (!Rest.empty() && Rest[0] == '[') {
    const size_t Close = Rest.find(']');
    // Refuses a missing bracket, nothing behind it, and anything but a colon there. "[::1]:2217"
    // has Close at 4, which gives the host "::1" and the port "2217".
    if (Close == std::string::npos || Close + 1 >= Rest.size() || Rest[Close + 1] != ':') {
      Error = "\"" + Name + "\": an IPv6 address is written [ADDRESS]:PORT";
      return false;
    }
    Host = Rest.substr(1, Close - 1);
    Port = Rest.substr(Close + 2);
  } else {
    const size_t Colon = Rest.rfind(':');
    if (Colon == std::string::npos) {
      Error = "\"" + Name + "\" has no port number: " + KForm;
      return false;
    }
    Host = Rest.substr(0, Colon);
    Port = Rest.substr(Colon + 1);
    // The split was at the last colon, so "::1:80" arrives here as "::1" and "80". A colon left in
    // the host means an IPv6 address without brackets, where the port can't be told from the
    // address.
    if (Host.find(':') != std::string::npos) {
      Error = "\"" + Name + "\": an IPv6 address is written [ADDRESS]:PORT";
      return false;
    }
  }
  if (Host.empty()) {
    Error = "\"" + Name + "\" has no host: " + KForm;
    return false;
  }
  // Catches pieces of a longer URL, such as a path or a user name, before they are taken for a
  // host name.
  for (char C : Host)
    if (std::isspace(static_cast<unsigned char>(C)) || C == '/' || C == '@' || C == '?' ||
        C == '#') {
      Error = "\"" + Name + "\" has no valid host: " + KForm;
      return false;
    }
  int64_t Number = 0;
  // An empty port, a sign, trailing text such as "80/" and a number out of range all end in this
  // one message.
  if (SpParseInteger(Port, TSpSign::spNoSign, 1, 65535, Number) != TSpParseStatus::spOk) {
    Error = "\"" + Name + "\": the port number must be 1 to 65535";
    return false;
  }
  Address.Host = Host;
  Address.Port = static_cast<int>(Number);
  return true;
}
