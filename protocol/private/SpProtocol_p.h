// The engine's workers: TSpProtocolThread (the run loop, the receive FIFO,
// counted errors and the end of a run), TSpXYModemThread (blocks, checks, start
// handshakes, end of file, single files) and TSpYModemThread (the batch). For
// protocol/ and its tests only: the build gives no other target this folder, so
// the components in SpProtocol.h are all that the front ends can reach.
#pragma once

#include "SpCommBuffer.h"
#include "SpProtocol.h"
#include "SpSync.h"
#include "SpThread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

class TSpFileStream;

using TSpPacket = uint8_t[1024];

// The receiver's start character by protocol.
inline constexpr uint8_t YModemStartChars[2] = {CRCMODE, GMODE};

// Who may still reach a worker: cleared by the worker as it goes away, so the
// component never calls a worker that has already deleted itself.
struct TSpWorkerLink {
  std::mutex Mutex;
  TSpProtocolThread* Worker = nullptr;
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

  // Who may still reach this worker; the component holds it while the run lasts.
  const std::shared_ptr<TSpWorkerLink>& Link() const { return FLink; }

  // The largest number of bytes the FIFO ever holds.
  static constexpr int MaxBufferedBytes = 4096;

protected:
  // The signal FinishTransfer raises to end a failed run; carries no message.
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
  // Whether a byte is there or comes within TimeoutMs; it stays in the FIFO.
  // False also once the transfer is aborted.
  bool ByteComesWithin(int TimeoutMs);
  // Count bytes as Count calls of ReadByte (StopAtTimeOut: of ReadByteOrTimeout,
  // false at the first time-out) give them: the same waits, time-outs and counts,
  // the overrun's end, zeros once aborted; but all that the FIFO holds in one step.
  bool ReadBytes(uint8_t* Buf, int Count, bool StopAtTimeOut);
  // Count bytes within a frame: a gap of more than GapMs between bytes, or the
  // whole taking longer than FrameMs, counts -1 and returns false. Zeros once
  // aborted, as ReadBytes.
  bool ReadFrameBytes(uint8_t* Buf, int Count, int GapMs, int FrameMs);
  // Like ReadByteOrTimeout, but waits only until Deadline (and counts the
  // time-out only with Count): a trickle of stray bytes must not keep a wait
  // for a frame going for ever.
  int ReadByteBefore(std::chrono::steady_clock::time_point Deadline, bool Count = true);
  // Discards what was received and not read yet, here and in the port.
  void PurgeInput();
  // Takes what the FIFO holds (up to Capacity bytes) but a lone CAN at its
  // end, which may be the first of a cancel's pair and stays to be read. Any
  // thread.
  int TakeWaiting(uint8_t* Buf, int Capacity);
  // The port reports its line lost (device gone, other end closed).
  bool LineIsLost() const;
  // The text FailureText shows for this run.
  void SetFailureText(const std::string& Text);
  // The run's body: returns when the batch is through (the run's exit code is
  // then 0); a failure leaves it through FinishTransfer.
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
  // Ends the run with the failure Code: stores it as the exit code and unwinds
  // to the run loop. An exception, because a run fails from deep inside its
  // reads and waits (the overrun seen by a read, the MaxErrors-th error in
  // RecordError) through every loop of the block layer; as a returned code it
  // would have to be tested after each of some forty calls, and one missed
  // test would let a dead run go on talking to the line.
  [[noreturn]] void FinishTransfer(int32_t Code);
  void RecordError(int32_t Code, bool CancelAtLimit);
  // Runs an event's Method where the component says its events run: on the UI
  // thread through Synchronize (the default), or here with EventsOnWorker.
  bool RaiseEvent(const std::function<void()>& Method);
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
  // Waits until a byte, the abort or the overrun is there; false when TimeoutMs
  // passed first, or, with StopOnLineLost, the line is lost.
  bool WaitForData(int TimeoutMs, bool StopOnLineLost);
  // The first byte after WaitForData; rbTimedOut when the FIFO is empty.
  int TakeByte();
  // Up to Count bytes of what the FIFO holds, without waiting; how many.
  int TakeBytes(uint8_t* Buf, int Count);
  // After a wait of the reads above: ends the run on an overrun; true once
  // aborted (the rest of Buf zeros); otherwise takes what came, moving Buf on.
  bool TakeArrived(uint8_t*& Buf, int& Count);
  // The FIFO's limit: MaxBufferedBytes, or less with a smaller BufferSize.
  int BufferLimit() const;
  std::shared_ptr<TSpWorkerLink> FLink;
  std::atomic<int> FBufferedCount{0}; // FBuffer.Size(), readable without the lock
  std::atomic<bool> FCancelRequested{false};
  int FRunCount = 0;
};

// The worker of the XModem family: blocks, checks, start handshakes, end of file.
class TSpXYModemThread : public TSpProtocolThread {
public:
  explicit TSpXYModemThread(TSpXYModem* AOwner);

  // What the component's OnFileInfo and OnPacketEvent report, read on the UI
  // thread while this worker waits for the event.
  const std::string& FileName() const { return FFileName; }
  int32_t FileSize() const { return FFileSize; }
  int64_t FullFileSize() const { return FFullFileSize; }
  int32_t PacketNum() const { return FPacketNum; }
  int32_t ByteCount() const { return FByteCount; }

protected:
  void SendCancel() override;
  void ResetState() override;

