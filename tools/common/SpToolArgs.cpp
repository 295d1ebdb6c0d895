/*
 * Turns a tool's declared options into getopt_long's tables and keeps what it finds for later
 * queries. Declare the options with AddFlag and AddValue, call Parse, then read the results
 * through Has, Value, Values and IntValue. When an option is repeated, Value gives the last value
 * and Values gives them all in order. Errors come back as text and nothing is printed, except by
 * SpUsageError. The number helpers at the end accept or refuse a text as a whole.
 */
#include "SpToolArgs.h"

#include "SpParse.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <getopt.h>
#include <stdexcept>

namespace {
// Long-only options get codes past every char, so getopt_long's answer names one.
constexpr int KLongOnlyBase = 256;
} // namespace

// Throws std::logic_error for a bad declaration, which is a mistake in the tool and not in its
// user's input. The name needs at least one character after "--".
void TSpToolArgs::Add(const std::string& Name, const std::vector<std::string>& Aliases,
                      bool TakesValue) {
  if (Name.size() < 3 || Name.rfind("--", 0) != 0)
    throw std::logic_error("option names begin with \"--\": " + Name);
  TOption Option{Name, 0, TakesValue};
  for (const auto& A : Aliases) {
    // A ':' is refused because it marks a value in the short option string built by Parse.
    // Option.Short is already set when a second alias comes round, so that one is refused too.
    if (A.size() != 2 || A[0] != '-' || A[1] == '-' || A[1] == ':' || Option.Short)
      throw std::logic_error("an option has one short alias such as \"-p\": " + A);
    Option.Short = A[1];
  }
  FOptions.push_back(Option);
}

void TSpToolArgs::AddFlag(const std::string& Name, const std::vector<std::string>& Aliases) {
  Add(Name, Aliases, false);
}

void TSpToolArgs::AddValue(const std::string& Name, const std::vector<std::string>& Aliases) {
  Add(Name, Aliases, true);
}

// Undoes the coding chosen in Parse. With --help/-h, --list and --port/-p declared in that order,
// 'p' finds --port and 257, which is 256 plus index 1, finds --list. Null means that no option has
// the code.
const TSpToolArgs::TOption* TSpToolArgs::ByCode(int Code) const {
  for (size_t I = 0; I < FOptions.size(); ++I) {
    const TOption& O = FOptions[I];
    if ((O.Short && Code == static_cast<unsigned char>(O.Short)) ||
        Code == KLongOnlyBase + static_cast<int>(I))
      return &O;
  }
  return nullptr;
}

// Works out why a long name was refused, since getopt_long answers both cases with '?'. Anything
// from '=' on is cut first, so "--po=5" is looked up as "--po".
std::string TSpToolArgs::BadLongOption(const std::string& Given) const {
  const std::string Name = Given.substr(0, Given.find('='));
  std::vector<std::string> Matches;
  for (const TOption& O : FOptions)
    if (O.Name.rfind(Name, 0) == 0)
      Matches.push_back(O.Name);
  if (Matches.size() < 2)
    return "unknown option " + Name;
  std::string Error = Name + " is ambiguous (";
  // Three matches read as "--a is ambiguous (--ab, --ac or --ad)".
  for (size_t I = 0; I < Matches.size(); ++I)
    Error += (I == 0 ? "" : I + 1 == Matches.size() ? " or " : ", ") + Matches[I];
  return Error + ")";
}

