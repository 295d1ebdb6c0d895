// Telnet negotiation and the COM-PORT-OPTION's framing.
#include "SpTelnet.h"

using namespace SpTelnet;

namespace {

std::string Say(uint8_t Verb, uint8_t Option) {
  return std::string{static_cast<char>(KIac), static_cast<char>(Verb), static_cast<char>(Option)};
}

} // namespace

// Without an offer there is nothing to wait for, so the state is final from the start.
TSpTelnetCodec::TSpTelnetCodec(bool ComPort) : FComPort(ComPort) {
  if (!ComPort)
    FComPortState = tsRefused;
}

// Local options are those this side performs (WILL/WONT), remote ones those the server performs
// (DO/DONT). The COM-PORT-OPTION is wanted only locally.
bool TSpTelnetCodec::WantLocal(uint8_t Option) const {
  return Option == KOptBinary || Option == KOptSga || (FComPort && Option == KOptComPort);
}

bool TSpTelnetCodec::WantRemote(uint8_t Option) const {
  return Option == KOptBinary || Option == KOptSga;
}

// The Asked flags mark requests still open, so a second call before any answer returns nothing.
// Negotiate uses them to tell an answer from a request of the server's own.
std::string TSpTelnetCodec::Greeting() {
  std::string Out;
  for (uint8_t Option : {KOptBinary, KOptSga, KOptComPort}) {
    if (WantLocal(Option) && !FLocalOn[Option] && !FLocalAsked[Option]) {
      FLocalAsked[Option] = true;
      Out += Say(KWill, Option);
    }
    if (WantRemote(Option) && !FRemoteOn[Option] && !FRemoteAsked[Option]) {
      FRemoteAsked[Option] = true;
      Out += Say(KDo, Option);
    }
  }
  return Out;
}

// FState, FVerb and FSub carry over between calls, so a sequence may break off at any byte. If one
// read ends in 41 FF and the next begins with FF 42, Data receives 41 FF 42.
void TSpTelnetCodec::Decode(const uint8_t* Raw, int Count, std::vector<uint8_t>& Data,
                            std::string& Reply) {
  for (int I = 0; I < Count; ++I) {
    const uint8_t B = Raw[I];
    switch (FState) {
    case stData:
      if (B == KIac)
        FState = stIac;
      else
        Data.push_back(B);
      break;
    case stIac:
      if (B == KIac) {
        Data.push_back(B);
        FState = stData;
      } else if (B == KDo || B == KDont || B == KWill || B == KWont) {
        FVerb = B;
        FState = stOption;
      } else if (B == KSb) {
        FSub.clear();
        FState = stSub;
      } else {
        FState = stData; // NOP, GA, a stray SE and the like carry nothing for the line
      }
      break;
    case stOption:
      Negotiate(FVerb, B, Reply);
      FState = stData;
      break;
    case stSub:
      if (B == KIac)
        FState = stSubIac;
      else
        FSub.push_back(static_cast<char>(B));
      break;
    case stSubIac:
      // The closing IAC SE is not stored, so FSub holds just the option, the command code and the
      // unescaped value.
      if (B == KSe) {
        SubNegotiation();
        FState = stData;
      } else {
        // IAC IAC is a 255 of the value; anything else is a broken frame,
        // kept as a value byte rather than losing what follows.
        FSub.push_back(static_cast<char>(B));
        FState = stSub;
      }
      break;
    }
  }
}

