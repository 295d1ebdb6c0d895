// The YModem transfer engine's components: TSpProtocol (a transfer on a worker
// thread of its own), TSpXYModem (the two progress events) and TSpYModem (the
// batch), with their event types, the control bytes and the exit and error codes.
// The workers that run the protocol are the engine's own business
// (private/SpProtocol_p.h, for protocol/ and its tests only).
//
// Threads: every component operation and every event runs on the UI thread; the
// protocol runs on one worker per Execute, which waits for the UI thread only while
// an event handler runs and at its end. The UI thread never waits for the worker,
// except in the component's destructor (see ~TSpProtocol).
#pragma once

#include "SpClasses.h"
#include "SpComm.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

enum TSpTransferMode { tmUpload = 0, tmDownload = 1 };
enum TSpYProtocol { YModem = 0, YModemG = 1 };

using TSpTransferEndEvent = std::function<void(TObject* Sender, int32_t ExitCode)>;
using TSpTransferErrorEvent =
    std::function<void(TObject* Sender, int32_t ErrorCode, int32_t ErrorCount)>;
using TSpFileInfoEvent =
    std::function<void(TObject* Sender, const std::string& Name, int32_t Size)>;
using TSpPacketEvent = std::function<void(TObject* Sender, int32_t Packet, int32_t ByteCount)>;

// XModem control bytes.
inline constexpr uint8_t SOH = 0x01; // block of 128 data bytes
inline constexpr uint8_t STX = 0x02; // block of 1024 data bytes
inline constexpr uint8_t EOT = 0x04; // end of the current file
inline constexpr uint8_t ACK = 0x06;
inline constexpr uint8_t NAK = 0x15; // also the start character for the 8-bit sum
inline constexpr uint8_t CAN = 0x18; // cancel, always sent twice
inline constexpr uint8_t CRCMODE = 'C';
inline constexpr uint8_t GMODE = 'G'; // CRC-16 and streaming

// Exit and error codes of a transfer: 0 success, the negative codes failures.
inline constexpr int32_t ecSuccess = 0;
inline constexpr int32_t ecTimeout = -1;       // counted
inline constexpr int32_t ecCancelled = -3;     // by this side
inline constexpr int32_t ecPeerCancelled = -4; // CAN received
inline constexpr int32_t ecProtocol = -5;
inline constexpr int32_t ecReadFailed = -7;
inline constexpr int32_t ecWriteFailed = -8;
inline constexpr int32_t ecTooManyErrors = -9;
inline constexpr int32_t ecNoSender = -10;
inline constexpr int32_t ecCreateFailed = -11;
inline constexpr int32_t ecOpenFailed = -12;
inline constexpr int32_t ecOverrun = -14;
inline constexpr int32_t ecBlockRejected = -15; // counted
inline constexpr int32_t ecUnexpected = -16;    // counted
// The file to send had another size than its header announced (rewritten while
// it was sent): the receiver would keep a cut or a mixed image.
inline constexpr int32_t ecSourceChanged = -17;

// A short English meaning of an exit or error code ("cancelled by the peer").
std::string TransferCodeMeaning(int32_t Code);

// "Transfer already in progress..." and the engine's other usage errors.
class ESpProtocolError : public std::runtime_error {
public:
  explicit ESpProtocolError(const std::string& Message) : std::runtime_error(Message) {}
};

class TSpProtocolThread;
struct TSpWorkerLink;

// The transfer component. Its contract: Execute, Cancel, the settings, SetComm
// and the destructor belong to the UI thread (checked in Debug and sanitizer
// builds); OnTransferStart runs inside Execute, OnError, OnFileInfo,
// OnPacketEvent and OnTransferEnd on the UI thread while the worker waits for
// them. The component owns its worker, which ends by itself after
// OnTransferEnd; the port it is attached to must outlive a transfer. Received
// bytes reach the worker where the port delivers them (DataReceived).
class TSpProtocol : public TSpCommComponent {
public:
  explicit TSpProtocol(TComponent* AOwner = nullptr);
  // Ends a running transfer: terminates the worker (it then sends nothing and fires
  // no further events) and services its pending UI calls until it has ended, so the
  // worker never touches the component afterwards. No OnTransferEnd fires.
  ~TSpProtocol() override;

