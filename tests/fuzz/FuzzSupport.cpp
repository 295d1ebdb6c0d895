/*
 * Aborting is the one way a finding ends the process, and the scratch folder's constructor reports
 * its own failure by that route too; replay gathers all its paths before running the first input.
 */
#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include <stdlib.h>

void TwFuzzFinding(const char* Target, const std::string& What) {
  std::fprintf(stderr, "twr52 %s fuzz: %s\n", Target, What.c_str());
  std::fflush(stderr);
  std::abort();
}

TTwFuzzFolder::TTwFuzzFolder(const char* Prefix) {
  std::string Template = std::string("/tmp/") + Prefix + "-XXXXXX";
  // mkdtemp overwrites the six X's in place, so it needs a writable buffer, which then holds the
  // real folder name.
  if (!mkdtemp(Template.data()))
    TwFuzzFinding(Prefix, "cannot create a folder");
  FPath = Template;
}

TTwFuzzFolder::~TTwFuzzFolder() {
  // The error_code overload reports a failed removal without throwing out of the destructor.
  std::error_code Ec;
  std::filesystem::remove_all(FPath, Ec);
}

int TwFuzzReplay(int argc, char** argv, int (*OneInput)(const uint8_t*, size_t)) {
  std::vector<std::filesystem::path> Inputs;
  for (int I = 1; I < argc; ++I) {
    const std::filesystem::path P = argv[I];
    if (std::filesystem::is_directory(P)) {
      // Not recursive: files in subfolders are not picked up.
      for (const auto& E : std::filesystem::directory_iterator(P))
        if (E.is_regular_file() && E.path().filename().string()[0] != '.')
          Inputs.push_back(E.path());
    } else {
      Inputs.push_back(P);
    }
  }
  for (const auto& P : Inputs) {
    std::ifstream In(P, std::ios::binary);
    const std::string Data((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    // Printed and flushed before the call, so if OneInput aborts, the last name shown is the input
    // that caused it.
    std::printf("%s\n", P.filename().c_str());
    std::fflush(stdout);
    OneInput(reinterpret_cast<const uint8_t*>(Data.data()), Data.size());
  }
  std::printf("%zu inputs checked\n", Inputs.size());
  return Inputs.empty() ? 1 : 0;
}
