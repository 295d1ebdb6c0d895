// What a user can do about a port that would not open, as one line after the
// port component's own message (which the tools print word for word).
#pragma once

#include <string>

// The hint for the error code an ESpCommError carries when the port given as
// Name (as the user wrote it) would not open; empty when there is none.
std::string SpPortOpenHint(const std::string& Name, int ErrorCode);
