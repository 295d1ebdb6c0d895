// The worker of the XModem family: framing, block checks, start handshakes, end
// of file, cancel, and one file sent or received.
#include "SpBlockCheck.h"
#include "SpFileStream.h"
#include "SpProtocol_p.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

namespace {
// Ends the file's stream however the file's transfer ends.
struct TCloseGuard {
  std::unique_ptr<TSpFileStream>& Stream;
  ~TCloseGuard() { Stream.reset(); }
};

// Path with "-N" put before the extension of its name part.
std::string NumberedName(const std::string& Path, int N) {
  const auto Slash = Path.find_last_of("/\\");
  const auto NameStart = Slash == std::string::npos ? 0 : Slash + 1;
  auto Dot = Path.find_last_of('.');
  if (Dot == std::string::npos || Dot < NameStart)
    Dot = Path.size();
  return Path.substr(0, Dot) + "-" + std::to_string(N) + Path.substr(Dot);
}

// A file being received is written under its final name with this added, and
// takes that name only once it is whole: a cut file never looks like a whole one.
const std::string PartSuffix = ".part";

// Free for a file being received: neither the name nor its ".part" taken.
bool IsFreeTarget(const std::string& Path) {
  return !SpFileExists(Path) && !SpFileExists(Path + PartSuffix);
}

// The first free "stem-N.ext" beside Path.
std::string FreeName(const std::string& Path) {
  for (int N = 1;; ++N) {
    std::string Candidate = NumberedName(Path, N);
    if (IsFreeTarget(Candidate) || N == std::numeric_limits<int>::max())
      return Candidate;
  }
}
} // namespace

TSpXYModemThread::TSpXYModemThread(TSpXYModem* AOwner) : TSpProtocolThread(AOwner) {}

void TSpXYModemThread::SendCancel() {
  WriteByte(CAN);
  WriteByte(CAN);
  FCancelSent = true;
}

void TSpXYModemThread::ResetState() {
  TSpProtocolThread::ResetState();
  FOutOfStep = false;
  FAnnouncedSize = -1;
}

bool TSpXYModemThread::DropStaleReplies() {
  uint8_t Waiting[MaxBufferedBytes];
  const int Count = TakeWaiting(Waiting, sizeof Waiting);
  for (int I = 0; I < Count; ++I) {
    if (Waiting[I] == CAN && I + 1 < Count && Waiting[I + 1] == CAN)
      return true;
    // A start character repeated while the receiver waited is no reply.
    if (Waiting[I] == ACK || Waiting[I] == NAK)
      FOutOfStep = true;
  }
  return false;
}

void TSpXYModemThread::EndForPeerCancel() {
  FinishTransfer(ecPeerCancelled);
}

void TSpXYModemThread::ClearPacket() {
  std::memset(FPacket, 0, sizeof FPacket);
}

void TSpXYModemThread::DoFileInfo(const std::string& Name, int64_t Size) {
  FFileName = Name;
  FFullFileSize = Size;
  FFileSize = Size < 0 ? 0x7FFFFFFF : SpEventValue(Size);
  if (!Terminated())
    RaiseEvent([this] {
      if (!Terminated())
        static_cast<TSpXYModem*>(FOwner)->FireFileInfo();
    });
}

void TSpXYModemThread::DoPacketEvent(int32_t Packet, int32_t ByteCount, int Reply) {
  FPacketNum = Packet;
  FByteCount = ByteCount;
  bool Replied = false;
  if (!Terminated())
    RaiseEvent([&] {
      if (!Terminated())
        static_cast<TSpXYModem*>(FOwner)->FirePacketEvent();
      // The reply leaves as soon as the handler has returned, from this thread:
      // the worker need not wake up first to send it.
      if (Reply >= 0) {
        Replied = true;
        WriteByte(static_cast<uint8_t>(Reply));
      }
    });
  if (Reply >= 0 && !Replied)
    WriteByte(static_cast<uint8_t>(Reply));
}

