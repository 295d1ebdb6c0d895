// The YModem transfer engine: the transfer component and its worker thread, the
// XModem block layer and the YModem batch.
//
// PUBLIC SURFACE (used by app/ and tools/): TSpYModem with Comm/SetComm, Files(),
// SetFiles, Mode/SetMode, Protocol/SetProtocol, TargetFolder/SetTargetFolder,
// Timeout/SetTimeout, MaxErrors/SetMaxErrors, BufferSize/SetBufferSize,
// Strict/SetStrict, Recovery/SetRecovery, ErrorCode(), ErrorCount(), IsActive(),
// FailureText(), Execute(), Cancel(),
// and the event fields OnTransferStart, OnTransferEnd, OnError, OnFileInfo,
// OnPacketEvent with the types below.
//
// Threads: every component operation and every event runs on the UI thread; the
// protocol runs on one worker per Execute, which waits for the UI thread only while
// an event handler runs and at its end. The UI thread never waits for the worker,
// except in the component's destructor (see ~TSpProtocol).
#pragma once

#include "SpClasses.h"
#include "SpComm.h"
#include "SpCommBuffer.h"
#include "SpSync.h"
#include "SpThread.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

class TSpFileStream;

enum TSpTransferMode { tmUpload = 0, tmDownload = 1 };
enum TSpYProtocol { YModem = 0, YModemG = 1 };

using TSpTransferEndEvent = std::function<void(TObject* Sender, int32_t ExitCode)>;
using TSpTransferErrorEvent =
    std::function<void(TObject* Sender, int32_t ErrorCode, int32_t ErrorCount)>;
using TSpFileInfoEvent =
    std::function<void(TObject* Sender, const std::string& Name, int32_t Size)>;
using TSpPacketEvent = std::function<void(TObject* Sender, int32_t Packet, int32_t ByteCount)>;

using TSpPacket = uint8_t[1024];

// XModem control bytes.
inline constexpr uint8_t SOH = 0x01; // block of 128 data bytes
inline constexpr uint8_t STX = 0x02; // block of 1024 data bytes
inline constexpr uint8_t EOT = 0x04; // end of the current file
inline constexpr uint8_t ACK = 0x06;
inline constexpr uint8_t NAK = 0x15; // also the start character for the 8-bit sum
inline constexpr uint8_t CAN = 0x18; // cancel, always sent twice
inline constexpr uint8_t CRCMODE = 'C';
inline constexpr uint8_t GMODE = 'G'; // CRC-16 and streaming

// The receiver's start character by protocol.
inline constexpr uint8_t YModemStartChars[2] = {CRCMODE, GMODE};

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

// A short English meaning of an exit or error code ("cancelled by the peer").
std::string TransferCodeMeaning(int32_t Code);

// "Transfer already in progress..." and the engine's other usage errors.
class ESpProtocolError : public std::runtime_error {
public:
  explicit ESpProtocolError(const std::string& Message) : std::runtime_error(Message) {}
};

class TSpProtocolThread;
// Who may still reach a worker: cleared by the worker as it goes away, so the
// component never calls a worker that has already deleted itself.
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
  // correct copy of the previous block (our ACK was lost) is acknowledged again
  // and stores nothing; bytes that cannot start a frame are skipped, each
  // counted as -16 with Strict on, each run of them once with Strict off; the
  // sender skips a stray reply to a block the same way (it ends the run with
  // Recovery off and Strict on), except a 'C' in reply to the first data block:
  // the receiver still waits for that block (rb asks so after a damaged one),
  // and it goes out again, counted -15 as after a NAK. Streaming ('G') senders
  // listen for no NAK, so it changes nothing there. On both sides errors then
  // count per step, as YModem implementations count them: MaxErrors errors in a
  // row on one block (or start, or EOT) end the run; a block that gets through
  // starts the count again. Off, the run's errors add up.
  bool Recovery() const { return FRecovery; }
  void SetRecovery(bool Value) { FRecovery = Value; }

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
  void ThreadTerminated(TObject* Sender);
  // The destructor's part: terminate the worker and wait for its end, servicing
  // its calls. Every level whose fields the worker reads calls it first in its
  // own destructor.
  void EndTransferForDestruction();

  bool FStrict = true;
  bool FRecovery = false;
  TSpProtocolThread* FThread = nullptr; // not owned: the worker frees itself
  int32_t FTimeout = 60000;
  TSpTransferMode FMode = tmUpload;
  int32_t FExitCode = 0;
  std::string FFailureText;
  int32_t FMaxErrors = 10;
  int32_t FBufferSize = 4096;
  bool FDestroying = false;

