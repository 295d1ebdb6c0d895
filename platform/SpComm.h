// The serial port component and its client machinery.
//
// Threads of an open port: an event thread waits for the line (poll on POSIX),
// reads what has arrived and hands it to the UI thread, waiting until it has been
// handled; a transmit thread drains the bounded output queue. Writes queue, or
// with DirectWrite go to the device on the caller's thread (and there is no
// transmit thread).
//
// The contract, for TSpComm, TSpCommComponent and TSpDispatcher:
// * "UI thread" is the thread of MainThread(); with none installed, the one
//   thread that owns the objects. UI-thread-only calls say so below and are
//   checked in Debug and sanitizer builds (SpThreadCheck.h).
// * Settings (the public fields, SetPortNum) and the events are set on the UI
//   thread while the port is closed; Open copies what the threads read.
// * Events run on the UI thread while SyncThreads is set (the event thread waits
//   for each hand-off), on the port's event thread otherwise: OnRxBuf, OnRxChar
//   and the clients' CommEvent, CommDataReceived and CommDataRoom alike. A
//   handler may call anything of the port, Close included.
// * What blocks: Open (the system's open), Close (below), WriteBuf (up to
//   Buffers.WriteTimeout for room, more than once for a write longer than the
//   queue), DrainOutput (TimeoutMs). ReadBuf, PurgeReadWrite, ResumeInput, the
//   client calls and the dispatcher's calls never wait for the line; a purge in
//   DirectWrite mode waits for a direct write under way (its WriteTimeout).
// * Ownership: the port owns its device and threads, created by Open and ended
//   by Close. It does not own its clients: a client leaves (RemoveClient) before
//   it is destroyed, as TSpCommComponent does in its destructor; a destroyed port
//   detaches its components (their Comm becomes none). A port outlives the
//   transfers on it: TSpProtocol ends its worker before a port may go.
#pragma once

#include "SpClasses.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

enum TSpBaudRate {
  br110,
  br300,
  br600,
  br1200,
  br2400,
  br4800,
  br9600,
  br14400,
  br19200,
  br38400,
  br56000,
  br57600,
  br115200,
  br128000,
  br230400,
  br256000,
  br460800,
  br921600
};
enum TSpDataBits { db5, db6, db7, db8 };
enum TSpParity { paNone, paOdd, paEven, paMark, paSpace };
enum TSpStopBits { sb1, sb1_5, sb2 };
enum TSpDtrControl { dtrDisabled, dtrEnabled, dtrHandshake };
enum TSpRtsControl { rtsDisabled, rtsEnabled, rtsHandshake, rtsToggle };

// Line events a port can watch, as a bit mask.
enum TSpCommEvent : uint32_t {
  ceBreak = 1u << 0,
  ceCts = 1u << 1,
  ceDsr = 1u << 2,
  ceError = 1u << 3,
  ceRing = 1u << 4,
  ceRlsd = 1u << 5,
  ceRxChar = 1u << 6,
  ceRxFlag = 1u << 7,
  ceTxEmpty = 1u << 8
};
using TSpCommEvents = uint32_t;

struct TSpFlowControl {
  bool OutCtsFlow = false;
  bool OutDsrFlow = false;
  TSpDtrControl ControlDtr = dtrDisabled;
  TSpRtsControl ControlRts = rtsDisabled;
  bool XonXoffOut = false;
  bool XonXoffIn = false;
  bool DsrSensitivity = false;
  bool TxContinueOnXoff = false;
};

struct TSpBuffers {
  int ReadSize = 4096;     // input queue; also the largest block handed over at once
  int WriteSize = 2048;    // output queue, the capacity of the transmit queue
  int ReadTimeout = 1000;  // ms; kept for the layout: reads here return at once
  int WriteTimeout = 1000; // ms: longest wait for room in the transmit queue
};

class ESpCommError : public std::runtime_error {
public:
  explicit ESpCommError(const std::string& Message, int ErrorCode = 0)
      : std::runtime_error(Message), FErrorCode(ErrorCode) {}
  int ErrorCode() const { return FErrorCode; }

private:
  int FErrorCode;
};

