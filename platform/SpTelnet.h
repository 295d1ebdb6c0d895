// The telnet side of a network serial port (RFC 854/855, and RFC 2217's
// COM-PORT-OPTION): option negotiation, the escaping of IAC (0xFF) in the data,
// and the COM-PORT commands and answers. No I/O here: the device feeds in what
// the socket gave and sends what the codec asks it to, so a command or an IAC
// pair split over two reads is taken whole.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace SpTelnet {
constexpr uint8_t KIac = 255, KDont = 254, KDo = 253, KWont = 252, KWill = 251, KSb = 250,
                  KSe = 240;
constexpr uint8_t KOptBinary = 0, KOptSga = 3, KOptComPort = 44;
// COM-PORT-OPTION commands, client to server; the server answers with 100 more.
constexpr uint8_t KSetBaudrate = 1, KSetDatasize = 2, KSetParity = 3, KSetStopsize = 4,
                  KSetControl = 5, KNotifyLinestate = 6, KNotifyModemstate = 7,
                  KSetLinestateMask = 10, KSetModemstateMask = 11, KPurgeData = 12;
constexpr uint8_t KServerOffset = 100;
} // namespace SpTelnet

// Whether an option the client asked for was taken.
enum TSpTelnetOptionState { tsPending, tsAccepted, tsRefused };

class TSpTelnetCodec {
public:
  // ComPort: the client offers the COM-PORT-OPTION (rfc2217://).
  explicit TSpTelnetCodec(bool ComPort);

  // What the client says first: BINARY and SUPPRESS-GO-AHEAD both ways, and the
  // COM-PORT-OPTION when offered.
  std::string Greeting();
  // Raw bytes from the server: the data goes to Data, what must be said back to
  // Reply (appended to both).
  void Decode(const uint8_t* Raw, int Count, std::vector<uint8_t>& Data, std::string& Reply);
  // Data for the server, each IAC doubled, appended to Out.
  static void Escape(const uint8_t* Data, int Count, std::string& Out);
  // IAC SB COM-PORT-OPTION Command Value IAC SE, the value escaped.
  static std::string ComPortCommand(uint8_t Command, const std::string& Value);
  static std::string ComPortCommand(uint8_t Command, uint8_t Value);

  TSpTelnetOptionState ComPortState() const { return FComPortState; }
  // Every answer the server gave to a command (the client's command number, not
  // the server's), in the order received.
  const std::vector<std::string>& Answers(uint8_t Command) const;
  // The last NOTIFY-LINESTATE and NOTIFY-MODEMSTATE values, 0 before any.
  uint8_t LineState() const { return FLineState; }
  uint8_t ModemState() const { return FModemState; }

private:
  enum TState { stData, stIac, stOption, stSub, stSubIac };
  void Negotiate(uint8_t Verb, uint8_t Option, std::string& Reply);
  void SubNegotiation();
  bool WantLocal(uint8_t Option) const;
  bool WantRemote(uint8_t Option) const;

  bool FComPort;
  TState FState = stData;
  uint8_t FVerb = 0;
  std::string FSub;
  bool FLocalOn[256] = {};
  bool FLocalAsked[256] = {};
  bool FRemoteOn[256] = {};
  bool FRemoteAsked[256] = {};
  TSpTelnetOptionState FComPortState = tsPending;
  std::map<uint8_t, std::vector<std::string>> FAnswers;
  uint8_t FLineState = 0, FModemState = 0;
};
