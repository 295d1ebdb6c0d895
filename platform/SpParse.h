// Whole decimal integers from text, on std::from_chars: one parser, and the
// rules each kind of text puts around it (a sign or not, leading zeros, limits).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class TSpParseStatus {
  spOk,
  spNotANumber, // empty, a stray character, or a sign where none may be
  spOutOfRange  // a whole number, but outside the limits asked for
};

enum class TSpSign {
  spNoSign, // digits only
  spAnySign // one leading '+' or '-' may come first
};

// Text, all of it, as a decimal integer within Min..Max. Value is set on
// spOk only. A number too long for 64 bits is spOutOfRange too.
TSpParseStatus SpParseInteger(std::string_view Text, TSpSign Sign, int64_t Min, int64_t Max,
                              int64_t& Value);

// The numbers in serial port names, as the Linux port layer takes them: both
// give 0 for every name that is not one of theirs, and numbers above 999999
// are no port's.
//   \\.\COMn (any letter case; leading zeros allowed, as Windows allows them)
int SpComDeviceNumber(const std::string& Name);
//   comN, the links in the port folder (any letter case, N without leading zeros)
int SpComLinkNumber(const std::string& Name);