  TSpTransferMode Mode() const { return FMode; }
  void SetMode(TSpTransferMode Value) { FMode = Value; }
  int32_t Timeout() const { return FTimeout; }
  void SetTimeout(int32_t Value) { FTimeout = Value; }
  int32_t MaxErrors() const { return FMaxErrors; }
  void SetMaxErrors(int32_t Value) { FMaxErrors = Value; }
  int32_t BufferSize() const { return FBufferSize; }
  void SetBufferSize(int32_t Value) { FBufferSize = Value; }
  bool Strict() const { return FStrict; }
  void SetStrict(bool Value) { FStrict = Value; }
  // Published. Off (the default): the receiver never asks again after a time-out
  // and ends the run on a repeated block. On: it recovers as YModem receivers
  // usually do. A wait that times out (counted -1) asks for the frame again (NAK;
  // the start character while the sender may still wait for it); a block that
  // fails its check is asked for again after the rest of the line is purged; a
  // correct copy of the previous block (our ACK was lost) is acknowledged again,
  // counted -16, and stores nothing; bytes that cannot start a frame are
  // skipped, each run of them counted once as -16 (none right after a request:
  // the tail of the frame asked for again), and a run that then stops for a
  // second was a frame cut short and is asked for at once; a frame's bytes may
  // be at most a second apart and the whole frame must begin and end within
  // one Timeout; the
  // sender skips a stray reply to a block the same way (it ends the run with
  // Recovery off and Strict on), except a 'C' in reply to the header or the
  // first data block that nothing follows for a moment (up to 1 s): the receiver
  // still waits for that block (rb asks so after a damaged first block, a
  // recovering receiver after a lost ACK of the header), and it goes out again,
  // counted -15 as after a NAK; and a NAK where the data's start is awaited after
  // a header asked for with 'C' keeps CRC-16 (rb asks so for block 1 after it
  // acknowledged a header sent twice). Streaming ('G') senders
  // listen for no NAK, so it changes nothing there. On both sides errors then
  // count per step, as YModem implementations count them: MaxErrors errors in a
  // row on one block (or start, or EOT) end the run; a block that gets through
  // starts the count again. Off, the run's errors add up.
  bool Recovery() const { return FRecovery; }
  void SetRecovery(bool Value) { FRecovery = Value; }
  // Off (the default): OnError, OnFileInfo and OnPacketEvent run on the UI
  // thread while the worker waits for them, and a block's reply (or the next
  // frame) leaves after its event has returned. On: they run on the worker
  // itself, in the same order and at the same points of the run, which saves
  // two thread hand-offs per block. For front ends whose handlers are
  // thread-safe and call none of the component's UI-thread operations (Execute,
  // Cancel, the settings): the handlers then guard their own state. Set it
  // before Execute. OnTransferStart and OnTransferEnd stay on the UI thread.
  bool EventsOnWorker() const { return FEventsOnWorker; }
  void SetEventsOnWorker(bool Value) { FEventsOnWorker = Value; }

  // The running worker's values; 0 while no transfer runs.
  int32_t ErrorCode() const;
  int32_t ErrorCount() const;
  bool IsActive() const { return FThread != nullptr; }
  // Why the last run ended when the code does not say it all (the port's "Output
  // buffer is full" error behind a -5, the byte counts of a file that ended
  // short, which file and why for -11 and -12: "cannot open fw.bin: No such file
  // or directory"), or a note on a success (the receiver did not acknowledge
  // the end of the batch); empty otherwise. Read it in OnTransferEnd or later.
  const std::string& FailureText() const { return FFailureText; }

  // Raises "Transfer already in progress..." while a transfer runs.
  virtual void Execute();
  // Asks the running transfer to stop; nothing when none runs.
  virtual void Cancel();

