// A serial port on another machine, over TCP: rfc2217://HOST:PORT (telnet with
// RFC 2217's COM-PORT-OPTION, as ser2net serves it) or socket://HOST:PORT (the
// bytes as they are). The port component above sees a serial device: reads that
// never wait, writes that wait for room, purges, and a lost line when the
// connection ends. Nothing here waits for the server per byte: the settings are
// sent and checked once, at open.
//
// This part holds what does not depend on the socket API: the queues, the telnet
// codec, the line's set-up and the order of Open and Close.
// SpNetCommDevice_linux.cpp (POSIX sockets, poll) and SpNetCommDevice_win32.cpp
// (Winsock, event objects) connect, wait and move the bytes.
#pragma once

#include "SpCommDevice.h"
#include "SpNetPortName.h"
#include "SpTelnet.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// The system's numbers for the failures the port reports itself.
struct TSpNetErrorCodes {
  int NotFound;         // a name that is no network port, or an unknown host
  int InvalidParameter; // buffer sizes; a setting the server would not take
  int NotRfc2217;       // the server refused COM-PORT-OPTION
  int TimedOut;         // the server did not answer the set-up in time
  int Reset;            // the server closed the connection during the set-up
};

class TSpNetCommDeviceBase : public TSpCommDevice {
public:
  // Derived classes close in their own destructor: Close needs their socket.
  explicit TSpNetCommDeviceBase(const TSpNetErrorCodes& Codes) : FCodes(Codes) {}

  void Open(const std::string& Name, const TSpCommDeviceSettings& S) override;
  void Close() override;
  int Read(void* Buf, int Count) override;
  int Write(const void* Buf, int Count, int TimeoutMs) override;
  void PurgeInput() override;
  void PurgeOutput() override;
  int OutputWaiting() override;

protected:
  using TClock = std::chrono::steady_clock;

  // The escaped output the socket has not taken yet: beyond it a write waits.
  static constexpr size_t KOutLimit = 8192;

  static int MsLeft(TClock::time_point Deadline);

  // Resolves the address and connects within Deadline, then sets the socket's
  // options; raises (RaiseCantOpen) when no address takes the connection.
  virtual void Connect(const TSpNetAddress& Address, TClock::time_point Deadline) = 0;
  // Before the line's set-up, and after it.
  virtual void OpenWakes() {}
  virtual void AttachEvents() {}
  virtual bool SocketOpen() const = 0;
  // Ends our direction of the connection; the server's end is still read.
  virtual void EndSending() = 0;
  virtual void CloseSocket() = 0;
  virtual void CloseEvents() = 0;
  // Without waiting: the count received, 0 when nothing is waiting, -1 at the
  // end of the connection.
  virtual int ReceiveRaw(uint8_t* Raw, int Count) = 0;
  // Without waiting: the count sent, 0 when the socket takes nothing now, -1
  // when the connection has gone.
  virtual int SendRaw(const char* Bytes, size_t Count) = 0;
  // Waits at most Ms for input: 1 when some is waiting, 0 when not, -1 when the
  // wait itself failed.
  virtual int WaitReadable(int Ms) = 0;
  // Write's wait for room, FSendLock not held, at most WaitMs (-1: no limit):
  // 1 to look again, 0 when WakeTransmit ended it, -1 when the wait failed.
  virtual int WaitForRoom(int WaitMs) = 0;
  // What the system's send queue holds, where it can tell. FSendLock held.
  virtual int SocketUnsent() { return 0; }

  // WaitEvent's first look: dwInput while input is waiting (when WatchInput),
  // dwLineLost when the line is lost, else 0 and whether output is queued.
  unsigned QueuedEvent(bool WatchInput, bool& Pending);
  // Receives and decodes what the socket holds, at most Count raw bytes. The
  // data joins FRxPending; the codec's replies are sent. Returns the raw count,
  // 0 when nothing is waiting, -1 at the end of the connection. FReadLock held.
  int ReceiveInto(uint8_t* Raw, int Count);
  // Sends what the socket takes without waiting; false when the connection has
  // gone. FSendLock held.
  bool FlushOut();

  [[noreturn]] void RaiseCantOpen(int Error);
  [[noreturn]] void FailWith(const char* What, int Error, const std::string& Detail);

  std::string FName;

  // Reading: the event thread, ReadBuf and purges; the codec's state with it.
  std::mutex FReadLock;
  TSpTelnetCodec FCodec{false};
  std::vector<uint8_t> FRxPending; // decoded, not yet read
  bool FEof = false;

  // Sending: the transmit thread or a direct write, and the codec's replies.
  std::mutex FSendLock;
  std::string FOut; // escaped, not yet taken by the socket
  bool FLost = false;

private:
  void SetUpLine(const TSpCommDeviceSettings& S, TClock::time_point Deadline);
  template <typename TDone> void WaitUntil(TClock::time_point Deadline, TDone Done);
  int TakePending(uint8_t* Bytes, int Count);
  void SendControl(const std::string& Command);

  const TSpNetErrorCodes FCodes;
  bool FTelnet = false;
};
