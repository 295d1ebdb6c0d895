#include "YModemDataPhase.h"

#include "TestData.h"

namespace {
// Start byte, number, complement, data and CRC-16: the benchmark's receivers
// all ask with 'C'.
constexpr std::size_t KFrame128 = 3 + 128 + 2, KFrame1024 = 3 + 1024 + 2;
} // namespace

void TYModemDataPhase::Feed(const std::string& Bytes, TClock::time_point At) {
  for (const char C : Bytes) {
    const auto Byte = static_cast<unsigned char>(C);
    if (FFrameLeft > 0) {
      // The number says which block this frame is; a header sent again is 0.
      if (FNumberNext && Byte == 1 && !FFirstBlock)
        FFirstBlock = FFrameStart;
      FNumberNext = false;
      --FFrameLeft;
      continue;
    }
    // Between frames: a start byte, an EOT, or a byte of no frame (a CAN).
    if (Byte == kSOH || Byte == kSTX) {
      FFrameLeft = (Byte == kSOH ? KFrame128 : KFrame1024) - 1;
      FNumberNext = true;
      FFrameStart = At;
    } else if (Byte == kEOT && FFirstBlock && !FEot) {
      FEot = At;
    }
  }
}

std::optional<double> TYModemDataPhase::Seconds() const {
  if (!FFirstBlock || !FEot)
    return std::nullopt;
  return std::chrono::duration<double>(*FEot - *FFirstBlock).count();
}
