// The YModem batch: header blocks, one file after another, the end-of-batch block.
#include "SpFileStream.h"
#include "SpHeaderSize.h"
#include "SpProtocol_p.h"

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

// The first free "stem-N.ext" beside Path.
std::string FreeName(const std::string& Path) {
  for (int N = 1;; ++N) {
    std::string Candidate = NumberedName(Path, N);
    if (!SpFileExists(Candidate) || N == std::numeric_limits<int>::max())
      return Candidate;
  }
}
} // namespace

// ---------------------------------------------------------------------------
// TSpYModem

TSpYModem::TSpYModem(TComponent* AOwner)
    : TSpXYModem(AOwner), FFiles(std::make_unique<TStringList>()) {}

// The worker reads Files, TargetFolder and Protocol: it must be gone before they are.
TSpYModem::~TSpYModem() {
  EndTransferForDestruction();
}

TSpProtocolThread* TSpYModem::CreateProtocolThread() {
  return new TSpYModemThread(this);
}

// ---------------------------------------------------------------------------
// Single files

void TSpXYModemThread::SendFile(const std::string& Path) {
  OpenSourceFile(Path);
  TCloseGuard Guard{FStream};
  const int64_t FileSize = FStream->Size();
  DoFileInfo(Path, SpEventValue(FileSize));
  uint8_t StartChar;
  WaitForStart(StartChar);
  const int32_t BlockSize = StartChar == NAK ? 128 : 1024;
  // An empty file is its EOT alone: receivers take a size of 0 as "unknown" and
  // would keep a block of zeros as the file's content.
  if (FileSize == 0) {
    SendEndOfFile();
    FinishTransfer(ecSuccess);
  }
  for (int32_t Block = 1;; ++Block) {
    ClearPacket();
    const int Count = FStream->Read(FPacket, BlockSize);
    if (Count < 0) {
      SendCancel();
      FinishTransfer(ecReadFailed);
    }
    SendBlock(Block, BlockSize, StartChar);
    DoPacketEvent(Block, SpEventValue(FStream->Position()));
    // A short read also ends the file: one that shrank under us must not loop.
    if (Count < BlockSize || AtEndOfStream()) {
      SendEndOfFile();
      FinishTransfer(ecSuccess);
    }
  }
}

