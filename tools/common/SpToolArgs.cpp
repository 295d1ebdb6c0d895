#include "SpToolArgs.h"

#include "SpParse.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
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
  // Leading white space is taken, as strtol took it.
  size_t First = 0;
  while (First < Text.size() && std::isspace(static_cast<unsigned char>(Text[First])))
    ++First;
  int64_t Parsed = 0;
  if (SpParseInteger(std::string_view(Text).substr(First), TSpSign::spAnySign, INT_MIN, INT_MAX,
                     Parsed) != TSpParseStatus::spOk)
    return false;
  Value = static_cast<int>(Parsed);
  return true;
}

bool SpIsWholeNumber(const std::string& Text) {
  int64_t Ignored = 0;
  return SpParseInteger(Text, TSpSign::spAnySign, INT64_MIN, INT64_MAX, Ignored) !=
         TSpParseStatus::spNotANumber;
}

std::vector<std::string> SpToolArgList(int argc, char** argv, int First) {
  std::vector<std::string> Result;
  for (int I = First; I < argc; ++I)
    Result.emplace_back(argv[I]);
  return Result;
}
