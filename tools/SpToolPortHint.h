// What a user can do about a port that would not open, as one line after the
// port component's own message (which the tools print word for word).
#pragma once

#include <string>

// The hint for the error code an ESpCommError carries; empty when there is none.
std::string SpPortOpenHint(int ErrorCode);
