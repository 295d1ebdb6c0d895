// The tools' command lines, parsed by the system's getopt_long (glibc's, and
// mingw-w64's on Windows), so they follow the GNU conventions every user knows:
// bundled short options ("-qv"), a short option's value attached or apart
// ("-pCOM3", "-p COM3"), a long option's after "=" or apart ("--port=COM3"),
// any unambiguous prefix of a long name ("--verb"), options and arguments in
// any order, and "--" to end the options. Each option is one row: AddFlag or
// AddValue with its long name and, where it has one, its short alias.
//
// Parse uses getopt_long's process-wide state: call it on one thread at a time
// (the tools parse on their main thread before any other starts).
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class TSpToolArgs {
public:
  // Declare before Parse: the long name ("--port") and at most one short alias
  // ("-p") in Aliases.
  void AddFlag(const std::string& Name, const std::vector<std::string>& Aliases = {});
  void AddValue(const std::string& Name, const std::vector<std::string>& Aliases = {});

  // Parses Args (without the program name); false with Error set, as one line
  // naming the option, on an unknown or ambiguous option, a missing value or a
  // value given to a flag. A value option given twice keeps the last value.
  bool Parse(const std::vector<std::string>& Args, std::string& Error);

  // By the long name as declared ("--port"), whatever spelling was given.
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
    std::string Name; // "--port"
    char Short = 0;   // 'p', or 0
    bool TakesValue = false;
  };
  void Add(const std::string& Name, const std::vector<std::string>& Aliases, bool TakesValue);
  const TOption* ByCode(int Code) const;
  std::string BadLongOption(const std::string& Given) const;

  std::vector<TOption> FOptions;                              // in the order declared
  std::map<std::string, std::string> FValues;                 // given options ("" for flags)
  std::map<std::string, std::vector<std::string>> FAllValues; // every value, in order
  std::vector<std::string> FPositional;
};

// "PROGRAM: Error" and "Try 'PROGRAM --help'." on Err, as the GNU tools say a
// usage error; returns 2, the tools' status for it.
int SpUsageError(const char* Program, const std::string& Error, std::FILE* Err = stderr);

// A whole decimal integer (optional sign) that fits in int.
bool SpParseInt(const std::string& Text, int& Value);
// Whether Text is a whole decimal integer (optional sign), whatever its size.
bool SpIsWholeNumber(const std::string& Text);
// argv[First..argc) as strings.
std::vector<std::string> SpToolArgList(int argc, char** argv, int First = 1);
