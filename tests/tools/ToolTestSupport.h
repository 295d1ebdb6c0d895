// The tools as a user runs them: twr52-devsim and twr52flash as child processes,
// with the port map in a temporary folder of the test's own.
#pragma once

#include "TwChildProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

inline long long MsBetween(TTwChildProcess::TClock::time_point From,
                           TTwChildProcess::TClock::time_point To) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(To - From).count();
}

std::string ReadFileBytes(const std::filesystem::path& Path);

class TwToolTest : public ::testing::Test {
protected:
  struct TSim {
    std::unique_ptr<TTwChildProcess> Process;
    std::string Port;   // COMn
    std::string Device; // the pseudo-terminal
    std::filesystem::path OutDir;
  };
  // "received SIZE SHA256 PATH" of a simulator.
  struct TReceived {
    long long Size = -1;
    std::string Sha256;
    std::string Path;
  };

  void SetUp() override;
  void TearDown() override;

  // The environment every child gets: the test's own port map.
  std::map<std::string, std::optional<std::string>> Env() const;
  // A simulator with --out of its own and Options; waits for its port line.
  TSim& StartSim(const std::vector<std::string>& Options);
  std::unique_ptr<TTwChildProcess> StartFlasher(const std::vector<std::string>& Args);
  // A file of pseudo-random bytes in the test's folder.
  std::string MakeImage(const std::string& Name, size_t Size);
  // Everything a child said, for failure messages.
  static std::string Transcript(TTwChildProcess& Child);
  static std::optional<TReceived> Received(TTwChildProcess& Sim, int TimeoutMs);
  // The first line of standard error equal to Text (after "PORT: ").
  static std::optional<TTwChildProcess::TLine>
  StatusLine(TTwChildProcess& Flasher, const std::string& Port, const std::string& Text);

  std::filesystem::path Folder;
  std::filesystem::path Config;
  std::vector<std::unique_ptr<TSim>> Sims;
};