  // What was waiting when a frame was about to go out answers something sent
  // before it (a doubled ACK, a NAK that crossed a resend): taken as the new
  // frame's reply it would put every later reply one frame behind, and the
  // last block unacknowledged. It is dropped; a CAN pair among it is the
  // receiver's cancel and ends the run. On the worker, or on the UI thread
  // while the worker waits for it (then true means "cancelled": the caller
  // ends the run on the worker).
  bool DropStaleReplies();
  // The end of a run on the worker after DropStaleReplies said "cancelled".
  [[noreturn]] void EndForPeerCancel();
  // A reply of this run was dropped as stale or skipped as out of place, the
  // receiver changed its start character within the batch, or an EOT needed
  // more than one NAK: the replies may have come out of step with the frames
  // at some point, so a missing acknowledgement of the end of the batch cannot
  // be taken for a receiver that flushed it away.
  std::atomic<bool> FOutOfStep{false};
  // The size the file's header announced; -1 when it named none. The data
  // sent must be exactly that long.
  int64_t FAnnouncedSize = -1;

  void ClearPacket();
  // Run the component's FireFileInfo / FirePacketEvent on the UI thread and wait.
  // Size in full; the event's 32-bit value is made from it. -1: none known.
  void DoFileInfo(const std::string& Name, int64_t Size);
  // Reply (0..255; -1: none) is written once the handler has run.
  void DoPacketEvent(int32_t Packet, int32_t ByteCount, int Reply = -1);
  // The sender's form: the next block's frame (Next, NextLength bytes) is
  // written once the handler has returned, unless the transfer was aborted by
  // then; true when it went out.
  bool DoPacketEvent(int32_t Packet, int32_t ByteCount, const uint8_t* Next, int NextLength);
  void WaitForStart(uint8_t& StartChar);
  // Asks with StartChar until a byte comes, Attempts times, each waiting WaitMs
  // (0: RequestStartWaitMs); -10 after the last.
  void RequestStart(uint8_t StartChar, int Attempts = 10, int WaitMs = 0);
  // FirstSent: the first attempt's frame has gone out already (after the last
  // packet event); the abort test before it still runs. BeforeReply runs once,
  // when the first attempt is on the line and before its reply is read (not
  // when streaming): the caller's work that the receiver's check of the block
  // hides. FPacket is free by then.
  void SendBlock(int32_t BlockNumber, int32_t Length, uint8_t StartChar, bool FirstSent = false,
                 const std::function<void()>& BeforeReply = nullptr);
  // False when an EOT came in place of a block (not acknowledged yet: the caller
  // decides); otherwise the block is in FPacket, Length bytes.
  bool ReceiveBlock(int32_t Expected, int32_t& Length, uint8_t StartChar);
  void SendEndOfFile();
  TStringList& GetFiles();
  // One file each way: they return once its EOT has been acknowledged; a
  // failure ends the run. HeaderStart: the start character the file's header
  // was sent for (0: none, a single file).
  void SendFile(const std::string& Path, uint8_t HeaderStart = 0);
  // Ends the run: Path's data is not what its header announced (Size now).
  [[noreturn]] void SourceChanged(const std::string& Path, int64_t Size);
  // Path may change to a free name; it is the path the data went to. The data
  // is written to Path + ".part", which is renamed to Path once the file is
  // whole; a file that fails keeps the ".part" name. Size is
  // the header's, -1 when it named none.
  void ReceiveFile(std::string& Path, int64_t Size, uint8_t StartChar);
  // Renames Target's ".part" file to Target, or to the next free name when
  // Target was taken meanwhile; the final path. -8 when it cannot.
  std::string CompleteTarget(const std::string& Target);
  // The frame of block BlockNumber from the first Length bytes of FPacket, in
  // the check StartChar asks for; returns its length.
  int FrameBlock(uint8_t* Frame, int32_t BlockNumber, int32_t Length, uint8_t StartChar) const;

  TSpPacket FPacket{};
  int32_t FPacketNum = 0;
  int32_t FByteCount = 0;
  std::string FFileName;
  int32_t FFileSize = 0;
  int64_t FFullFileSize = 0;
  // How long RequestStart waits for an answer to each start request.
  int RequestStartWaitMs = 10000;

private:
  // Whether the receiver asked for 'G' streaming and this worker takes it.
  bool AcceptsStreaming() const;
  // Whether this receiver recovers from faults in blocks of StartChar's mode.
  bool Recovers(uint8_t StartChar) const;
  // Recovering, the longest gap between two bytes of a frame: a byte lost
  // inside a block is asked for again after this, not after a whole Timeout.
  int FrameGapMs() const;
  // Everything after the first byte of a frame of Length data bytes: its
  // number, the data into FPacket, and whether the check bytes match the data.
  // False when a wait timed out (recovery only) before the frame was whole.
  bool ReadFrameBody(int32_t Length, bool Checksum, bool Recover, int& Number, bool& Intact);
  // Recovery: drop the rest of what came, then ask with Request (NAK or the
  // start character).
  void AskAgain(uint8_t Request);
  // Sender, recovering: how long a 'C' in reply to the header or the first data
  // block must stay alone to count as a request for that block again.
  int RequestSettleMs() const;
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
  // The end-of-batch block, sent until it is acknowledged. With
  // AcceptUnacknowledgedEnd, silence after it for one Timeout (a receiver that
  // flushed its ACK away as it ended) still lets the batch succeed, with a
  // note, when every file's EOT was acknowledged in step (FOutOfStep unset).
  void SendEndOfBatch(uint8_t StartChar);
};

// An event's 32-bit value: what does not fit becomes 0x7FFFFFFF.
inline int32_t SpEventValue(int64_t Value) {
  return static_cast<int32_t>(std::clamp<int64_t>(Value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}
