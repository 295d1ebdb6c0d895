// A reference, not a product: the least a YModem sender can do for one file, to
// measure what the line and the receiver cost without any sender of substance.
// One thread, blocking reads of each reply, the next frame written at once. It
// puts on the line exactly the bytes twr52ymodem puts there for the same file
// (header "name\0size" in 128 bytes, 1024-byte CRC blocks padded with zeros, EOT,
// the empty end-of-batch block), so the two can be compared run for run. It
// recovers from nothing: any reply but the expected one ends it with status 1.
//
//   twr52_bench_ymodem_reference PORT FILE
#include "SpCrc32.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {
constexpr uint8_t SOH = 0x01, STX = 0x02, EOT = 0x04, ACK = 0x06;
// Long enough for a receiver's own waits of a second or two on a loaded machine.
constexpr int ReplyTimeoutMs = 20000;

int Line = -1;

[[noreturn]] void Fail(const char* What) {
  std::fprintf(stderr, "twr52_bench_ymodem_reference: %s\n", What);
  if (Line >= 0)
    ::close(Line);
  ::_exit(1);
}

uint8_t ReadReply() {
  struct pollfd P {
    Line, POLLIN, 0
  };
  for (;;) {
    const int R = ::poll(&P, 1, ReplyTimeoutMs);
    if (R < 0 && errno == EINTR)
      continue;
    if (R <= 0)
      Fail("no reply from the receiver");
    uint8_t Byte;
    const ssize_t N = ::read(Line, &Byte, 1);
    if (N == 1)
      return Byte;
    if (N < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    Fail("the line was lost");
  }
}

void Expect(uint8_t Wanted) {
  if (ReadReply() != Wanted)
    Fail("unexpected reply from the receiver");
}

void WriteAll(const uint8_t* Buf, size_t Count) {
  while (Count > 0) {
    const ssize_t N = ::write(Line, Buf, Count);
    if (N < 0 && errno == EINTR)
      continue;
    if (N <= 0)
      Fail("cannot write to the line");
    Buf += N;
    Count -= static_cast<size_t>(N);
  }
}

// Block Number of Length bytes from Data, with its CRC-16, then its ACK.
void SendBlock(uint8_t Number, const uint8_t* Data, int Length) {
  uint8_t Frame[3 + 1024 + 2];
  Frame[0] = Length == 128 ? SOH : STX;
  Frame[1] = Number;
  Frame[2] = static_cast<uint8_t>(255 - Number);
  std::memcpy(Frame + 3, Data, static_cast<size_t>(Length));
  uint16_t Crc = 0;
  for (int I = 0; I < Length; ++I)
    Crc = UpdateCrc16(Data[I], Crc);
  Frame[3 + Length] = static_cast<uint8_t>(Crc >> 8);
  Frame[4 + Length] = static_cast<uint8_t>(Crc & 0xFF);
  WriteAll(Frame, static_cast<size_t>(Length) + 5);
  Expect(ACK);
}

void OpenLine(const char* Path) {
  Line = ::open(Path, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (Line < 0)
    Fail("cannot open the port");
  struct termios T;
  if (::tcgetattr(Line, &T) == 0) {
    ::cfmakeraw(&T);
    T.c_cflag |= CLOCAL | CREAD;
    T.c_cc[VMIN] = 1;
    T.c_cc[VTIME] = 0;
    ::tcsetattr(Line, TCSANOW, &T);
  }
}
} // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PORT FILE\n", argv[0]);
    return 2;
  }
  const int File = ::open(argv[2], O_RDONLY | O_CLOEXEC);
  struct stat St;
  if (File < 0 || ::fstat(File, &St) != 0) {
    std::fprintf(stderr, "%s: cannot read %s: %s\n", argv[0], argv[2], std::strerror(errno));
    return 2;
  }
  OpenLine(argv[1]);
  std::string Name = argv[2];
  Name = Name.substr(Name.find_last_of('/') + 1);
  const std::string Size = std::to_string(St.st_size);
  if (Name.size() + 1 + Size.size() > 128)
    Fail("the file's name is too long for this reference");

  uint8_t Block[1024] = {};
  std::memcpy(Block, Name.data(), Name.size());
  std::memcpy(Block + Name.size() + 1, Size.data(), Size.size());
  Expect('C');
  SendBlock(0, Block, 128);
  Expect('C');
  for (uint8_t Number = 1; St.st_size > 0; ++Number) {
    std::memset(Block, 0, sizeof Block);
    size_t Got = 0;
    while (Got < sizeof Block) {
      const ssize_t N = ::read(File, Block + Got, sizeof Block - Got);
      if (N < 0 && errno == EINTR)
        continue;
      if (N < 0)
        Fail("cannot read the file");
      if (N == 0)
        break;
      Got += static_cast<size_t>(N);
    }
    if (Got == 0)
      break;
    SendBlock(Number, Block, 1024);
    if (Got < sizeof Block)
      break;
  }
  ::close(File);
  const uint8_t End = EOT;
  WriteAll(&End, 1);
  Expect(ACK);
  Expect('C');
  std::memset(Block, 0, sizeof Block);
  SendBlock(0, Block, 128);
  ::close(Line);
  return 0;
}