void TSpTelnetCodec::Negotiate(uint8_t Verb, uint8_t Option, std::string& Reply) {
  // Answered only when the option's state changes, so two sides never loop.
  switch (Verb) {
  case KDo:
    if (!WantLocal(Option)) {
      Reply += Say(KWont, Option);
    } else if (!FLocalOn[Option]) {
      // When our own WILL is still open, this DO is its answer and gets no reply; otherwise the
      // server asked first and is told WILL.
      FLocalOn[Option] = true;
      if (!FLocalAsked[Option])
        Reply += Say(KWill, Option);
      FLocalAsked[Option] = false;
      if (Option == KOptComPort)
        FComPortState = tsAccepted;
    }
    break;
  case KDont:
    // A DONT that answers our WILL needs no reply. One that switches off an option in use is
    // confirmed with WONT.
    if (FLocalOn[Option] && !FLocalAsked[Option])
      Reply += Say(KWont, Option);
    FLocalOn[Option] = false;
    FLocalAsked[Option] = false;
    // This also applies after an earlier acceptance, so the state can go from tsAccepted to
    // tsRefused.
    if (Option == KOptComPort && FComPort)
      FComPortState = tsRefused;
    break;
  case KWill:
    // Mirrors the DO case for the server's side; FComPortState is not touched here.
    if (!WantRemote(Option)) {
      Reply += Say(KDont, Option);
    } else if (!FRemoteOn[Option]) {
      FRemoteOn[Option] = true;
      if (!FRemoteAsked[Option])
        Reply += Say(KDo, Option);
      FRemoteAsked[Option] = false;
    }
    break;
  case KWont:
    if (FRemoteOn[Option] && !FRemoteAsked[Option])
      Reply += Say(KDont, Option);
    FRemoteOn[Option] = false;
    FRemoteAsked[Option] = false;
    break;
  }
}

void TSpTelnetCodec::SubNegotiation() {
  // The first two bytes are the option and the command code, and shorter frames or other options
  // are dropped. With 2C 65 00 00 25 80, code 101 becomes command 1 and the value is the four
  // bytes of 9600.
  if (FSub.size() < 2 || static_cast<uint8_t>(FSub[0]) != KOptComPort)
    return;
  const uint8_t Code = static_cast<uint8_t>(FSub[1]);
  const std::string Value = FSub.substr(2);
  if (Code < KServerOffset)
    return; // a client's command: servers do not send those
  const uint8_t Command = static_cast<uint8_t>(Code - KServerOffset);
  // The two notifications keep only their latest value, while answers pile up in order for
  // Answers.
  if (Command == KNotifyLinestate && !Value.empty())
    FLineState = static_cast<uint8_t>(Value[0]);
  else if (Command == KNotifyModemstate && !Value.empty())
    FModemState = static_cast<uint8_t>(Value[0]);
  else
    FAnswers[Command].push_back(Value);
}

// A lookup with find adds no entry for an unanswered command. The reference points into the codec,
// and a later Decode may extend the list behind it.
const std::vector<std::string>& TSpTelnetCodec::Answers(uint8_t Command) const {
  static const std::vector<std::string> None;
  const auto It = FAnswers.find(Command);
  return It == FAnswers.end() ? None : It->second;
}

void TSpTelnetCodec::Escape(const uint8_t* Data, int Count, std::string& Out) {
  for (int I = 0; I < Count; ++I) {
    Out.push_back(static_cast<char>(Data[I]));
    if (Data[I] == KIac)
      Out.push_back(static_cast<char>(KIac));
  }
}

// Only the value is escaped; the IACs of the frame itself must stay single to be seen as commands.
// Data bits of 8 give FF FA 2C 02 08 FF F0.
std::string TSpTelnetCodec::ComPortCommand(uint8_t Command, const std::string& Value) {
  std::string Out = {static_cast<char>(KIac), static_cast<char>(KSb),
                     static_cast<char>(KOptComPort), static_cast<char>(Command)};
  Escape(reinterpret_cast<const uint8_t*>(Value.data()), static_cast<int>(Value.size()), Out);
  Out += {static_cast<char>(KIac), static_cast<char>(KSe)};
  return Out;
}

std::string TSpTelnetCodec::ComPortCommand(uint8_t Command, uint8_t Value) {
  return ComPortCommand(Command, std::string(1, static_cast<char>(Value)));
}