// A client of a port: line events and blocks of received data.
class ISpCommUser {
public:
  virtual ~ISpCommUser() = default;
  virtual void CommEvent(TSpCommEvents Events) = 0;
  virtual void CommDataReceived(const uint8_t* Buf, int Count) = 0;
  // The most bytes the client takes in its next block. The port hands every
  // client no more than the smallest room; the rest waits in the port, then in
  // the driver, and so holds the sender back as a full UART would. A client
  // whose room was short calls TSpComm::ResumeInput once it has room again.
  virtual int CommDataRoom() { return INT_MAX; }
};

class TSpComm;
class TSpCommComponent;

using TSpCommRxBufEvent = std::function<void(TObject* Sender, const uint8_t* Data, int Count)>;
using TSpCommRxCharEvent = std::function<void(TObject* Sender, int Count)>;

class TSpComm : public TComponent {
public:
  explicit TSpComm(TComponent* AOwner = nullptr);
  // Closes the port; attached components' Comm becomes none. UI thread.
  ~TSpComm() override;

  // Settings, applied by each Open.
  TSpBaudRate Baudrate = br9600;
  TSpDataBits Databits = db8;
  TSpParity Parity = paNone;
  TSpStopBits Stopbits = sb1;
  TSpFlowControl FlowControl;
  TSpBuffers Buffers;
  TSpCommEvents MonitorEvents = ceError | ceRxChar | ceTxEmpty;
  bool AutoOpen = false;
  bool SyncThreads = true;
  bool DirectWrite = false;
  // How long Close waits after closing the device, in ms (the window's layout
  // keeps the default). Programs that end or move on at once set 0.
  int CloseDelayMs = 300;
  // How long Open may take to reach a port on another machine (rfc2217://,
  // socket://) and set up its line, in ms.
  int ConnectTimeoutMs = 5000;
  // Pattern of the device name; "%d" takes PortNum. A POSIX device path (a text
  // beginning with '/') and a network port (rfc2217://HOST:PORT,
  // socket://HOST:PORT) are opened as they are; so is a COMn that the port list
  // maps to a network port.
  std::string DeviceName = "COM%d";

  int PortNum() const { return FPortNum; }
  // Raises "Can't perform this operation while port is open" while open. UI thread.
  void SetPortNum(int Value);
  // The name Open opens and its errors name: "\\.\" followed by DeviceName filled
  // with PortNum (\\.\COM3), or the device path itself.
  std::string FullDeviceName() const;

  // Raises ESpCommError with the fixed messages; leaves the port closed then.
  // UI thread; blocks for the system's open only.
  void Open();
  // Stops both threads (servicing their pending hand-offs), closes the device,
  // then waits CloseDelayMs. Does nothing on a closed port. Never fails. UI
  // thread: it counts on knowing whether it runs inside one of this port's
  // deliveries (a UI-thread-only count), whose event thread it cannot join; that
  // thread ends when the delivery returns and is joined by the next Open or the
  // destructor. Blocks for the transmit thread's current write to be woken, for
  // a ReadBuf, purge, drain or direct write under way (a direct write is woken
  // at once and returns false), then for CloseDelayMs.
  void Close();
  // Any thread, as LineLost.
  bool Connected() const;
  // The device or the line's other end has gone (unplugged, pty master closed):
  // the port stops watching it and drops what is written; Close still works.
  bool LineLost() const;

  // Queue bytes for sending; true when all were queued. A closed port drops them
  // and raises nothing. No room within Buffers.WriteTimeout: raises "Output
  // buffer is full. Please check comm status.". Callable from any thread. With
  // DirectWrite the bytes go to the device on the calling thread, one direct
  // writer at a time; receiving goes on meanwhile.
  bool WriteText(const std::string& Text);
  bool WriteBuf(const void* Buf, int Count);
  // Takes up to Count waiting bytes without waiting; returns how many. Any thread.
  int ReadBuf(void* Buf, int Count);
  // Discards pending input and the output queue. Nothing on a closed port. Any
  // thread.
  void PurgeReadWrite();
  // A client has room again: what the port kept back for want of room is handed
  // on. Cheap when nothing was kept back. Callable from any thread.
  void ResumeInput();
  // Waits until what was queued has left the driver (at most TimeoutMs): Close
  // drops unsent bytes, so a program ending with a reply calls this first.
  // True when nothing is left to send, also on a closed port or a lost line.
  // Any thread; not from a handler while SyncThreads is set (the event thread
  // waits for it, and a ceTxEmpty waits with it).
  bool DrainOutput(int TimeoutMs);

