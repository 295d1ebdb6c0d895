#include "TwDevSimFilter.h"

#include "SpCrc32.h"
#include "SpProtocol.h"

#include <algorithm>

TTwSessionFilter::TTwSessionFilter(const TTwSessionOptions& Options) : FOptions(Options) {}

void TTwSessionFilter::FromEngine(const std::string& Data, TClock::time_point Now, TOutput& Out) {
  if (FBreak == bkStall) {
    return; // a dead device says nothing
  }
  for (char C : Data) {
    uint8_t B = static_cast<uint8_t>(C);
    // The engine asks for the frame again (its wait timed out inside a frame that
    // lost a byte, or the frame was bad) and drops what it had; so does this side,
    // or the rest of the frame it is collecting would be taken from the sender's
    // repeat, and every frame after it would be cut in the wrong place.
    if (B == NAK) {
      FFrame.clear();
    }
    // The engine always asks for CRC-16; in checksum mode the line hears NAK.
    if (FOptions.ChecksumMode && B == CRCMODE) {
      B = NAK;
    }
    if (!FSenderSpoke && FStartChar == 0 && (B == CRCMODE || B == GMODE || B == NAK)) {
      FStartChar = B;
      FStartDue = Now + StartRepeat;
    }
    Out.ToLine += static_cast<char>(B);
  }
}

TTwSessionFilter::TClock::time_point TTwSessionFilter::NextDue() const {
  const auto Start = FSenderSpoke || FBreak != bkNone ? TClock::time_point::max() : FStartDue;
  return std::min(Start, FResetDue);
}

void TTwSessionFilter::Tick(TClock::time_point Now, TOutput& Out) {
  if (FResetDue <= Now) {
    FResetDue = TClock::time_point::max();
    if (FBreak == bkNone || FBreak == bkStall) {
      FBreak = bkReset;
      FBreakTaken = false;
    }
    return;
  }
  if (!FSenderSpoke && FBreak == bkNone && FStartDue <= Now) {
    Out.ToLine += static_cast<char>(FStartChar);
    FStartDue = Now + StartRepeat;
  }
}

TTwSessionFilter::TBreak TTwSessionFilter::TakeBreak() {
  if (FBreak == bkNone || FBreakTaken) {
    return bkNone;
  }
  FBreakTaken = true;
  return FBreak;
}

void TTwSessionFilter::StartFrame(uint8_t First) {
  FFrame.assign(1, static_cast<char>(First));
  FFrameSize = 3 + (First == STX ? 1024 : 128) + LineCheckSize();
}

void TTwSessionFilter::FromLine(const std::string& Data, TClock::time_point Now, TOutput& Out) {
  if (Data.empty()) {
    return;
  }
  if (FBatchOver) {
    FAfterBatch += Data;
    return;
  }
  const bool AfterQuiet = Now - FLastFromLine >= ResetQuiet;
  FLastFromLine = Now;
  std::string Bytes = Data;
  if (FResetDue != TClock::time_point::max()) {
    // More came: the "X" was a byte of the transfer after all.
    FResetDue = TClock::time_point::max();
    Bytes.insert(0, 1, 'X');
  } else if (AfterQuiet && Data == "X") {
    FResetDue = Now + ResetAlone;
    return;
  }
  FSenderSpoke = true;
  for (size_t I = 0; I < Bytes.size(); ++I) {
    if (FBreak != bkNone) {
      return; // whatever comes after the break is not listened to
    }
    if (FBatchOver) {
      FAfterBatch.append(Bytes, I, std::string::npos);
      return;
    }
    const char C = Bytes[I];
    uint8_t B = static_cast<uint8_t>(C);
    if (!FFrame.empty()) {
      FFrame += C;
      if (FFrame.size() == FFrameSize) {
        FinishFrame(Out);
      }
    } else if (B == SOH || B == STX) {
      StartFrame(B);
    } else {
      if (B == EOT && FPhase == phData) {
        FPhase = phTrailer;
      }
      PassOn(std::string(1, C), false, Out);
    }
  }
}

void TTwSessionFilter::FinishFrame(TOutput& Out) {
  std::string Frame;
  Frame.swap(FFrame);
  size_t DataSize = Frame[0] == static_cast<char>(STX) ? 1024 : 128;
  const auto* Payload = reinterpret_cast<const uint8_t*>(Frame.data() + 3);
  uint8_t Number = static_cast<uint8_t>(Frame[1]);
  // Block 0 with an empty name where a header is due: the end of the batch (or an
  // empty batch). In the data phase a block 0 is block 256.
  const bool EndOfBatch = FPhase != phData && Number == 0 && Frame[3] == 0;

  if (FPhase == phHeader) {
    FPhase = phData; // the first frame of the session is the header
  } else if (FPhase == phData && Number != FLastBlockByte) {
    FLastBlockByte = Number;
    ++FBlocksSeen;
    if (FOptions.StallAfter >= 0 && FBlocksSeen > FOptions.StallAfter) {
      FBreak = bkStall;
      return;
    }
    if (FOptions.CancelAfter >= 0 && FBlocksSeen > FOptions.CancelAfter) {
      FBreak = bkCancel;
      return;
    }
  }

  uint16_t Crc = 0;
  for (size_t i = 0; i < DataSize; ++i) {
    Crc = UpdateCrc16(Payload[i], Crc);
  }
  bool Reject = false;
  if (FOptions.ChecksumMode) {
    uint8_t Sum = 0;
    for (size_t i = 0; i < DataSize; ++i) {
      Sum = static_cast<uint8_t>(Sum + Payload[i]);
    }
    Reject = static_cast<uint8_t>(Frame.back()) != Sum;
    Frame.pop_back();
    Frame.append(2, '\0');
  } else {
    Reject = (static_cast<uint8_t>(Frame[Frame.size() - 2]) << 8 |
              static_cast<uint8_t>(Frame.back())) != Crc;
  }
  if (FPhase == phData && FOptions.NakBlock > 0 && !FNakDone && FBlocksSeen == FOptions.NakBlock) {
    FNakDone = true;
    Reject = true;
  }
  // Damaged, it is sent again: the batch is over only with a sound copy.
  FBatchOver = EndOfBatch && !Reject;
  // A wrong check value makes the engine NAK the block itself.
  uint16_t Check = Reject ? static_cast<uint16_t>(Crc ^ 0x0001) : Crc;
  Frame[Frame.size() - 2] = static_cast<char>(Check >> 8);
  Frame.back() = static_cast<char>(Check & 0xFF);
  PassOn(std::move(Frame), true, Out);
}

std::string TTwSessionFilter::TakeAfterBatch() {
  std::string Taken;
  Taken.swap(FAfterBatch);
  return Taken;
}

void TTwSessionFilter::PassOn(std::string Item, bool IsFrame, TOutput& Out) {
  FWaiting.emplace_back(std::move(Item), IsFrame);
  Release(Out);
}

void TTwSessionFilter::Release(TOutput& Out) {
  while (!FWaiting.empty()) {
    auto& [Item, IsFrame] = FWaiting.front();
    if (IsFrame && FOptions.Streaming && FFramesPassed >= FFramesTaken + StreamingWindow) {
      return;
    }
    FFramesPassed += IsFrame ? 1 : 0;
    Out.ToEngine += Item;
    FWaiting.pop_front();
  }
}

void TTwSessionFilter::FrameTaken(TOutput& Out) {
  ++FFramesTaken;
  Release(Out);
}
