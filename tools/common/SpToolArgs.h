// A small command-line parser for the tools: long options with values
// ("--name VALUE" or "--name=VALUE"), flags ("--name"), and positional arguments;
// "--" ends the options.
#pragma once

#include <map>
#include <string>
#include <vector>

class TSpToolArgs {
public:
  // Declare before Parse. Aliases such as "-p" may be given as extra names.
  void AddFlag(const std::string& Name, const std::vector<std::string>& Aliases = {});
  void AddValue(const std::string& Name, const std::vector<std::string>& Aliases = {});

  // Parses Args (without the program name); false with Error set on an unknown
  // option or a missing value. A value option given twice keeps the last value.
  bool Parse(const std::vector<std::string>& Args, std::string& Error);

  bool Has(const std::string& Name) const;
  std::string Value(const std::string& Name, const std::string& Default = "") const;
  // Every value given for the option, in order (an option that may repeat).
  std::vector<std::string> Values(const std::string& Name) const;
  // The option's value as a decimal integer; false with Error when it is not one
  // or does not fit in int ("out of range"). Default when the option is absent.
  bool IntValue(const std::string& Name, int Default, int& Value, std::string& Error) const;
  const std::vector<std::string>& Positional() const { return FPositional; }

private:
  struct TOption {
    bool TakesValue;
  };
  std::map<std::string, TOption> FOptions;                    // by canonical name
  std::map<std::string, std::string> FAliases;                // alias -> canonical name
  std::map<std::string, std::string> FValues;                 // given options ("" for flags)
  std::map<std::string, std::vector<std::string>> FAllValues; // every value, in order
  std::vector<std::string> FPositional;
};

// A whole decimal integer (optional sign) that fits in int.
bool SpParseInt(const std::string& Text, int& Value);
// Whether Text is a whole decimal integer (optional sign), whatever its size.
bool SpIsWholeNumber(const std::string& Text);
// argv[First..argc) as strings.
std::vector<std::string> SpToolArgList(int argc, char** argv, int First = 1);
