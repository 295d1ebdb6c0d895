// What the fuzz checks share: the end of a run with a finding, a scratch
// folder of their own, and the replay of saved inputs as a normal program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

// Prints "twr52 TARGET fuzz: WHAT" and aborts: a finding for libFuzzer.
[[noreturn]] void TwFuzzFinding(const char* Target, const std::string& What);

// A new folder under /tmp, removed with everything in it when this ends.
class TTwFuzzFolder {
public:
  explicit TTwFuzzFolder(const char* Prefix);
  ~TTwFuzzFolder();
  TTwFuzzFolder(const TTwFuzzFolder&) = delete;
  TTwFuzzFolder& operator=(const TTwFuzzFolder&) = delete;
  const std::filesystem::path& Path() const { return FPath; }

private:
  std::filesystem::path FPath;
};

// Runs OneInput over the files given and those in the folders given (names
// beginning with '.' skipped); 1 when there was none.
int TwFuzzReplay(int argc, char** argv, int (*OneInput)(const uint8_t*, size_t));
