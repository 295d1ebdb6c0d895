// The line's settings as RFC 2217 commands, and the check of the server's
// answers: the same for every system's network port (SpNetCommDevice.h).
#pragma once

#include "SpCommDevice.h"
#include "SpTelnet.h"

#include <string>
#include <vector>

struct TSpLineRequest {
  uint8_t Command;
  std::string Value;
  const char* What; // as an error names it: "baud rate"
};

// Baud rate, data bits, parity, stop bits and flow control: each must be answered.
std::vector<TSpLineRequest> SpLineRequests(const TSpCommDeviceSettings& S);
// The requests, then DTR and RTS. The modem lines are not waited for: a server
// on a device without them (ser2net on a pseudo-terminal) never answers those.
std::string SpLineCommands(const TSpCommDeviceSettings& S,
                           const std::vector<TSpLineRequest>& Requests);
// Every request has an answer.
bool SpLineAnswered(const TSpTelnetCodec& Codec, const std::vector<TSpLineRequest>& Requests);

enum TSpLineFailure { lfNone, lfUnanswered, lfDifferent };
// The first request unanswered or answered with another value; Detail says
// which, in the words of the port's messages.
TSpLineFailure SpLineCheck(const TSpTelnetCodec& Codec, const std::vector<TSpLineRequest>& Requests,
                           std::string& Detail);
// Why the COM-PORT-OPTION is not on: refused, or never answered.
std::string SpComPortFailure(TSpTelnetOptionState State);