private:
  void SetWorkerLink(std::shared_ptr<TSpWorkerLink> Link);
  // Guards FWorkerLink against DataReceived on a port thread.
  std::mutex FDeliveryLock;
  std::shared_ptr<TSpWorkerLink> FWorkerLink;

protected:
  friend class TSpProtocolThread;
  friend class TSpXYModemThread;
  friend class TSpYModemThread;
};

// The worker of one transfer. Owned by nobody: it deletes itself after its run and
// its termination callback.
class TSpProtocolThread : public TSpThread {
public:
  explicit TSpProtocolThread(TSpProtocol* AOwner);
  ~TSpProtocolThread() override;

  int32_t ErrorCode() const { return FErrorCode.load(); }
  int32_t ErrorCount() const { return FErrorCount.load(); }

  // A block of received bytes for the FIFO, on the thread that delivers the port's data.
  void ReceiveData(const uint8_t* Buf, int Count);
  // How many more bytes the FIFO takes; any thread.
  int DataRoom() const;
  // The port reports a line event: wake the worker to look at the line.
  void LineEvent();
  // Abort flag and wake-up; the run goes on until the protocol notices it.
  void Cancel();

  // The largest number of bytes the FIFO ever holds.
  static constexpr int MaxBufferedBytes = 4096;

protected:
  // The end-of-run signal raised by FinishTransfer; carries no message.
  struct ESpTransferEnd {};

  void TerminatedSet() override;
  void Execute() override;
  // The next received byte (0..255), waiting for it; 0 when the transfer is aborted.
  // Every Timeout ms without data counts -1 and it waits on.
  virtual int ReadByte();
  // What the reads below return when no byte came in time.
  static constexpr int rbTimedOut = -1;
  // Like ReadByte, but the first Timeout ms without data count -1 and return
  // rbTimedOut.
  int ReadByteOrTimeout();
  // Like ReadByte, but waits at most TimeoutMs in all, counts nothing and
  // returns rbTimedOut also when the line is lost.
  int ReadByteWithin(int TimeoutMs);
  // Count bytes as Count calls of ReadByte (StopAtTimeOut: of ReadByteOrTimeout,
  // false at the first time-out) give them: the same waits, time-outs and counts,
  // the overrun's end, zeros once aborted; but all that the FIFO holds in one step.
  bool ReadBytes(uint8_t* Buf, int Count, bool StopAtTimeOut);
  // Discards what was received and not read yet, here and in the port.
  void PurgeInput();
  // The port reports its line lost (device gone, other end closed).
  bool LineIsLost() const;
  // The text FailureText shows for this run.
  void SetFailureText(const std::string& Text);
  virtual void SendFiles() = 0;
  virtual void ReceiveFiles() = 0;
  virtual void ResetState();
  virtual void SendCancel() {}

  void Lock() { FCriticalSection.Enter(); }
  void Unlock() { FCriticalSection.Leave(); }
  // The first byte in the FIFO without taking it, -1 when empty. Never waits.
  int PeekByte();
  bool DataAvailable() const { return FBufferedCount.load() > 0; }
  void WriteData(const void* Buf, int Count);
  void WriteByte(uint8_t Value);
  void OpenSourceFile(const std::string& FileName);
  // Creates FileName exclusively (never over an existing file or through a link).
  // False when the name is already taken; other failures end the run with -11.
  bool CreateTargetFile(const std::string& FileName);
  void CloseStream();
  bool AtEndOfStream() const;
  // Stores Code as the exit code and leaves the run.
  [[noreturn]] void FinishTransfer(int32_t Code);
  void RecordError(int32_t Code, bool CancelAtLimit);
  // A block (or start, or EOT) got through: with Recovery the error count
  // starts again.
  void StepDone();

  TSpCommBuffer FBuffer;
  std::unique_ptr<TSpFileStream> FStream;
  std::atomic<int32_t> FErrorCode{0};
  std::atomic<int32_t> FErrorCount{0};
  std::atomic<bool> FAbortTransfer{false};
  std::atomic<bool> FBufferOverrun{false};
  // The cancel sequence has gone out in this run.
  bool FCancelSent = false;
  TSpCriticalSection FCriticalSection;
  TSpWaitEvent FTimeEvent;
  TSpProtocol* FOwner;

private:
  friend class TSpProtocol;
  // Waits until a byte, the abort or the overrun is there; false when TimeoutMs
  // passed first, or, with StopOnLineLost, the line is lost.
  bool WaitForData(int TimeoutMs, bool StopOnLineLost);
  // The first byte after WaitForData; rbTimedOut when the FIFO is empty.
  int TakeByte();
  // The FIFO's limit: MaxBufferedBytes, or less with a smaller BufferSize.
  int BufferLimit() const;
  std::shared_ptr<TSpWorkerLink> FLink;
  std::atomic<int> FBufferedCount{0}; // FBuffer.Size(), readable without the lock
  std::atomic<bool> FCancelRequested{false};
  int FRunCount = 0;
};

