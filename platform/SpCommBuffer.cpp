/*
 * A fixed-capacity ring: FHead and FSize alone mark the bytes held, so reading moves no data.
 * Nothing here locks, so threads sharing a buffer must serialize their calls.
 */
#include "SpCommBuffer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

TSpCommBuffer::TSpCommBuffer(int BufSize) : FData(static_cast<size_t>(std::max(BufSize, 0))) {}

void TSpCommBuffer::Write(const void* Buf, int Count) {
  if (Count <= 0)
    return;
  // Callers check for room first; an overflow here would overwrite unread bytes.
  if (Count > Capacity() - FSize)
    throw std::length_error("TSpCommBuffer: write beyond capacity");
  const auto* Src = static_cast<const uint8_t*>(Buf);
  // Capacity 8, head 6, size 1: Tail is 7, and 3 bytes split into 1 at index 7 and 2 from index 0.
  // Zero capacity has already thrown above, before the modulo.
  int Tail = (FHead + FSize) % Capacity();
  const int First = std::min(Count, Capacity() - Tail);
  std::memcpy(FData.data() + Tail, Src, static_cast<size_t>(First));
  std::memcpy(FData.data(), Src + First, static_cast<size_t>(Count - First));
  FSize += Count;
}

void TSpCommBuffer::Peek(void* Buf, int Count) const {
  if (Count <= 0)
    return;
  if (Count > FSize)
    throw std::out_of_range("TSpCommBuffer: read beyond the bytes held");
  auto* Dst = static_cast<uint8_t*>(Buf);
  const int First = std::min(Count, Capacity() - FHead);
  std::memcpy(Dst, FData.data() + FHead, static_cast<size_t>(First));
  std::memcpy(Dst + First, FData.data(), static_cast<size_t>(Count - First));
}

void TSpCommBuffer::Read(void* Buf, int Count) {
  if (Count <= 0)
    return;
  // Throws before FHead or FSize change, so a refused read removes nothing.
  Peek(Buf, Count);
  FHead = (FHead + Count) % Capacity();
  FSize -= Count;
  // From index 0 the next write fits in one piece.
  if (FSize == 0)
    FHead = 0;
}

void TSpCommBuffer::Clear() {
  FHead = 0;
  FSize = 0;
}
