// The telnet side of network ports, byte by byte: what a server such as ser2net
// sends, cut at every point, and what the client says back.
#include "SpNetPortName.h"
#include "SpTelnet.h"

#include <gtest/gtest.h>

using namespace SpTelnet;

namespace {

// Takes ints so that callers can write 0xff without a cast. Zero bytes are kept, since the string
// carries its own length.
std::string Bytes(std::initializer_list<int> Values) {
  std::string Out;
  for (int V : Values)
    Out.push_back(static_cast<char>(V));
  return Out;
}

// Feeds Raw in pieces of Step bytes; returns the data, Reply gets the answers.
std::string DecodeInSteps(TSpTelnetCodec& Codec, const std::string& Raw, size_t Step,
                          std::string& Reply) {
  // Data and Reply are shared by all pieces; Decode adds to them, so the result is the pieces'
  // output joined.
  std::vector<uint8_t> Data;
  for (size_t At = 0; At < Raw.size(); At += Step) {
    // The last piece may be shorter: 29 bytes in steps of 4 make seven full pieces and one of a
    // single byte.
    const size_t N = std::min(Step, Raw.size() - At);
    Codec.Decode(reinterpret_cast<const uint8_t*>(Raw.data() + At), static_cast<int>(N), Data,
                 Reply);
  }
  return std::string(Data.begin(), Data.end());
}

TEST(SpTelnet, EscapeDoublesEveryIac) {
  const std::string Data = Bytes({0xff, 'a', 0xff, 0xff, 0});
  std::string Out;
  TSpTelnetCodec::Escape(reinterpret_cast<const uint8_t*>(Data.data()),
                         static_cast<int>(Data.size()), Out);
  // Three of the five bytes are 0xff and are doubled, which gives eight; the others, zero
  // included, pass unchanged.
  EXPECT_EQ(Out, Bytes({0xff, 0xff, 'a', 0xff, 0xff, 0xff, 0xff, 0}));
}

// Data with IAC pairs, a negotiation and a COM-PORT answer among it, cut into
// pieces of every size: the same data and the same state each time.
TEST(SpTelnet, DecodeTakesCommandsAndPairsAcrossReads) {
  // In order: x, an IAC pair, DO COM-PORT-OPTION, a pair, y, the answer 101 to the baud rate
  // command, a pair, the modem state 107 with 0x30, and z. Each pair yields one 0xff of data, and
  // the commands yield none.
  const std::string Raw =
      Bytes({'x',  0xff,        0xff, 0xff,        KDo, KOptComPort, 0xff, 0xff, 'y', 0xff,
             KSb,  KOptComPort, 101,  0,           1,   0xc2,        0,    0xff, KSe, 0xff,
             0xff, 0xff,        KSb,  KOptComPort, 107, 0x30,        0xff, KSe,  'z'});
  for (size_t Step = 1; Step <= Raw.size(); ++Step) {
    TSpTelnetCodec Codec(true);
    // The text is not needed here, but the call records the offer, so that the DO in Raw counts as
    // its answer and gets no reply.
    Codec.Greeting();
    std::string Reply;
    EXPECT_EQ(DecodeInSteps(Codec, Raw, Step, Reply), Bytes({'x', 0xff, 0xff, 'y', 0xff, 'z'}))
        << "pieces of " << Step;
    EXPECT_EQ(Reply, "") << "DO COM-PORT-OPTION answers our WILL: nothing to say";
    EXPECT_EQ(Codec.ComPortState(), tsAccepted);
    ASSERT_EQ(Codec.Answers(KSetBaudrate).size(), 1u);
    EXPECT_EQ(Codec.Answers(KSetBaudrate)[0], Bytes({0, 1, 0xc2, 0})); // 115200
    EXPECT_EQ(Codec.ModemState(), 0x30);
  }
}

// Reply is what the client must send after its greeting, and State is where the COM-PORT option
// ends up.
struct TNegotiationCase {
  const char* Name;
  bool ComPort;
  std::string FromServer;
  std::string Reply;
  TSpTelnetOptionState State;
};

class SpTelnetNegotiation : public ::testing::TestWithParam<TNegotiationCase> {};

TEST_P(SpTelnetNegotiation, AnswersOnlyChangesOfState) {
  const TNegotiationCase& Case = GetParam();
  TSpTelnetCodec Codec(Case.ComPort);
  const std::string Greeting = Codec.Greeting();
  EXPECT_EQ(Greeting.find(Bytes({KIac, KWill, KOptComPort})) != std::string::npos, Case.ComPort);
  std::string Reply;
  // One byte at a time, so every command is cut at each possible point; negotiation alone yields
  // no data.
  EXPECT_EQ(DecodeInSteps(Codec, Case.FromServer, 1, Reply), "");
  EXPECT_EQ(Reply, Case.Reply);
  EXPECT_EQ(Codec.ComPortState(), Case.State);
}

// A DO or WILL that confirms the greeting changes nothing more and gets silence, which keeps both
// sides from acknowledging each other without end. Unknown options are turned down: WILL 1 gets
// DONT 1, DO 24 gets WONT 24. Without the COM-PORT offer the state is refused from the client's
// side, even if the server asks for it.
INSTANTIATE_TEST_SUITE_P(
    Options, SpTelnetNegotiation,
    ::testing::Values(
        TNegotiationCase{"AcceptsWhatWasAsked", true,
                         Bytes({KIac, KDo, KOptBinary, KIac, KWill, KOptBinary, KIac, KDo, KOptSga,
                                KIac, KWill, KOptSga, KIac, KDo, KOptComPort}),
                         "", tsAccepted},
        TNegotiationCase{"RefusesWhatItDoesNotKnow", true,
                         Bytes({KIac, KWill, 1 /* ECHO */, KIac, KDo, 24 /* TERMINAL-TYPE */}),
                         Bytes({KIac, KDont, 1, KIac, KWont, 24}), tsPending},
        TNegotiationCase{"ComPortRefused", true, Bytes({KIac, KDont, KOptComPort}), "", tsRefused},
        TNegotiationCase{"ComPortNotOfferedForRawTelnet", false, Bytes({KIac, KDo, KOptComPort}),
                         Bytes({KIac, KWont, KOptComPort}), tsRefused},
        TNegotiationCase{"RepeatedDoIsNotAnsweredAgain", true,
                         Bytes({KIac, KDo, KOptBinary, KIac, KDo, KOptBinary}), "", tsPending}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(SpTelnet, ComPortCommandEscapesItsValue) {
  // Only the value is escaped. The closing IAC SE has to keep its single IAC, or the server would
  // take it for data.
  EXPECT_EQ(TSpTelnetCodec::ComPortCommand(KSetBaudrate, Bytes({0, 0, 0xff, 0xff})),
            Bytes({KIac, KSb, KOptComPort, KSetBaudrate, 0, 0, 0xff, 0xff, 0xff, 0xff, KIac, KSe}));
}

// The defaults let a refused row give just the name and false.
struct TNetNameRow {
  const char* Name;
  bool Valid;
  TSpNetScheme Scheme = nsRfc2217;
  const char* Host = "";
  int Port = 0;
};

class SpNetPortNames : public ::testing::TestWithParam<TNetNameRow> {};

TEST_P(SpNetPortNames, ParseOrRefuse) {
  const TNetNameRow& Case = GetParam();
  TSpNetAddress Address;
  std::string Error;
  EXPECT_TRUE(SpHasUrlScheme(Case.Name));
  ASSERT_EQ(SpParseNetPortName(Case.Name, Address, Error), Case.Valid) << Error;
  if (!Case.Valid) {
    EXPECT_NE(Error.find(Case.Name), std::string::npos) << Error;
    return;
  }
  EXPECT_EQ(Address.Scheme, Case.Scheme);
  EXPECT_EQ(Address.Host, Case.Host);
  EXPECT_EQ(Address.Port, Case.Port);
}

// The scheme may be in any case, and the port must be plain digits from 1 to 65535. An IPv6 host
// needs brackets, which are dropped from Host: [::1] gives ::1. Without them its colons cannot be
// told from the one before the port, so ::1:4000 is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, SpNetPortNames,
    ::testing::Values(TNetNameRow{"rfc2217://station3:3001", true, nsRfc2217, "station3", 3001},
                      TNetNameRow{"RFC2217://10.0.0.7:1", true, nsRfc2217, "10.0.0.7", 1},
                      TNetNameRow{"socket://[::1]:65535", true, nsSocket, "::1", 65535},
                      TNetNameRow{"rfc2217://station3", false},
                      TNetNameRow{"rfc2217://station3:0", false},
                      TNetNameRow{"rfc2217://station3:+5", false},
                      TNetNameRow{"socket://:4000", false}, TNetNameRow{"socket://a b:4000", false},
                      TNetNameRow{"socket://::1:4000", false},
                      TNetNameRow{"telnet://station3:23", false}));

TEST(SpNetPortNames, LocalNamesHaveNoScheme) {
  for (const char* Name : {"/dev/ttyUSB0", "COM3", "\\\\.\\COM3", "C:/x", "tty://"})
    EXPECT_EQ(SpHasUrlScheme(Name), std::string(Name) == "tty://") << Name;
  // The scheme has to start the name; inside a path it means nothing.
  EXPECT_FALSE(SpIsNetPortName("/dev/rfc2217://x:1"));
}

} // namespace