bool TSpXYModemThread::DoPacketEvent(int32_t Packet, int32_t ByteCount, const uint8_t* Next,
                                     int NextLength) {
  FPacketNum = Packet;
  FByteCount = ByteCount;
  bool Sent = false;
  bool PeerCancelled = false;
  if (!Terminated())
    RaiseEvent([&] {
      if (!Terminated())
        static_cast<TSpXYModem*>(FOwner)->FirePacketEvent();
      // The next frame leaves as soon as the handler has returned, from this
      // thread: the receiver waits for it, and waking the worker first would
      // cost a thread switch per block. A handler that cancelled stops it, as
      // the abort test before each attempt would.
      if (!FAbortTransfer && !Terminated()) {
        if (DropStaleReplies()) {
          PeerCancelled = true;
          return;
        }
        Sent = true;
        WriteData(Next, NextLength);
      }
    });
  if (PeerCancelled)
    EndForPeerCancel();
  return Sent;
}

TStringList& TSpXYModemThread::GetFiles() {
  auto* Owner = dynamic_cast<TSpYModem*>(FOwner);
  if (Owner == nullptr)
    throw ESpProtocolError("The transfer component has no file list");
  return Owner->Files();
}

bool TSpXYModemThread::AcceptsStreaming() const {
  auto* Owner = dynamic_cast<TSpYModem*>(FOwner);
  return Owner != nullptr && Owner->Protocol() == YModemG;
}

bool TSpXYModemThread::Recovers(uint8_t StartChar) const {
  // The header is read with StartChar 'C' in every mode: the protocol decides.
  return FOwner->Recovery() && StartChar != GMODE && !AcceptsStreaming();
}

void TSpXYModemThread::WaitForStart(uint8_t& StartChar) {
  const bool Strict = FOwner->Strict();
  const int Tries = Strict ? 10 : 1000;
  for (int Try = 0; Try < Tries; ++Try) {
    const int Value = ReadByte();
    if (Value == 0) {
      SendCancel();
      FinishTransfer(ecCancelled);
    }
    // A receiver that gave up: waiting on for a start would take minutes.
    if (Value == CAN)
      FinishTransfer(ecPeerCancelled);
    if (Value == NAK || Value == CRCMODE || (Value == GMODE && (Strict || AcceptsStreaming()))) {
      StartChar = static_cast<uint8_t>(Value);
      StepDone();
      return;
    }
    if (Value == GMODE)
      continue;
    // An ACK or anything else where a start is due: a reply left over.
    FOutOfStep = true;
    if (Strict)
      RecordError(ecUnexpected, false);
  }
  FinishTransfer(ecProtocol);
}

void TSpXYModemThread::RequestStart(uint8_t StartChar, int Attempts, int WaitMs) {
  using Clock = std::chrono::steady_clock;
  for (int Attempt = 0; Attempt < Attempts; ++Attempt) {
    WriteByte(StartChar);
    if (!DataAvailable()) {
      const auto Deadline =
          Clock::now() + std::chrono::milliseconds(WaitMs > 0 ? WaitMs : RequestStartWaitMs);
      while (!DataAvailable() && !FAbortTransfer) {
        FTimeEvent.ResetEvent();
        if (DataAvailable() || FAbortTransfer)
          break;
        const auto Left =
            std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Clock::now()).count();
        if (Left <= 0) {
          RecordError(ecTimeout, false);
          break;
        }
        FTimeEvent.WaitFor(static_cast<int>(Left) + 1);
      }
    }
    // The byte stays: it begins the frame the next ReceiveBlock reads.
    if (DataAvailable()) {
      StepDone();
      return;
    }
  }
  FinishTransfer(ecNoSender);
}

int TSpXYModemThread::FrameBlock(uint8_t* Frame, int32_t BlockNumber, int32_t Length,
                                 uint8_t StartChar) const {
  const uint8_t Number = static_cast<uint8_t>(BlockNumber & 0xFF);
  int FrameLength = 0;
  Frame[FrameLength++] = Length == 128 ? SOH : STX;
  Frame[FrameLength++] = Number;
  Frame[FrameLength++] = static_cast<uint8_t>(255 - Number);
  std::memcpy(Frame + FrameLength, FPacket, static_cast<size_t>(Length));
  FrameLength += Length;
  FrameLength += SpBlockCheck(FPacket, Length, StartChar == NAK, Frame + FrameLength);
  return FrameLength;
}

