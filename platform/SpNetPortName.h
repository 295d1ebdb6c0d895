// Serial ports on other machines, named by address: rfc2217://HOST:PORT (telnet
// with the COM-PORT-OPTION of RFC 2217, so the line's settings reach the remote
// port) and socket://HOST:PORT (a raw TCP byte pipe without settings). HOST is a
// name, an IPv4 address or an IPv6 address in brackets ([::1]).
#pragma once

#include <string>

enum TSpNetScheme { nsRfc2217, nsSocket };

struct TSpNetAddress {
  TSpNetScheme Scheme = nsRfc2217;
  std::string Host; // without the brackets of an IPv6 address
  int Port = 0;
};

// Name has the form of an address ("scheme://..."), valid or not: such a name is
// never a file name to the tools.
bool SpHasUrlScheme(const std::string& Name);
// Name begins with rfc2217:// or socket:// (any letter case).
bool SpIsNetPortName(const std::string& Name);
// False with Error saying what is wrong and how a valid name looks.
bool SpParseNetPortName(const std::string& Name, TSpNetAddress& Address, std::string& Error);
