// What a user can do about a port that would not open, as one line after the
// port component's own message (which the tools print word for word).
#pragma once

#include <string>

// The hint for the error code an ESpCommError carries when the port given as
// Name (as the user wrote it) would not open; empty when there is none.
std::string SpPortOpenHint(const std::string& Name, int ErrorCode);

// The system's numbers for what can go wrong with a port on another machine.
struct TSpNetHintCodes {
  int Refused;     // nothing listens on the port
  int NoAnswer[3]; // timed out, host or network unreachable
  int UnknownHost; // the port component's "Specified device not found"
  int NotRfc2217;  // the server refused COM-PORT-OPTION
};

// SpPortOpenHint's text for a network port (SpToolPortHint.cpp), given the
// system's numbers (SpToolPortHint_posix.cpp, SpToolPortHint_win32.cpp).
std::string SpNetPortHint(int ErrorCode, const TSpNetHintCodes& Codes);