void TSpXYModemThread::SendBlock(int32_t BlockNumber, int32_t Length, uint8_t StartChar,
                                 bool FirstSent, const std::function<void()>& BeforeReply) {
  // The whole frame in one write: the receiver gets it in one piece rather than
  // waking for the start byte, the number bytes and the check bytes separately.
  uint8_t Frame[3 + sizeof FPacket + 2];
  const int FrameLength = FrameBlock(Frame, BlockNumber, Length, StartChar);
  bool FirstAttemptDone = false;
  for (;;) {
    if (FAbortTransfer) {
      SendCancel();
      FinishTransfer(ecCancelled);
    }
    // A streaming receiver sends no replies, only its cancel, which stays.
    if (!FirstSent) {
      if (StartChar != GMODE && DropStaleReplies())
        FinishTransfer(ecPeerCancelled);
      WriteData(Frame, FrameLength);
    }
    FirstSent = false;
    if (StartChar == GMODE) {
      if (PeekByte() == CAN)
        FinishTransfer(ecPeerCancelled);
      return;
    }
    if (BeforeReply && !FirstAttemptDone)
      BeforeReply();
    FirstAttemptDone = true;
    for (bool Resend = false; !Resend;) {
      // No resend on a time-out: the recovering receiver asks again itself,
      // and two resends of one block would put the replies out of step.
      const int Reply = ReadByte();
      switch (Reply) {
      case ACK:
        StepDone();
        return;
      case NAK:
        RecordError(ecBlockRejected, true);
        Resend = true;
        break;
      case CAN:
        FinishTransfer(ecPeerCancelled);
      case 0:
        // The abort, tested at the top, or a NUL from the line: send again, uncounted.
        Resend = true;
        break;
      case CRCMODE:
        // Before block 2 the receiver may ask with its start character again: rb
        // for a damaged first data block, a recovering receiver whose ACK and 'C'
        // after the header were lost. Recovering, a 'C' that nothing follows for
        // a moment is that request, a NAK for the block. One that crossed the
        // block on the line (a start request repeated just before the block came)
        // is followed by the block's ACK at once and is skipped as a stray byte:
        // sending the block again for it would put every reply one block behind.
        if (BlockNumber <= 1 && FOwner->Recovery() && !ByteComesWithin(RequestSettleMs())) {
          RecordError(ecBlockRejected, true);
          Resend = true;
          break;
        }
        [[fallthrough]];
      default:
        // Recovering, a stray reply (a start character the receiver repeated,
        // line noise) is skipped; strictly checked, it counts.
        if (Reply != CRCMODE)
          FOutOfStep = true;
        if (FOwner->Strict() && !FOwner->Recovery())
          FinishTransfer(ecProtocol);
        if (FOwner->Strict())
          RecordError(ecUnexpected, true);
        break;
      }
    }
  }
}

