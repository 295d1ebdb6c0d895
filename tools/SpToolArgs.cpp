/*
 * Sorts a tool's arguments into options and positionals against a table of known names. AddFlag
 * and AddValue must fill that table before Parse runs, since Parse stops at the first option it
 * can't find there. Parse files what it reads under the main name, so Has, Value, Values and
 * IntValue must be asked with that name and not an alias.
 */
#include "SpToolArgs.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

void TSpToolArgs::AddFlag(const std::string& Name, const std::vector<std::string>& Aliases) {
  FOptions[Name] = {false};
  for (const auto& A : Aliases)
    FAliases[A] = Name;
}

void TSpToolArgs::AddValue(const std::string& Name, const std::vector<std::string>& Aliases) {
  FOptions[Name] = {true};
  for (const auto& A : Aliases)
    FAliases[A] = Name;
}

bool TSpToolArgs::Parse(const std::vector<std::string>& Args, std::string& Error) {
  bool OptionsEnded = false;
  for (size_t I = 0; I < Args.size(); ++I) {
    const std::string& A = Args[I];
    // A lone "-" and an empty argument count as positional. "-5" is looked up as an option unless
    // it follows "--" or is taken as the value of the option before it.
    if (OptionsEnded || A.empty() || A[0] != '-' || A == "-") {
      FPositional.push_back(A);
      continue;
    }
    if (A == "--") {
      OptionsEnded = true;
      continue;
    }
    std::string Name = A;
    std::string Inline;
    bool HasInline = false;
    // The split needs two leading dashes and is made at the first "=": "--set=a=b" gives "--set"
    // and "a=b".
    if (const auto Eq = A.find('='); Eq != std::string::npos && A.rfind("--", 0) == 0) {
      Name = A.substr(0, Eq);
      Inline = A.substr(Eq + 1);
      HasInline = true;
    }
    if (auto Alias = FAliases.find(Name); Alias != FAliases.end())
      Name = Alias->second;
    const auto Option = FOptions.find(Name);
    if (Option == FOptions.end()) {
      Error = "unknown option " + A;
      return false;
    }
    if (!Option->second.TakesValue) {
      if (HasInline) {
        Error = Name + " takes no value";
        return false;
      }
      FValues[Name] = "";
      continue;
    }
    if (HasInline) {
      FValues[Name] = Inline;
    } else if (I + 1 < Args.size()) {
      FValues[Name] = Args[++I];
    } else {
      Error = Name + " needs a value";
      return false;
    }
    // After "--x 1 --x 2", Value returns "2" while Values returns both in order.
    FAllValues[Name].push_back(FValues[Name]);
  }
  return true;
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

bool TSpToolArgs::IntValue(const std::string& Name, int Default, int& Value,
                           std::string& Error) const {
  if (!Has(Name)) {
    Value = Default;
    return true;
  }
  // this-> is needed because the parameter Value hides the method.
  const std::string Text = this->Value(Name);
  if (!SpParseInt(Text, Value)) {
    Error = SpIsWholeNumber(Text)
                ? Name + " " + Text + " is out of range (" + std::to_string(INT_MIN) + " to " +
                      std::to_string(INT_MAX) + ")"
                : Name + " needs a whole number, not \"" + Text + "\"";
    return false;
  }
  return true;
}

bool SpParseInt(const std::string& Text, int& Value) {
  if (Text.empty())
    return false;
  errno = 0;
  char* End = nullptr;
  const long Parsed = std::strtol(Text.c_str(), &End, 10);
  // Overflow of long sets errno, and "12x" leaves End on the "x". The INT bounds matter where long
  // is wider: 3000000000 fits 64 bits but not an int.
  if (errno != 0 || End == nullptr || *End != '\0' || Parsed < INT_MIN || Parsed > INT_MAX)
    return false;
  Value = static_cast<int>(Parsed);
  return true;
}

bool SpIsWholeNumber(const std::string& Text) {
  size_t First = !Text.empty() && (Text[0] == '-' || Text[0] == '+') ? 1 : 0;
  if (First == Text.size())
    return false;
  for (size_t I = First; I < Text.size(); ++I)
    if (!std::isdigit(static_cast<unsigned char>(Text[I])))
      return false;
  return true;
}

std::vector<std::string> SpToolArgList(int argc, char** argv, int First) {
  std::vector<std::string> Result;
  for (int I = First; I < argc; ++I)
    Result.emplace_back(argv[I]);
  return Result;
}