void TSpXYModemThread::ReceiveFile(std::string& Path, int64_t Size, uint8_t StartChar) {
  std::string Target = SpFileExists(Path) ? FreeName(Path) : Path;
  // Created exclusively: a name taken since the check moves on to the next free one.
  for (int Clash = 0; !CreateTargetFile(Target); ++Clash) {
    if (Clash == 1000) {
      SetFailureText("cannot create " + Path + ": no free name beside it");
      SendCancel();
      FinishTransfer(ecCreateFailed);
    }
    Target = FreeName(Path);
  }
  Path = Target;
  TCloseGuard Guard{FStream};
  DoFileInfo(Path, Size < 0 ? 0x7FFFFFFF : SpEventValue(Size));
  WriteByte(StartChar);
  for (int32_t Block = 1;; ++Block) {
    int32_t Length;
    if (!ReceiveBlock(Block, Length, StartChar)) {
      // EOT. Short of the size the header declared, the file is not whole: the
      // sender lost data, and a success would hide it. What came stays on disk.
      const int64_t Stored = FStream->Position();
      if (Size > 0 && Stored < Size) {
        SetFailureText("the file ended after " + std::to_string(Stored) + " of " +
                       std::to_string(Size) + " bytes");
        FinishTransfer(ecProtocol);
      }
      WriteByte(ACK);
      FinishTransfer(ecSuccess);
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

// ---------------------------------------------------------------------------
// TSpYModemThread

int32_t TSpYModemThread::BuildHeader(const std::string& Path) {
  const std::string Name = SpExtractFileName(Path);
  const std::string Digits = std::to_string(SpFileSizeByName(SpExpandFileName(Path)));
  const size_t Needed = Name.size() + 1 + Digits.size();
  if (Needed > sizeof FPacket)
    return 0;
  std::memcpy(FPacket, Name.data(), Name.size());
  FPacket[Name.size()] = 0;
  std::memcpy(FPacket + Name.size() + 1, Digits.data(), Digits.size());
  // Too long for block 0 of 128 bytes: the 1024-byte form, not a cut header.
  return Needed <= 128 ? 128 : 1024;
}

void TSpYModemThread::SendFiles() {
  TStringList& Files = GetFiles();
  const int Count = Files.Count();
  // Nothing to send: the transfer is over before it touched the line.
  if (Count == 0)
    FinishTransfer(ecSuccess);
  for (int I = 0; I < Count; ++I) {
    uint8_t StartChar;
    WaitForStart(StartChar);
    ClearPacket();
    const std::string Entry = Files[I];
    const int32_t HeaderLength = BuildHeader(Entry);
    if (HeaderLength == 0) {
      SendCancel();
      FinishTransfer(ecProtocol);
    }
    SendBlock(0, HeaderLength, StartChar);
    try {
      SendFile(Entry);
    } catch (const ESpTransferEnd&) {
      if (StoredExitCode() != ecSuccess)
        throw;
    }
    if (I == Files.Count() - 1) {
      WaitForStart(StartChar);
      ClearPacket();
      SendEndOfBatch(StartChar);
    }
  }
}

void TSpYModemThread::SendEndOfBatch(uint8_t StartChar) {
  if (StartChar == GMODE) {
    SendBlock(0, 128, StartChar);
    FinishTransfer(ecSuccess);
  }
  auto Unacknowledged = [this] {
    SetFailureText("the receiver did not acknowledge the end of the batch");
    FinishTransfer(ecSuccess);
  };
  uint8_t Frame[3 + 128 + 2];
  const int FrameLength = FrameBlock(Frame, 0, 128, StartChar);
  for (;;) {
    if (FAbortTransfer) {
      // The line went while we waited: nothing is missing but this reply.
      if (LineIsLost())
        Unacknowledged();
      SendCancel();
      FinishTransfer(ecCancelled);
    }
    WriteData(Frame, FrameLength);
    for (bool Resend = false; !Resend;) {
      const int Reply = ReadByteWithin(FOwner->Timeout());
      if (Reply == rbTimedOut)
        Unacknowledged();
      switch (Reply) {
      case ACK:
        FinishTransfer(ecSuccess);
      case NAK:
        RecordError(ecBlockRejected, true);
        Resend = true;
        break;
      case CAN:
        FinishTransfer(ecPeerCancelled);
      case 0:
        Resend = true; // the abort, tested at the top, or a NUL: send again
        break;
      default:
        if (FOwner->Strict())
          FinishTransfer(ecProtocol);
        break;
      }
    }
  }
}

void TSpYModemThread::ReceiveFiles() {
  TStringList& Files = GetFiles();
  Files.Clear();
  auto* Owner = static_cast<TSpYModem*>(FOwner);
  const std::string Folder = SpIncludeTrailingSeparator(Owner->TargetFolder());
  const uint8_t StartChar = YModemStartChars[Owner->Protocol() == YModemG ? 1 : 0];
  // A file of this batch has ended: an EOT in place of the next header is its
  // EOT again, sent because our ACK came late.
  bool FileEnded = false;
  for (;;) {
    RequestStart(StartChar);
    int32_t Length;
    // The header is always checked with CRC-16.
    if (!ReceiveBlock(0, Length, CRCMODE)) {
      WriteByte(ACK);
      if (FileEnded)
        continue; // and ask for the header again
      FinishTransfer(ecSuccess);
    }
    if (FPacket[0] == 0) {
      if (StartChar != GMODE)
        WriteByte(ACK);
      FinishTransfer(ecSuccess);
    }
    const size_t End = sizeof FPacket;
    size_t I = 0;
    std::string Name;
    while (I < End && FPacket[I] != 0)
      Name += static_cast<char>(FPacket[I++]);
    ++I;
    // The size digits; the fields other senders put after them are skipped.
    // None given: every block is kept.
    const int64_t Size = I < End ? SpHeaderFileSize(FPacket + I, End - I) : -1;
    if (StartChar != GMODE)
      WriteByte(ACK);
    std::string Path = Folder + SpStripReceivedName(Name);
    try {
      ReceiveFile(Path, Size, StartChar);
    } catch (const ESpTransferEnd&) {
      if (StoredExitCode() != ecSuccess)
        throw;
      // The path the data really went to, free name and all.
      Files.Add(Path);
      FileEnded = true;
    }
  }
}