bool TSpXYModemThread::ReceiveBlock(int32_t Expected, int32_t& Length, uint8_t StartChar) {
  const bool Checksum = StartChar == NAK;
  const bool Recover = Recovers(StartChar);
  // Before the header and the first data block the sender may still wait for
  // our start character (it may have been lost); later it waits for a reply.
  const uint8_t AskBeforeFrame = Expected <= 1 ? StartChar : NAK;
  ClearPacket();
  Length = 0;
  bool Skipping = false; // in a run of stray bytes
  // Just asked for the frame again: what still comes of the cut one (its
  // tail, late from the line) is skipped without counting again.
  bool Asked = false;
  // Recovering, stray bytes do not hold off the next request: a frame must
  // begin within one Timeout, however much noise comes meanwhile. Noise that
  // then stops for a frame's gap was a frame cut short (its first byte lost):
  // it is asked for again at once.
  using TClock = std::chrono::steady_clock;
  const auto FrameWait = std::chrono::milliseconds(std::max(1, FOwner->Timeout()));
  const auto Gap = std::chrono::milliseconds(FrameGapMs());
  auto Deadline = TClock::now() + FrameWait;
  auto Ask = [&](uint8_t Request) {
    AskAgain(Request);
    Deadline = TClock::now() + FrameWait;
    Skipping = false;
    Asked = true;
  };
  for (;;) {
    // Not after a request of ours: the sender may answer it late (a stalled
    // line), and a second request would make it send the block twice, its
    // replies then one behind ours.
    const bool QuietEndsNoise = Skipping && !Asked && TClock::now() + Gap < Deadline;
    const int First = !Recover         ? ReadByte()
                      : QuietEndsNoise ? ReadByteBefore(TClock::now() + Gap, false)
                                       : ReadByteBefore(Deadline);
    switch (First) {
    case rbTimedOut:
      Ask(AskBeforeFrame);
      continue;
    case SOH:
      Length = 128;
      break;
    case STX:
      Length = 1024;
      break;
    case EOT:
      StepDone();
      return false;
    case CAN:
      FinishTransfer(ecPeerCancelled);
    case 0:
      // An abort makes every read return 0: go on to the abort test below. A
      // NUL from the line is a stray byte like any other: read as the start of
      // a frame, five of them make an empty block 0 whose check matches, the
      // end of the batch, and a success with the sender's files lost.
      if (FAbortTransfer)
        break;
      [[fallthrough]];
    default:
      if (!Recover)
        FinishTransfer(ecProtocol);
      // Skipped: a run of them counts once (a frame whose first byte was lost
      // is a thousand of them, one fault), the tail of a frame asked for
      // again not at all.
      if (!Skipping && !Asked)
        RecordError(ecUnexpected, true);
      Skipping = true;
      continue;
    }
    Asked = false;
    Skipping = false;
    int Number;
    bool Intact;
    if (!ReadFrameBody(Length, Checksum, Recover, Number, Intact)) {
      Ask(NAK); // the time-out is counted
      continue;
    }
    if (FAbortTransfer) {
      SendCancel();
      FinishTransfer(ecCancelled);
    }
    if (Recover) {
      // A damaged frame's number says nothing: ask for it first.
      if (!Intact) {
        RecordError(ecBlockRejected, true);
        Ask(NAK);
        continue;
      }
      if (Expected > 0 && Number == ((Expected - 1) & 0xFF)) {
        // The previous block again: our ACK was lost. Nothing is stored twice.
        // It counts: a sender that repeats one block for ever makes no
        // progress, and the error limit ends that.
        RecordError(ecUnexpected, true);
        Deadline = TClock::now() + FrameWait;
        WriteByte(ACK);
        if (Expected == 1)
          WriteByte(StartChar); // after its header the sender waits for this too
        ClearPacket();
        continue;
      }
    }
    if (Number != (Expected & 0xFF)) {
      SendCancel();
      FinishTransfer(ecProtocol);
    }
    if (!Intact) {
      RecordError(ecBlockRejected, true);
      WriteByte(NAK);
      continue;
    }
    StepDone();
    return true;
  }
}

bool TSpXYModemThread::ReadFrameBody(int32_t Length, bool Checksum, bool Recover, int& Number,
                                     bool& Intact) {
  // Number, complement (not compared), data and check in one read.
  uint8_t Frame[2 + sizeof FPacket + 2];
  const int Count = 2 + Length + SpBlockCheckLength(Checksum);
  // Recovering, a frame must come whole within one Timeout, its bytes close
  // together: a byte lost inside it is asked for again within a second, and a
  // sender trickling bytes cannot hold a block open.
  if (Recover ? !ReadFrameBytes(Frame, Count, FrameGapMs(), FOwner->Timeout())
              : !ReadBytes(Frame, Count, false))
    return false;
  Number = Frame[0];
  std::memcpy(FPacket, Frame + 2, static_cast<size_t>(Length));
  Intact = SpBlockCheckMatches(FPacket, Length, Checksum, Frame + 2 + Length);
  return true;
}

int TSpXYModemThread::FrameGapMs() const {
  // The classic receivers' second: a frame's bytes follow each other at the
  // line's rate, so a longer gap is a byte lost, never a slow sender.
  return std::min(1000, std::max(1, FOwner->Timeout()));
}

