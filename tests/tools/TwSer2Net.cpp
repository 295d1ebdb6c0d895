/*
 * Writes a ser2net configuration, runs ser2net on it as a child process and ends that process with
 * the object. The constructor calls Start up to three times; Start draws a new port for each line,
 * launches the server and polls the system's socket table until the ports listen. FPorts and
 * FProcess carry the result to Address, Transcript, Kill and Stop.
 */
#include "TwSer2Net.h"

#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// Port 0 in the zeroed address asks the system to choose, and getsockname tells what it chose. The
// socket is closed again, so the port is free at that moment but not reserved.
int TwFreeTcpPort() {
  const int Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Fd < 0)
    throw std::runtime_error("no socket for a free port");
  sockaddr_in Address{};
  Address.sin_family = AF_INET;
  Address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t Size = sizeof Address;
  // The system hands out its ephemeral ports in turn: the one given here is not
  // given again soon, so parallel tests do not meet on it.
  if (bind(Fd, reinterpret_cast<sockaddr*>(&Address), sizeof Address) != 0 ||
      getsockname(Fd, reinterpret_cast<sockaddr*>(&Address), &Size) != 0) {
    close(Fd);
    throw std::runtime_error("no free port");
  }
  close(Fd);
  return ntohs(Address.sin_port);
}

// In a row of the table the second field is address and port in hexadecimal, the fourth the state:
// 0100007F:1F90 with 0A is a listener on port 8080.
bool TwTcpPortListens(int Port) {
  std::ifstream In("/proc/net/tcp");
  std::string Line;
  std::getline(In, Line);
  while (std::getline(In, Line)) {
    std::istringstream Fields(Line);
    std::string Slot, Local, Remote, State;
    Fields >> Slot >> Local >> Remote >> State;
    const size_t Colon = Local.find(':');
    if (Colon == std::string::npos || State != "0A") // TCP_LISTEN
      continue;
    if (std::stoi(Local.substr(Colon + 1), nullptr, 16) == Port)
      return true;
  }
  return false;
}

TTwSer2Net::TTwSer2Net(const std::filesystem::path& Folder,
                       const std::vector<TTwSer2NetLine>& Lines) {
  // A free port may be taken by another test's connection before ser2net binds
  // it: then it is tried again with other ports.
  std::string Failure;
  for (int Attempt = 0; Attempt < 3; ++Attempt) {
    if (Start(Folder, Lines, Failure))
      return;
    // Needed after the last attempt too: a constructor that throws gets no destructor call.
    Stop();
  }
  throw std::runtime_error(Failure);
}

bool TTwSer2Net::Start(const std::filesystem::path& Folder,
                       const std::vector<TTwSer2NetLine>& Lines, std::string& Failure) {
  const std::filesystem::path Config = Folder / "ser2net.yaml";
  // A retry starts from an empty list, so that FPorts[I] stays the port of Lines[I].
  FPorts.clear();
  {
    // The enclosing block closes the file, so the whole text is written before ser2net starts.
    std::ofstream Out(Config);
    for (size_t I = 0; I < Lines.size(); ++I) {
      FPorts.push_back(TwFreeTcpPort());
      Out << "connection: &line" << I << "\n"
          << "  accepter: " << (Lines[I].Protocol == "tcp" ? "" : Lines[I].Protocol + ",")
          << "tcp,127.0.0.1," << FPorts.back() << "\n"
          << "  connector: serialdev," << Lines[I].Device << "," << Lines[I].Settings << ",local\n"
          << "  options:\n"
          << "    mdns: false\n"
          << (Lines[I].CharDelay ? "" : "    chardelay: false\n");
    }
  }
  // -n keeps ser2net in the foreground: the child's pid is the server's own, and Stop's signals
  // reach it.
  FProcess = std::make_unique<TTwChildProcess>(std::vector<std::string>{
      TWR52_SER2NET, "-n", "-u", "-c", Config.string(), "-P", (Folder / "ser2net.pid").string()});
  // One deadline for all ports together, not five seconds for each.
  const auto Deadline = TTwChildProcess::TClock::now() + std::chrono::seconds(5);
  for (int Port : FPorts) {
    // Nothing to wait on but the system's table: ser2net says nothing when ready.
    while (!TwTcpPortListens(Port)) {
      if (FProcess->WaitExit(0) || TTwChildProcess::TClock::now() > Deadline) {
        Failure = "ser2net does not listen on " + std::to_string(Port) + ": " + Transcript();
        return false;
      }
      FProcess->WaitExit(20);
    }
  }
  return true;
}

void TTwSer2Net::Stop() {
  if (!FProcess)
    return;
  FProcess->Signal(SIGTERM);
  if (!FProcess->WaitExit(5000))
    FProcess->Signal(SIGKILL);
  FProcess->WaitExit(5000);
  FProcess.reset();
}

TTwSer2Net::~TTwSer2Net() {
  Stop();
}

std::string TTwSer2Net::Address(size_t Index) const {
  return "127.0.0.1:" + std::to_string(FPorts.at(Index));
}

// FProcess stays set, so Transcript still works afterwards and the destructor's Stop clears it.
void TTwSer2Net::Kill() {
  FProcess->Signal(SIGKILL);
  FProcess->WaitExit(5000);
}

std::string TTwSer2Net::Transcript() const {
  return FProcess->ErrText();
}
