/*
 * Turns decimal text into a range-checked integer and reads port numbers out of COM names with the
 * same parser. The name functions strip their prefix, match "COM" in any case and hand the
 * remaining text to SpParseInteger. Any failure there becomes 0, so 0 always means no usable
 * number. Nothing here keeps state between calls.
 */
#include "SpParse.h"

#include <charconv>
#include <limits>

namespace {

constexpr int64_t MaxPortNumber = 999999;

bool IsDigit(char Ch) {
  return Ch >= '0' && Ch <= '9';
}

// Tests only the start of Text, which may be longer. Upper must be in capitals, since only Text is
// folded.
bool SameLetters(std::string_view Text, std::string_view Upper) {
  if (Text.size() < Upper.size())
    return false;
  for (size_t I = 0; I < Upper.size(); ++I) {
    char Ch = Text[I];
    if (Ch >= 'a' && Ch <= 'z')
      Ch = static_cast<char>(Ch - 'a' + 'A');
    if (Ch != Upper[I])
      return false;
  }
  return true;
}

// The port number after Prefix; 0 when there is none.
int PortNumberAfter(std::string_view Name, std::string_view Prefix) {
  int64_t Number = 0;
  // The prefix test comes first because it proves Name long enough for substr.
  if (!SameLetters(Name, Prefix) || SpParseInteger(Name.substr(Prefix.size()), TSpSign::spNoSign, 0,
                                                   MaxPortNumber, Number) != TSpParseStatus::spOk)
    return 0;
  return static_cast<int>(Number);
}

} // namespace

TSpParseStatus SpParseInteger(std::string_view Text, TSpSign Sign, int64_t Min, int64_t Max,
                              int64_t& Value) {
  size_t First = 0;
  if (Sign == TSpSign::spAnySign && !Text.empty() && (Text[0] == '+' || Text[0] == '-'))
    First = 1;
  // Catches empty text as well as a lone sign, so Text[0] can be read further down.
  if (First == Text.size())
    return TSpParseStatus::spNotANumber;
  for (size_t I = First; I < Text.size(); ++I)
    if (!IsDigit(Text[I]))
      return TSpParseStatus::spNotANumber;
  // from_chars takes a '-' but no '+'.
  const char* Begin = Text.data() + (Text[0] == '+' ? 1 : 0);
  const char* End = Text.data() + Text.size();
  int64_t Parsed = 0;
  const auto [Ptr, Error] = std::from_chars(Begin, End, Parsed, 10);
  if (Error == std::errc::result_out_of_range)
    return TSpParseStatus::spOutOfRange;
  if (Error != std::errc() || Ptr != End)
    return TSpParseStatus::spNotANumber;
  if (Parsed < Min || Parsed > Max)
    return TSpParseStatus::spOutOfRange;
  Value = Parsed;
  return TSpParseStatus::spOk;
}

int SpComDeviceNumber(const std::string& Name) {
  static constexpr std::string_view Prefix = "\\\\.\\";
  if (Name.compare(0, Prefix.size(), Prefix) != 0)
    return 0;
  return PortNumberAfter(std::string_view(Name).substr(Prefix.size()), "COM");
}

int SpComLinkNumber(const std::string& Name) {
  // "COM01" is refused here while "COM10" passes. The size test keeps Name[3] within the name.
  if (Name.size() > 3 && Name[3] == '0')
    return 0;
  return PortNumberAfter(Name, "COM");
}