  // Clients get each received block in order of registration, and as line
  // events (of MonitorEvents) ceError when the line is lost or the driver
  // reported a line error (Windows: framing, parity, overrun, break; LineLost
  // tells the two apart) and ceTxEmpty when the transmit queue has drained. Delivered where the
  // blocks are (above). Insert and remove on the UI thread; a client removed inside a delivery gets
  // nothing more from it.
  void InsertClient(ISpCommUser* Client);
  void RemoveClient(ISpCommUser* Client);

  // After the clients, for each received block (Count > 0). UI thread. Also
  // without clients when OnRxChar is unassigned.
  TSpCommRxBufEvent OnRxBuf;
  // Instead of OnRxBuf while no client is attached: Count bytes wait, unread.
  // Raised again only when more bytes arrive. With neither event assigned and
  // no client, the bytes wait for ReadBuf.
  TSpCommRxCharEvent OnRxChar;

private:
  friend class TSpCommComponent;
  void AddFreeNotification(TSpCommComponent* Component);
  void RemoveFreeNotification(TSpCommComponent* Component);

  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
  int FPortNum = 1;
};

class TSpDispatcher;

// Base of the components that attach to a port as its client (the transfer engine).
class TSpCommComponent : public TComponent {
public:
  explicit TSpCommComponent(TComponent* AOwner = nullptr);
  ~TSpCommComponent() override;

  // Any thread.
  TSpComm* Comm() const { return FComm.load(); }
  // Detaches from the previous port (RemoveClient), attaches to the new one
  // (InsertClient). UI thread. Also during a transfer: the worker's writes and
  // purges take the port once per call, so each goes whole to the old or the
  // new port, both of which live on (SetComm destroys none).
  void SetComm(TSpComm* Value);
  TSpDispatcher* Dispatcher() const { return FDispatcher.get(); }

protected:
  // Received data, while the dispatcher is Active. Where the port delivers:
  // the UI thread, or its event thread without SyncThreads.
  virtual void DataReceived(const uint8_t* Buf, int Count);
  // The most bytes the next DataReceived takes (see ISpCommUser::CommDataRoom).
  virtual int DataRoom() { return INT_MAX; }
  // Line events, while the dispatcher is Active; where DataReceived runs.
  virtual void CommEventReceived(TSpCommEvents Events);

private:
  friend class TSpDispatcher;
  friend class TSpComm;
  // Written on the UI thread (SetComm, the port's destructor), read by the
  // dispatcher on a transfer's worker.
  std::atomic<TSpComm*> FComm{nullptr};
  std::unique_ptr<TSpDispatcher> FDispatcher;
};

// The per-client proxy of a port: forwards the port's events to its owner while
// Active, and the owner's writes and purges to the port. Owned by its component
// and ends with it. Every call here is callable from any thread: the owner's
// worker writes through it while the port delivers to it.
class TSpDispatcher : public ISpCommUser {
public:
  explicit TSpDispatcher(TSpCommComponent* AOwner);
  bool Active() const;
  void SetActive(bool Value);

  // False and nothing sent when no port is attached or it is closed; blocks as
  // TSpComm::WriteBuf does.
  bool WriteBuf(const void* Buf, int Count);
  void PurgeReadWrite();
  // The owner has room again for what the port kept back.
  void ResumeInput();

  void CommEvent(TSpCommEvents Events) override;
  void CommDataReceived(const uint8_t* Buf, int Count) override;
  // The owner's room while Active; no limit otherwise (the data is dropped).
  int CommDataRoom() override;

private:
  TSpCommComponent* FOwner;
  std::atomic<bool> FActive{true};
};
