/*
 * Runs the tools as child processes and reads their results from what they print. SetUp makes a
 * fresh folder, and Env points the simulators and flashers at the same config folder in it. Sims
 * owns each simulator until TearDown, which stops them before it deletes the folder they write to.
 */
#include "ToolTestSupport.h"

#include <fstream>
#include <random>
#include <sstream>

std::string ReadFileBytes(const std::filesystem::path& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream Data;
  Data << In.rdbuf();
  return Data.str();
}

void TwToolTest::SetUp() {
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char Template[] = "/tmp/twr52tools-XXXXXX";
  ASSERT_NE(mkdtemp(Template), nullptr);
  Folder = Template;
  Config = Folder / "config";
  std::filesystem::create_directories(Config);
}

void TwToolTest::TearDown() {
  // Each simulator ends (or is killed) first, then the folder goes.
  for (auto& Sim : Sims) {
    Sim->Process->Signal(SIGTERM);
    Sim->Process->WaitExit(5000);
  }
  Sims.clear();
  // With an error code, a failed removal does not throw out of TearDown.
  std::error_code Ec;
  std::filesystem::remove_all(Folder, Ec);
}

std::map<std::string, std::optional<std::string>> TwToolTest::Env() const {
  return {{"XDG_CONFIG_HOME", Config.string()}};
}

TwToolTest::TSim& TwToolTest::StartSim(const std::vector<std::string>& Options) {
  auto Sim = std::make_unique<TSim>();
  // Counted before the push below: the first simulator gets received0, the second received1.
  Sim->OutDir = Folder / ("received" + std::to_string(Sims.size()));
  std::vector<std::string> Argv = {TWR52_DEVSIM, "--out", Sim->OutDir.string()};
  Argv.insert(Argv.end(), Options.begin(), Options.end());
  Sim->Process = std::make_unique<TTwChildProcess>(Argv, Env());
  // Any first line is accepted here. After a time-out Port stays empty and the check below fails
  // without stopping the test, so callers test Port themselves.
  auto First = Sim->Process->WaitForLine([](const std::string&) { return true; }, 10000);
  if (First) {
    std::istringstream In(First->Text);
    In >> Sim->Port >> Sim->Device;
  }
  EXPECT_EQ(Sim->Port.rfind("COM", 0), 0u) << Sim->Process->ErrText();
  Sims.push_back(std::move(Sim));
  // Sims holds pointers, so this reference stays good when a later StartSim grows the vector.
  return *Sims.back();
}

std::unique_ptr<TTwChildProcess> TwToolTest::StartFlasher(const std::vector<std::string>& Args) {
  std::vector<std::string> Argv = {TWR52_FLASH};
  Argv.insert(Argv.end(), Args.begin(), Args.end());
  return std::make_unique<TTwChildProcess>(Argv, Env());
}

std::string TwToolTest::MakeImage(const std::string& Name, size_t Size) {
  // Seeded by the size alone: the same size gives the same bytes in every run, whatever the name.
  std::mt19937 Random(static_cast<unsigned>(Size * 2654435761u));
  std::string Data(Size, '\0');
  for (char& C : Data) {
    C = static_cast<char>(Random() & 0xFF);
  }
  std::filesystem::path Path = Folder / Name;
  // The temporary stream closes at the end of this statement, so the file is complete before its
  // path is returned.
  std::ofstream(Path, std::ios::binary) << Data;
  return Path.string();
}

std::optional<TwToolTest::TReceived> TwToolTest::Received(TTwChildProcess& Sim, int TimeoutMs) {
  auto Line = Sim.WaitForPrefix("received ", TimeoutMs);
  if (!Line) {
    return std::nullopt;
  }
  TReceived R;
  std::istringstream In(Line->Text.substr(9));
  In >> R.Size >> R.Sha256;
  // Takes the rest of the line, so a path with spaces stays whole.
  std::getline(In >> std::ws, R.Path);
  return R;
}

std::optional<TTwChildProcess::TLine>
TwToolTest::StatusLine(TTwChildProcess& Flasher, const std::string& Port, const std::string& Text) {
  for (const auto& L : Flasher.ErrLines()) {
    if (L.Text == Port + ": " + Text) {
      return L;
    }
  }
  return std::nullopt;
}

std::string TwToolTest::Transcript(TTwChildProcess& Child) {
  std::string Text;
  for (const auto& L : Child.OutLines()) {
    Text += "  out: " + L.Text + "\n";
  }
  for (const auto& L : Child.ErrLines()) {
    Text += "  err: " + L.Text + "\n";
  }
  return Text;
}