class TSpXYModem;

// The worker of the XModem family: blocks, checks, start handshakes, end of file.
class TSpXYModemThread : public TSpProtocolThread {
public:
  explicit TSpXYModemThread(TSpXYModem* AOwner);

protected:
  friend class TSpXYModem;

  void SendCancel() override;

  void ClearPacket();
  // Run the component's FireFileInfo / FirePacketEvent on the UI thread and wait.
  void DoFileInfo(const std::string& Name, int32_t Size);
  // Reply (0..255; -1: none) is written once the handler has run.
  void DoPacketEvent(int32_t Packet, int32_t ByteCount, int Reply = -1);
  void WaitForStart(uint8_t& StartChar);
  void RequestStart(uint8_t StartChar);
  void SendBlock(int32_t BlockNumber, int32_t Length, uint8_t StartChar);
  // False when an EOT came in place of a block (not acknowledged yet: the caller
  // decides); otherwise the block is in FPacket, Length bytes.
  bool ReceiveBlock(int32_t Expected, int32_t& Length, uint8_t StartChar);
  void SendEndOfFile();
  TStringList& GetFiles();
  void SendFile(const std::string& Path);
  // Path may change to a free name; it is the path the data went to. Size is
  // the header's, -1 when it named none.
  void ReceiveFile(std::string& Path, int64_t Size, uint8_t StartChar);
  // The frame of block BlockNumber from the first Length bytes of FPacket, in
  // the check StartChar asks for; returns its length.
  int FrameBlock(uint8_t* Frame, int32_t BlockNumber, int32_t Length, uint8_t StartChar) const;

  TSpPacket FPacket{};
  int32_t FPacketNum = 0;
  int32_t FByteCount = 0;
  std::string FFileName;
  int32_t FFileSize = 0;
  // How long RequestStart waits for an answer to each start request.
  int RequestStartWaitMs = 10000;

private:
  // Whether the receiver asked for 'G' streaming and this worker takes it.
  bool AcceptsStreaming() const;
  // Whether this receiver recovers from faults in blocks of StartChar's mode.
  bool Recovers(uint8_t StartChar) const;
  // Everything after the first byte of a frame of Length data bytes: its
  // number, the data into FPacket, the computed and the received check value.
  // False when a wait timed out (recovery only) before the frame was whole.
  bool ReadFrameBody(int32_t Length, bool Checksum, bool Recover, int& Number, uint16_t& Check,
                     int& Received);
  // Recovery: drop the rest of what came, then ask with Request (NAK or the
  // start character).
  void AskAgain(uint8_t Request);
};

// The component level of the XModem family: the two progress events.
class TSpXYModem : public TSpProtocol {
public:
  explicit TSpXYModem(TComponent* AOwner = nullptr) : TSpProtocol(AOwner) {}

  TSpFileInfoEvent OnFileInfo;
  TSpPacketEvent OnPacketEvent;

protected:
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

protected:
  TSpProtocolThread* CreateProtocolThread() override;

  std::unique_ptr<TStringList> FFiles;
  std::string FTargetFolder;
  TSpYProtocol FProtocol = YModem;

  friend class TSpXYModemThread;
  friend class TSpYModemThread;
};

class TSpYModemThread : public TSpXYModemThread {
public:
  explicit TSpYModemThread(TSpYModem* AOwner) : TSpXYModemThread(AOwner) {}

protected:
  void SendFiles() override;
  void ReceiveFiles() override;

private:
  // Builds the header of Path in FPacket; returns its block length (128 or 1024),
  // 0 when name and size do not fit even in 1024 bytes.
  int32_t BuildHeader(const std::string& Path);
  // The end-of-batch block. Every file has been acknowledged by now, so a
  // missing acknowledgement of this block alone (a receiver that flushed it
  // away as it ended) ends the run with 0 and a note after one Timeout.
  void SendEndOfBatch(uint8_t StartChar);
};

// An event's 32-bit value: what does not fit becomes 0x7FFFFFFF.
int32_t SpEventValue(int64_t Value);
