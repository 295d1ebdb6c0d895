// The YModem batch on the worker: header blocks, one file after another, the
// end-of-batch block.
#include "SpProtocol_p.h"

#include "SpFileStream.h"
#include "SpHeaderSize.h"

#include <cstring>

int32_t TSpYModemThread::BuildHeader(const std::string& Path) {
  const std::string Name = SpExtractFileName(Path);
  FAnnouncedSize = SpFileSizeByName(SpExpandFileName(Path));
  const std::string Digits = std::to_string(FAnnouncedSize);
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
    return;
  uint8_t StartChar = 0;
  uint8_t FirstStart = 0;
  // A receiver asks for every header with the same character: another one is
  // more likely a reply to something earlier (rb's NAK of a first EOT).
  auto CheckStart = [&] {
    if (FirstStart == 0)
      FirstStart = StartChar;
    else if (StartChar != FirstStart)
      FOutOfStep = true;
  };
  for (int I = 0; I < Count; ++I) {
    WaitForStart(StartChar);
    CheckStart();
    ClearPacket();
    const std::string Entry = Files[I];
    const int32_t HeaderLength = BuildHeader(Entry);
    if (HeaderLength == 0) {
      SendCancel();
      FinishTransfer(ecProtocol);
    }
    SendBlock(0, HeaderLength, StartChar);
    SendFile(Entry, StartChar);
  }
  WaitForStart(StartChar);
  CheckStart();
  ClearPacket();
  SendEndOfBatch(StartChar);
}

void TSpYModemThread::SendEndOfBatch(uint8_t StartChar) {
  auto* Owner = static_cast<TSpYModem*>(FOwner);
  // Streaming, nothing is acknowledged; otherwise the block is sent until the
  // receiver acknowledges it, like any other.
  if (StartChar == GMODE || !Owner->AcceptUnacknowledgedEnd()) {
    SendBlock(0, 128, StartChar);
    return;
  }
  auto EndUnacknowledged = [this] {
    // Silence after a run whose every reply came in step: each file's EOT was
    // acknowledged after all its blocks. Anything else is no success.
    if (FOutOfStep) {
      SetFailureText("the receiver did not acknowledge the end of the batch, and its replies "
                     "came out of step before: the last file may be incomplete");
      FinishTransfer(ecProtocol);
    }
    SetFailureText("the receiver did not acknowledge the end of the batch");
  };
  uint8_t Frame[3 + 128 + 2];
  const int FrameLength = FrameBlock(Frame, 0, 128, StartChar);
  for (;;) {
    if (FAbortTransfer) {
      // The line went while we waited: nothing is missing but this reply.
      if (LineIsLost()) {
        EndUnacknowledged();
        return;
      }
      SendCancel();
      FinishTransfer(ecCancelled);
    }
    if (DropStaleReplies())
      FinishTransfer(ecPeerCancelled);
    WriteData(Frame, FrameLength);
    for (bool Resend = false; !Resend;) {
      const int Reply = ReadByteWithin(FOwner->Timeout());
      switch (Reply) {
      case rbTimedOut:
        EndUnacknowledged();
        return;
      case ACK:
        return;
      case NAK:
        // A receiver that flushes its last reply away flushes this one as
        // well: a rejected block is no longer a clean end.
        FOutOfStep = true;
        RecordError(ecBlockRejected, true);
        Resend = true;
        break;
      case CAN:
        FinishTransfer(ecPeerCancelled);
      case 0:
        Resend = true; // the abort, tested at the top, or a NUL: send again
        break;
      default:
        FOutOfStep = true;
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
  bool EotRepeated = false;
  for (;;) {
    if (EotRepeated) {
      // A sender whose EOT came again gets one wait for the header: one that
      // has ended its batch that way sends nothing more, and the run must not
      // wait ten time-outs for it. Without an end-of-batch block the batch is
      // not known to be whole.
      SetFailureText("the sender sent its EOT again where the next header was due, then nothing: "
                     "the batch ended without its end-of-batch block");
      RequestStart(StartChar, 1, FOwner->Timeout());
      SetFailureText("");
      EotRepeated = false;
    } else {
      RequestStart(StartChar);
    }
    int32_t Length;
    // The header is always checked with CRC-16.
    if (!ReceiveBlock(0, Length, CRCMODE)) {
      WriteByte(ACK);
      if (FileEnded) {
        EotRepeated = true;
        continue; // and ask for the header again
      }
      return;
    }
    if (FPacket[0] == 0) {
      if (StartChar != GMODE)
        WriteByte(ACK);
      return;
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
    ReceiveFile(Path, Size, StartChar);
    // The path the data really went to, free name and all.
    Files.Add(Path);
    FileEnded = true;
  }
}
