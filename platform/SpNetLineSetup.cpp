// The line's settings over RFC 2217.
#include "SpNetLineSetup.h"

using namespace SpTelnet;

namespace {

// Casting to char keeps the low 8 bits of each shift, so the most significant byte comes first:
// 9600 is 0x2580 and becomes 00 00 25 80.
std::string Be32(uint32_t V) {
  return {static_cast<char>(V >> 24), static_cast<char>(V >> 16), static_cast<char>(V >> 8),
          static_cast<char>(V)};
}

// SET-CONTROL answers all come as one command; the flow control's are 0..3.
bool Answer(const TSpTelnetCodec& Codec, const TSpLineRequest& R, std::string& Value) {
  // DTR and RTS go out under KSetControl too, so their answers (8, 9, 11, 12) land in the same
  // list as the flow control's. The range test skips them; for other commands the earliest answer
  // counts.
  for (const std::string& A : Codec.Answers(R.Command))
    if (R.Command != KSetControl || (A.size() == 1 && A[0] >= 0 && A[0] <= 3)) {
      Value = A;
      return true;
    }
  return false;
}

// The bytes go through uint8_t because a negative char would be sign-extended and overwrite the
// higher bits already gathered.
std::string Shown(const TSpLineRequest& R, const std::string& Value) {
  if (R.Command == KSetBaudrate && Value.size() == 4) {
    uint32_t V = 0;
    for (char C : Value)
      V = V << 8 | static_cast<uint8_t>(C);
    return std::to_string(V);
  }
  return Value.size() == 1 ? std::to_string(static_cast<uint8_t>(Value[0])) : "(a malformed value)";
}

} // namespace

std::vector<TSpLineRequest> SpLineRequests(const TSpCommDeviceSettings& S) {
  static const uint8_t Parities[] = {1, 2, 3, 4, 5}; // none, odd, even, mark, space
  // Indexed by S.Stopbits. The codes are not in order of length: RFC 2217 uses 2 for two stop bits
  // and 3 for one and a half.
  static const uint8_t Stops[] = {1, 3, 2};          // 1, 1.5, 2
  const TSpFlowControl& F = S.FlowControl;
  // Hardware handshake wins when XON/XOFF is set as well, since the command carries a single
  // choice.
  const uint8_t Flow = (F.OutCtsFlow || F.ControlRts == rtsHandshake) ? 3
                       : (F.XonXoffOut || F.XonXoffIn)                ? 2
                                                                      : 1;
  // The order here is the order in which SpLineCheck reports failures. Values are raw bytes,
  // compared as they are with the answers; a Databits of 3, for example, is sent as 8.
  return {
      {KSetBaudrate, Be32(static_cast<uint32_t>(SpBaudrateValue(S.Baudrate))), "baud rate"},
      {KSetDatasize, std::string(1, static_cast<char>(5 + S.Databits)), "data bits"},
      {KSetParity, std::string(1, static_cast<char>(Parities[S.Parity])), "parity"},
      {KSetStopsize, std::string(1, static_cast<char>(Stops[S.Stopbits])), "stop bits"},
      {KSetControl, std::string(1, static_cast<char>(Flow)), "flow control"},
  };
}

std::string SpLineCommands(const TSpCommDeviceSettings& S,
                           const std::vector<TSpLineRequest>& Requests) {
  std::string Commands;
  for (const TSpLineRequest& R : Requests)
    Commands += TSpTelnetCodec::ComPortCommand(R.Command, R.Value);
  // 9 switches DTR off and 8 switches it on. RTS works the same way with 12 and 11, and a
  // handshaking RTS counts as on.
  Commands += TSpTelnetCodec::ComPortCommand(
      KSetControl, static_cast<uint8_t>(S.FlowControl.ControlDtr == dtrDisabled ? 9 : 8));
  Commands += TSpTelnetCodec::ComPortCommand(
      KSetControl, static_cast<uint8_t>(S.FlowControl.ControlRts == rtsDisabled ? 12 : 11));
  return Commands;
}

// Looks only at whether answers exist, not at their values; SpLineCheck compares those. An empty
// list counts as answered.
bool SpLineAnswered(const TSpTelnetCodec& Codec, const std::vector<TSpLineRequest>& Requests) {
  std::string Ignored;
  for (const TSpLineRequest& R : Requests)
    if (!Answer(Codec, R, Ignored))
      return false;
  return true;
}

// Detail begins with a comma, ready to follow a message, and is left untouched on lfNone. If
// 115200 was asked and 9600 came back, it ends "to 9600 instead of 115200".
TSpLineFailure SpLineCheck(const TSpTelnetCodec& Codec, const std::vector<TSpLineRequest>& Requests,
                           std::string& Detail) {
  for (const TSpLineRequest& R : Requests) {
    std::string Value;
    if (!Answer(Codec, R, Value)) {
      Detail = std::string(", the server did not confirm the ") + R.What + " in time";
      return lfUnanswered;
    }
    if (Value != R.Value) {
      Detail = std::string(", the server set the ") + R.What + " to " + Shown(R, Value) +
               " instead of " + Shown(R, R.Value);
      return lfDifferent;
    }
  }
  return lfNone;
}

std::string SpComPortFailure(TSpTelnetOptionState State) {
  return State == tsRefused
             ? ", the server refused RFC 2217's COM-PORT-OPTION and cannot set the line "
               "(use socket:// for a raw TCP port)"
             : ", the server did not answer the offer of RFC 2217's COM-PORT-OPTION in "
               "time (is it a telnet(rfc2217) accepter?)";
}
