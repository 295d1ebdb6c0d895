// Debian's ser2net as the server of network serial ports, started by a test on
// 127.0.0.1 with a configuration of its own and ended by its pid.
#pragma once

#include "TwChildProcess.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

struct TTwSer2NetLine {
  std::string Device;                       // the device it serves (a pseudo-terminal)
  std::string Protocol = "telnet(rfc2217)"; // or "tcp", "telnet"
  std::string Settings = "115200n81";       // the connector's line settings
  // ser2net's default: bytes from the device wait a little for more before they
  // go out (at least 1 ms, 20 byte times), to fill a packet.
  bool CharDelay = true;
};

class TTwSer2Net {
public:
  // Writes Folder/ser2net.yaml with one accepter per line, each on a free port,
  // starts ser2net and waits until every port listens. Throws std::runtime_error.
  TTwSer2Net(const std::filesystem::path& Folder, const std::vector<TTwSer2NetLine>& Lines);
  ~TTwSer2Net();

  // "127.0.0.1:PORT" of line Index.
  std::string Address(size_t Index) const;
  int Port(size_t Index) const { return FPorts.at(Index); }
  // Kills ser2net (SIGKILL): its connections end as a crashed server's do.
  void Kill();
  std::string Transcript() const;

private:
  bool Start(const std::filesystem::path& Folder, const std::vector<TTwSer2NetLine>& Lines,
             std::string& Failure);
  void Stop();

  std::vector<int> FPorts;
  std::unique_ptr<TTwChildProcess> FProcess;
};

// Whether a TCP port on 127.0.0.1 has a listening socket (read from /proc/net).
bool TwTcpPortListens(int Port);
// A port on 127.0.0.1 that nothing uses now (the system's choice of a free one).
int TwFreeTcpPort();
