// A bounded byte FIFO. Write checks no bound of its own: the caller guarantees room.
#pragma once

#include <cstdint>
#include <vector>

class TSpCommBuffer {
public:
  explicit TSpCommBuffer(int BufSize);

  void Write(const void* Buf, int Count);
  // Copies the first Count bytes out and removes them. Count must not exceed Size().
  void Read(void* Buf, int Count);
  // Copies the first Count bytes without removing them.
  void Peek(void* Buf, int Count) const;
  void Clear();
  int Size() const { return FSize; }
  int Capacity() const { return static_cast<int>(FData.size()); }

private:
  std::vector<uint8_t> FData; // ring of Capacity() bytes
  int FHead = 0;              // index of the first byte
  int FSize = 0;
};
