// The one relay every receiver under test sits behind: a thread that copies
// between the line (a pty's master, whose slave the sender has) and the
// receiver's own end (rb's socket, or the master of the pty our receiver opens),
// one read at a time. rb needs it: it flushes its tty when it exits, which on a
// pty would discard its own last ACK; our receiver gets the same hop so both pay
// for it alike. The bytes on their way to the receiver pass Watch as they pass.
#pragma once

#include <functional>
#include <string>
#include <thread>

class TYModemBenchRelay {
public:
  using TWatch = std::function<void(const char* Bytes, size_t Count)>;
  // Neither descriptor is taken over; both are made non-blocking while it runs.
  TYModemBenchRelay(int LineFd, int ReceiverFd, TWatch ToReceiver);
  // Stops the relay and puts both descriptors' flags back.
  ~TYModemBenchRelay();
  TYModemBenchRelay(const TYModemBenchRelay&) = delete;
  TYModemBenchRelay& operator=(const TYModemBenchRelay&) = delete;

private:
  void Run();
  bool WriteAll(int Fd, const char* Buf, size_t Count);
  int FLine, FReceiver;
  int FLineFlags, FReceiverFlags;
  TWatch FToReceiver;
  int FStop[2] = {-1, -1};
  std::thread FThread;
};
