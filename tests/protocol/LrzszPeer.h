// lrzsz's sb or rb as the far end of a pty. The program talks on a socket and a
// relay thread copies between that socket and the pty: lrzsz flushes its tty at
// exit, and on a pty that flush would also discard its own last ACK before our
// side had read it.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

class TLrzszPeer {
public:
  // Runs Argv (Argv[0] a path) in Folder, its standard input and output relayed to
  // the line whose end is LineFd (a pty master or slave, not taken over). Its
  // standard error goes to LogPath.
  TLrzszPeer(int LineFd, const std::vector<std::string>& Argv, const std::string& Folder,
             const std::string& LogPath);
  // Changes what the line carries to the program (ToProgram) and from it
  // (FromProgram), on the relay thread, one read at a time: a fault on the way
  // that hits a chosen byte. Either may be empty.
  using TTamper = std::function<void(std::string& Bytes)>;
  TLrzszPeer(int LineFd, const std::vector<std::string>& Argv, const std::string& Folder,
             const std::string& LogPath, TTamper ToProgram, TTamper FromProgram = {});
  // Kills the program if it still runs, stops the relay.
  ~TLrzszPeer();
  TLrzszPeer(const TLrzszPeer&) = delete;
  TLrzszPeer& operator=(const TLrzszPeer&) = delete;

  // Waits up to TimeoutMs for the program's end; its exit status, or -1 when it
  // did not end (or ended by a signal).
  int Wait(int TimeoutMs);

private:
  void Relay();
  // Writes Count bytes of Buf to To, through Tamper if there is one.
  void Pass(const TTamper& Tamper, const char* Buf, ssize_t Count, int To);
  int FLine;
  int FLineFlags;
  TTamper FToProgram;
  TTamper FFromProgram;
  int FSocket = -1;
  int FStopPipe[2] = {-1, -1};
  int FPid = -1;
  int FStatus = -1;
  bool FReaped = false;
  std::thread FRelay;
};

// The lrzsz program Name ("sb" or "rb"), or empty when it is not installed.
std::string FindLrzsz(const std::string& Name);