int TSpXYModemThread::RequestSettleMs() const {
  // Far longer than a reply takes to follow on a sound line, well within any
  // receiver's own wait before it asks again.
  return std::min(1000, std::max(1, FOwner->Timeout() / 2));
}

void TSpXYModemThread::AskAgain(uint8_t Request) {
  PurgeInput();
  WriteByte(Request);
}

void TSpXYModemThread::SendEndOfFile() {
  const bool Strict = FOwner->Strict();
  const int Tries = Strict ? 10 : 1000;
  int Rejected = 0; // rb answers the first EOT with NAK, as a check
  for (int Try = 0; Try < Tries; ++Try) {
    if (DropStaleReplies())
      FinishTransfer(ecPeerCancelled);
    WriteByte(EOT);
    const int Reply = ReadByte();
    if (Reply == 0) {
      SendCancel();
      FinishTransfer(ecCancelled);
    }
    if (Reply == ACK) {
      StepDone();
      return;
    }
    if (Reply == CAN)
      FinishTransfer(ecPeerCancelled);
    if (Reply != NAK || ++Rejected > 1)
      FOutOfStep = true;
    if (Strict)
      RecordError(ecUnexpected, false);
  }
  FinishTransfer(ecProtocol);
}

void TSpXYModemThread::SourceChanged(const std::string& Path, int64_t Size) {
  SetFailureText("the file changed while it was sent: " + Path + " has " + std::to_string(Size) +
                 " bytes, its header announced " + std::to_string(FAnnouncedSize));
  SendCancel();
  FinishTransfer(ecSourceChanged);
}

void TSpXYModemThread::SendFile(const std::string& Path, uint8_t HeaderStart) {
  OpenSourceFile(Path);
  TCloseGuard Guard{FStream};
  const int64_t FileSize = FStream->Size();
  // The receiver keeps as many bytes as the header announced: the data must
  // be exactly that, or it keeps a cut image, or a mix of two, as a whole one.
  if (HeaderStart == 0)
    FAnnouncedSize = FileSize;
  else if (FileSize != FAnnouncedSize)
    SourceChanged(Path, FileSize);
  DoFileInfo(Path, FileSize);
  uint8_t StartChar;
  WaitForStart(StartChar);
  // A receiver that asked for the header with 'C' wants the data with CRC-16 too.
  // Recovering, a NAK here is its request for block 1 again, not a switch to the
  // 8-bit sum: rb sends it so when it acknowledged a header sent twice (its first
  // ACK lost) and then waited in vain for block 1.
  if (StartChar == NAK && HeaderStart == CRCMODE && FOwner->Recovery())
    StartChar = CRCMODE;
  const int32_t BlockSize = StartChar == NAK ? 128 : 1024;
  // An empty file is its EOT alone: receivers take a size of 0 as "unknown" and
  // would keep a block of zeros as the file's content.
  if (FileSize == 0) {
    if (FStream->Size() != 0)
      SourceChanged(Path, FStream->Size());
    SendEndOfFile();
    return;
  }
  auto ReadBlock = [&] {
    ClearPacket();
    return FStream->Read(FPacket, BlockSize);
  };
  // Whether the block just read is the file's last: at exactly the announced
  // size, and nothing more there. A file that shrank or grew under us is
  // reported before another block leaves.
  enum TBlockEnd { beMore, beLast, beChanged };
  auto BlockEnd = [&](int Count) {
    const int64_t Position = FStream->Position();
    if (Position > FileSize || (Count < BlockSize && Position < FileSize))
      return beChanged;
    if (Position < FileSize)
      return beMore;
    return FStream->Size() == FileSize ? beLast : beChanged;
  };
  int Count = ReadBlock();
  if (Count < 0) {
    SendCancel();
    FinishTransfer(ecReadFailed);
  }
  TBlockEnd End = BlockEnd(Count);
  if (End == beChanged)
    SourceChanged(Path, FStream->Size());
  bool Last = End == beLast;
  bool Sent = false; // the frame of Block went out after the last packet event
  uint8_t Next[3 + sizeof FPacket + 2];
  int NextLength = 0;
  for (int32_t Block = 1;; ++Block) {
    const int32_t Position = SpEventValue(FStream->Position());
    // The next block is read and framed while the receiver checks this one, so
    // that it leaves as soon as this block's event handler has returned. A
    // streaming receiver acknowledges nothing: there the line may still be busy
    // with earlier blocks, and the worker waits for room rather than the UI
    // thread.
    int NextCount = 0;
    auto ReadAhead = [&] {
      NextCount = ReadBlock();
      if (NextCount >= 0)
        NextLength = FrameBlock(Next, Block + 1, BlockSize, StartChar);
    };
    const bool Streaming = StartChar == GMODE;
    SendBlock(Block, BlockSize, StartChar, Sent,
              Last || Streaming ? std::function<void()>() : ReadAhead);
    if (Last) {
      DoPacketEvent(Block, Position);
      SendEndOfFile();
      return;
    }
    if (Streaming)
      ReadAhead();
    Count = NextCount;
    if (Count < 0) {
      DoPacketEvent(Block, Position);
      SendCancel();
      FinishTransfer(ecReadFailed);
    }
    End = BlockEnd(Count);
    if (End == beChanged) {
      DoPacketEvent(Block, Position);
      SourceChanged(Path, FStream->Size());
    }
    Last = End == beLast;
    if (Streaming)
      DoPacketEvent(Block, Position);
    else
      Sent = DoPacketEvent(Block, Position, Next, NextLength);
  }
}

