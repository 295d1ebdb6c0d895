/*
 * Plays a small YModem sender over a file descriptor, so that a test can drive a receiver.
 * ScriptSendOneFile waits for the start request, then sends the header, the data, the end mark and
 * an empty header that closes the batch, and returns an empty string or the step that failed.
 * Answers collect in a buffer through ReadUntil and are taken from it byte by byte. The timeout
 * applies to each wait, not to the whole transfer.
 */
#include "TwScriptedLine.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <unistd.h>

// Appends to Got and tests Done before reading, so text already there can succeed even with a
// timeout of 0. Bytes read before a failure stay in Got.
bool ReadUntil(int Fd, std::string& Got, const std::function<bool(const std::string&)>& Done,
               int TimeoutMs) {
  using TClock = std::chrono::steady_clock;
  const auto Deadline = TClock::now() + std::chrono::milliseconds(TimeoutMs);
  while (!Done(Got)) {
    const auto Left =
        std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - TClock::now()).count();
    if (Left <= 0) {
      return false;
    }
    pollfd P{Fd, POLLIN, 0};
    if (poll(&P, 1, static_cast<int>(Left)) <= 0) {
      // A timeout or an interrupted poll is not judged here; the clock at the top of the loop
      // decides.
      continue;
    }
    char Buf[2048];
    const ssize_t N = read(Fd, Buf, sizeof Buf);
    if (N > 0) {
      Got.append(Buf, static_cast<size_t>(N));
    } else if (N < 0 && errno != EINTR && errno != EAGAIN) {
      return false;
    }
  }
  return true;
}

bool Contains(const std::string& Got, char C) {
  return Got.find(C) != std::string::npos;
}

bool WriteAll(int Fd, const std::string& Data) {
  size_t Done = 0;
  while (Done < Data.size()) {
    const ssize_t N = write(Fd, Data.data() + Done, Data.size() - Done);
    if (N < 0 && errno == EINTR) {
      continue;
    }
    if (N <= 0) {
      return false;
    }
    Done += static_cast<size_t>(N);
  }
  return true;
}

// CRC-16 with polynomial 0x1021, highest bit first, starting from 0: "123456789" gives 0x31C3.
uint16_t ScriptCrc16(const std::string& Data) {
  uint16_t Crc = 0;
  for (unsigned char C : Data) {
    Crc ^= static_cast<uint16_t>(C << 8);
    for (int Bit = 0; Bit < 8; ++Bit) {
      Crc = static_cast<uint16_t>(Crc & 0x8000 ? (Crc << 1) ^ 0x1021 : Crc << 1);
    }
  }
  return Crc;
}

// Pads with zeros or cuts Data to Length before the CRC is taken, so the CRC covers the padding. A
// 128-byte block becomes 133 bytes.
std::string ScriptFrame(uint8_t Number, std::string Data, size_t Length) {
  Data.resize(Length, '\0');
  const uint16_t Crc = ScriptCrc16(Data);
  std::string F(1, Length == 1024 ? '\x02' : '\x01');
  F += static_cast<char>(Number);
  F += static_cast<char>(~Number);
  F += Data;
  F += static_cast<char>(Crc >> 8);
  F += static_cast<char>(Crc & 0xFF);
  return F;
}

std::string ScriptHeader(const std::string& Name, const std::string& Size) {
  return ScriptFrame(0, Name + std::string(1, '\0') + Size, 128);
}

namespace {

// The receiver's next answer, one byte, skipping nothing; -1 at the deadline.
int NextByte(int Fd, std::string& Pending, int TimeoutMs) {
  if (Pending.empty() &&
      !ReadUntil(
          Fd, Pending, [](const std::string& G) { return !G.empty(); }, TimeoutMs)) {
    return -1;
  }
  const int B = static_cast<uint8_t>(Pending[0]);
  Pending.erase(0, 1);
  return B;
}

// Waits for Wanted; other bytes before it (repeated start requests) are skipped.
bool Await(int Fd, std::string& Pending, int Wanted, int TimeoutMs) {
  for (;;) {
    const int B = NextByte(Fd, Pending, TimeoutMs);
    if (B < 0) {
      return false;
    }
    if (B == Wanted) {
      return true;
    }
  }
}

} // namespace

std::string ScriptSendOneFile(int Fd, const std::string& Name, const std::string& Data,
                              int TimeoutMs, const std::string& AfterBatch) {
  std::string Pending;
  if (!Await(Fd, Pending, 'C', TimeoutMs)) {
    return "no start request";
  }
  // Drops start requests that were repeated before the header went out.
  Pending.clear();
  if (!WriteAll(Fd, ScriptHeader(Name, std::to_string(Data.size()))) ||
      !Await(Fd, Pending, 0x06, TimeoutMs) || !Await(Fd, Pending, 'C', TimeoutMs)) {
    return "header not acknowledged";
  }
  uint8_t Number = 1;
  // 300 bytes go as 128, 128 and 44 padded to 128; Number wraps from 255 to 0.
  for (size_t At = 0; At < Data.size(); At += 128, ++Number) {
    if (!WriteAll(Fd, ScriptFrame(Number, Data.substr(At, 128), 128)) ||
        NextByte(Fd, Pending, TimeoutMs) != 0x06) {
      return "block " + std::to_string(Number) + " not acknowledged";
    }
  }
  // The receiver may refuse the first EOT with NAK (0x15); a second NAK ends the attempt.
  for (int Tries = 0;; ++Tries) {
    if (Tries == 2 || !WriteAll(Fd, "\x04")) {
      return "EOT not acknowledged";
    }
    const int B = NextByte(Fd, Pending, TimeoutMs);
    if (B == 0x06) {
      break;
    }
    if (B != 0x15) {
      return "unexpected answer to EOT";
    }
  }
  if (!Await(Fd, Pending, 'C', TimeoutMs) || !WriteAll(Fd, ScriptFrame(0, "", 128) + AfterBatch) ||
      NextByte(Fd, Pending, TimeoutMs) != 0x06) {
    return "end of batch not acknowledged";
  }
  return "";
}