  TNotifyEvent OnTransferStart;
  TSpTransferEndEvent OnTransferEnd;
  TSpTransferErrorEvent OnError;

protected:
  void DataReceived(const uint8_t* Buf, int Count) override;
  // Room left in the running worker's FIFO; the port hands no more at once.
  int DataRoom() override;
  // A lost line wakes the worker: the end-of-batch wait ends at once.
  void CommEventReceived(TSpCommEvents Events) override;
  // A new, suspended worker of the protocol's own class.
  virtual TSpProtocolThread* CreateProtocolThread() = 0;
  virtual void DoTransferStart();
  virtual void DoTransferEnd();
  virtual void PrepareTransfer();

  void CheckInactive();
  void SetExitCode(int32_t Value) { FExitCode = Value; }
  void DoError();
  // The running worker, or none.
  TSpProtocolThread* Thread() const { return FThread; }
  // The destructor's part: terminate the worker and wait for its end, servicing
  // its calls. Every level whose fields the worker reads calls it first in its
  // own destructor.
  void EndTransferForDestruction();

private:
  // The worker stores the exit code and the failure text and raises OnError
  // through DoError; nothing else of the component is its to change.
  friend class TSpProtocolThread;

  void ThreadTerminated(TObject* Sender);
  void SetWorkerLink(std::shared_ptr<TSpWorkerLink> Link);

  bool FStrict = true;
  bool FRecovery = false;
  bool FEventsOnWorker = false;
  TSpProtocolThread* FThread = nullptr; // not owned: the worker frees itself
  int32_t FTimeout = 60000;
  TSpTransferMode FMode = tmUpload;
  int32_t FExitCode = 0;
  std::string FFailureText;
  int32_t FMaxErrors = 10;
  int32_t FBufferSize = 4096;
  bool FDestroying = false;
  // Guards FWorkerLink against DataReceived on a port thread.
  std::mutex FDeliveryLock;
  std::shared_ptr<TSpWorkerLink> FWorkerLink;
};

// The component level of the XModem family: the two progress events.
class TSpXYModem : public TSpProtocol {
public:
  explicit TSpXYModem(TComponent* AOwner = nullptr) : TSpProtocol(AOwner) {}

  TSpFileInfoEvent OnFileInfo;
  TSpPacketEvent OnPacketEvent;

  // In OnFileInfo: the file's size in full, which the event's 32-bit Size
  // shows as 2147483647 when it is larger; -1 when the header named none.
  int64_t FullFileSize() const;

private:
  // The worker raises the two events on the UI thread through these.
  friend class TSpXYModemThread;
  void FireFileInfo();
  void FirePacketEvent();
};

// The YModem batch component.
class TSpYModem : public TSpXYModem {
public:
  explicit TSpYModem(TComponent* AOwner = nullptr);
  ~TSpYModem() override;

  // Upload: the files to send, in order. Download: the files received.
  TStringList& Files() { return *FFiles; }
  const TStringList& Files() const { return *FFiles; }
  void SetFiles(const TStringList& Value) { FFiles->Assign(Value); }
  TSpYProtocol Protocol() const { return FProtocol; }
  void SetProtocol(TSpYProtocol Value) { FProtocol = Value; }
  // Download: the folder that receives the files; empty means the current folder.
  const std::string& TargetFolder() const { return FTargetFolder; }
  void SetTargetFolder(const std::string& Value) { FTargetFolder = Value; }
  // Upload. Off (the default): the batch has succeeded only when the receiver
  // acknowledged its end-of-batch block. On: silence after that block (or the
  // line going) still ends the run with 0 and a note in FailureText, but only
  // when every reply of the run came in step: each block, EOT and header
  // answered by a reply that arrived after it went out, no reply left over,
  // none out of place. lrzsz's rb flushes its own last ACK away as it exits.
  bool AcceptUnacknowledgedEnd() const { return FAcceptUnacknowledgedEnd; }
  void SetAcceptUnacknowledgedEnd(bool Value) { FAcceptUnacknowledgedEnd = Value; }

protected:
  TSpProtocolThread* CreateProtocolThread() override;

private:
  std::unique_ptr<TStringList> FFiles;
  std::string FTargetFolder;
  TSpYProtocol FProtocol = YModem;
  bool FAcceptUnacknowledgedEnd = false;
};