void TSpXYModemThread::ReceiveFile(std::string& Path, int64_t Size, uint8_t StartChar) {
  std::string Target = IsFreeTarget(Path) ? Path : FreeName(Path);
  // Created exclusively: a name taken since the check moves on to the next free one.
  for (int Clash = 0; !CreateTargetFile(Target + PartSuffix); ++Clash) {
    if (Clash == 1000) {
      SetFailureText("cannot create " + Path + ": no free name beside it");
      SendCancel();
      FinishTransfer(ecCreateFailed);
    }
    Target = FreeName(Path);
  }
  Path = Target;
  TCloseGuard Guard{FStream};
  DoFileInfo(Path, Size);
  WriteByte(StartChar);
  for (int32_t Block = 1;; ++Block) {
    int32_t Length;
    if (!ReceiveBlock(Block, Length, StartChar)) {
      // EOT. Short of the size the header declared, the file is not whole: the
      // sender lost data, and a success would hide it. What came stays on disk
      // under its ".part" name.
      const int64_t Stored = FStream->Position();
      if (Size > 0 && Stored < Size) {
        SetFailureText("the file ended after " + std::to_string(Stored) + " of " +
                       std::to_string(Size) + " bytes");
        FinishTransfer(ecProtocol);
      }
      CloseStream();
      Path = CompleteTarget(Target);
      WriteByte(ACK);
      return;
    }
    int64_t Count = Length;
    if (Size > 0) {
      const int64_t Missing = Size - FStream->Position();
      if (Missing <= Length)
        Count = Missing > 0 ? Missing : 0;
    }
    if (!FStream->Write(FPacket, static_cast<int>(Count))) {
      SendCancel();
      FinishTransfer(ecWriteFailed);
    }
    // The event before the ACK, as the sender sees it.
    DoPacketEvent(Block, SpEventValue(FStream->Position()), StartChar != GMODE ? ACK : -1);
  }
}

std::string TSpXYModemThread::CompleteTarget(const std::string& Target) {
  std::string Final = Target;
  for (int Clash = 0;; ++Clash) {
    bool Exists = false;
    std::string Reason;
    if (SpRenameNoReplace(Target + PartSuffix, Final, Exists, &Reason))
      return Final;
    // Another program made a file of that name meanwhile: it stays, ours takes
    // the next free name.
    if (!Exists || Clash == 1000) {
      SetFailureText("cannot rename " + Target + PartSuffix + " to " + Final + ": " + Reason);
      SendCancel();
      FinishTransfer(ecWriteFailed);
    }
    Final = FreeName(Target);
  }
}