// Returns false at the first bad argument with Error set. What came before it is already stored,
// so the results are for use after true.
bool TSpToolArgs::Parse(const std::vector<std::string>& Args, std::string& Error) {
  // "-": every argument that is not an option comes back in order, as code 1;
  // ":": a missing value comes back as ':', apart from an unknown option's '?'.
  std::string Shorts = "-:";
  std::vector<option> Longs;
  for (size_t I = 0; I < FOptions.size(); ++I) {
    const TOption& O = FOptions[I];
    if (O.Short) {
      Shorts += O.Short;
      if (O.TakesValue)
        Shorts += ':';
    }
    // An option with an alias uses the alias as its code, so "-p" and "--port" come back alike and
    // are stored in one place.
    const int Code = O.Short ? static_cast<unsigned char>(O.Short) : KLongOnlyBase + int(I);
    Longs.push_back(
        {O.Name.c_str() + 2, O.TakesValue ? required_argument : no_argument, nullptr, Code});
  }
  Longs.push_back({nullptr, 0, nullptr, 0});

  // getopt_long reorders the pointers, never the strings: copies it may point into.
  std::vector<std::string> Copies = Args;
  // getopt_long takes the first entry for the program's name and skips it; without this one the
  // first real argument would be lost.
  Copies.insert(Copies.begin(), "program");
  std::vector<char*> Argv;
  for (std::string& C : Copies)
    Argv.push_back(C.data());
  Argv.push_back(nullptr);
  const int Argc = static_cast<int>(Copies.size());

  // 0 starts getopt_long afresh (glibc and mingw-w64 alike): a second Parse in
  // the same process must not go on where the first one stopped.
  optind = 0;
  // Keeps getopt_long from printing its own messages; the caller gets Error instead.
  opterr = 0;
  for (;;) {
    const int Code = getopt_long(Argc, Argv.data(), Shorts.c_str(), Longs.data(), nullptr);
    if (Code == -1)
      break;
    if (Code == 1) {
      FPositional.emplace_back(optarg);
      continue;
    }
    if (Code == ':') {
      const TOption* O = ByCode(optopt);
      // mingw-w64's getopt_long reports a value given to a flag ("--q=1")
      // this way too, where glibc's reports it as an unknown option.
      if (O && !O->TakesValue)
        Error = O->Name + " takes no value";
      else
        Error = (O ? O->Name : std::string("an option")) + " needs a value";
      return false;
    }
    if (Code == '?') {
      // optopt holds the offending option's code, or 0 when a long name was not recognised.
      if (optopt != 0) {
        const TOption* O = ByCode(optopt);
        if (O) {
          Error = O->Name + " takes no value"; // "--once=1"
        } else {
          Error = "unknown option -";
          Error += static_cast<char>(optopt);
        }
      } else {
        // An unknown or ambiguous long name: the argument getopt_long just passed.
        const int At = optind - 1;
        Error = At >= 1 && At < Argc ? BadLongOption(Argv[At]) : "unknown option";
      }
      return false;
    }
    const TOption* O = ByCode(Code);
    if (!O) {
      Error = "unknown option";
      return false;
    }
    if (!O->TakesValue) {
      // A flag is stored with an empty text, so that Has finds it; Values does not list it.
      FValues[O->Name] = "";
      continue;
    }
    // The plain map keeps the last value, the list below keeps each one: "-p COM3 -p COM5" gives
    // COM5 from Value and both from Values.
    FValues[O->Name] = optarg ? optarg : "";
    FAllValues[O->Name].push_back(FValues[O->Name]);
  }
  // What follows "--".
  for (int I = optind; I < Argc; ++I)
    FPositional.emplace_back(Argv[I]);
  return true;
}

// Returns 2 so that a caller can pass the result straight on as its exit status.
int SpUsageError(const char* Program, const std::string& Error, std::FILE* Err) {
  std::fprintf(Err, "%s: %s\nTry '%s --help'.\n", Program, Error.c_str(), Program);
  std::fflush(Err);
  return 2;
}
bool TSpToolArgs::Has(const std::string& Name) const {
  return FValues.count(Name) != 0;
}

std::string TSpToolArgs::Value(const std::string& Name, const std::string& Default) const {
  const auto It = FValues.find(Name);
  return It == FValues.end() ? Default : It->second;
}

std::vector<std::string> TSpToolArgs::Values(const std::string& Name) const {
  const auto It = FAllValues.find(Name);
  return It == FAllValues.end() ? std::vector<std::string>{} : It->second;
}

// An absent option yields Default and true. On false Value is left as it was, because SpParseInt
// writes it after a successful parse.
bool TSpToolArgs::IntValue(const std::string& Name, int Default, int& Value,
                           std::string& Error) const {
  if (!Has(Name)) {
    Value = Default;
    return true;
  }
  const std::string Text = this->Value(Name);
  if (!SpParseInt(Text, Value)) {
    // Tells two failures apart: with a 32-bit int, 3000000000 is a whole number but out of range,
    // while "12x" is not a number at all.
    Error = SpIsWholeNumber(Text)
                ? Name + " " + Text + " is out of range (" + std::to_string(INT_MIN) + " to " +
                      std::to_string(INT_MAX) + ")"
                : Name + " needs a whole number, not \"" + Text + "\"";
    return false;
  }
  return true;
}

bool SpParseInt(const std::string& Text, int& Value) {
  // Leading white space is taken, as strtol took it.
  size_t First = 0;
  // The cast matters: isspace is undefined for a negative char, which a byte above 127 can be.
  while (First < Text.size() && std::isspace(static_cast<unsigned char>(Text[First])))
    ++First;
  int64_t Parsed = 0;
  if (SpParseInteger(std::string_view(Text).substr(First), TSpSign::spAnySign, INT_MIN, INT_MAX,
                     Parsed) != TSpParseStatus::spOk)
    return false;
  Value = static_cast<int>(Parsed);
  return true;
}

// True even for a number too large for 64 bits, because any status but spNotANumber counts.
bool SpIsWholeNumber(const std::string& Text) {
  int64_t Ignored = 0;
  return SpParseInteger(Text, TSpSign::spAnySign, INT64_MIN, INT64_MAX, Ignored) !=
         TSpParseStatus::spNotANumber;
}

// First is the index of the first argument to take, so 1 skips the program's name; a First at or
// past argc gives an empty list.
std::vector<std::string> SpToolArgList(int argc, char** argv, int First) {
  std::vector<std::string> Result;
  for (int I = First; I < argc; ++I)
    Result.emplace_back(argv[I]);
  return Result;
}
