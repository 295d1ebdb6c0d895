// Runs the sender fuzz checks over given files or folders of inputs (the seed
// corpus and the regressions found), as a normal program with any compiler.
#include "SenderFuzz.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  std::vector<std::filesystem::path> Inputs;
  for (int I = 1; I < argc; ++I) {
    const std::filesystem::path P = argv[I];
    if (std::filesystem::is_directory(P)) {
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
    std::printf("%s\n", P.filename().c_str());
    std::fflush(stdout);
    TwFuzzSenderOneInput(reinterpret_cast<const uint8_t*>(Data.data()), Data.size());
  }
  std::printf("%zu inputs checked\n", Inputs.size());
  return Inputs.empty() ? 1 : 0;
}
