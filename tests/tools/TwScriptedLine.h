// The far end of a pseudo-terminal played by a test: a scripted YModem peer, one
// step at a time, with deadlines.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Reads from Fd until Done says the collected bytes suffice; false at the deadline.
bool ReadUntil(int Fd, std::string& Got, const std::function<bool(const std::string&)>& Done,
               int TimeoutMs);
bool Contains(const std::string& Got, char C);
// Writes all of Data (the pty takes a few KB at once); false when it would not.
bool WriteAll(int Fd, const std::string& Data);
// CRC-16/XMODEM bit by bit, independent of the engine's table.
uint16_t ScriptCrc16(const std::string& Data);
// A data frame as a sender sends it: SOH (Length 128) or STX (1024), the number,
// its complement, Data padded with zeros to Length, the CRC-16 high byte first.
std::string ScriptFrame(uint8_t Number, std::string Data, size_t Length);
// The header block of a batch entry: Name, a zero, the size in decimal.
std::string ScriptHeader(const std::string& Name, const std::string& Size);

// Plays a YModem sender of one file in 128-byte blocks on Fd: waits for the
// receiver's 'C', sends the header of Name, the data, EOT (again after a NAK)
// and the closing empty header, followed in the same write by AfterBatch. Empty
// when all went as a receiver should answer; otherwise what went wrong.
std::string ScriptSendOneFile(int Fd, const std::string& Name, const std::string& Data,
                              int TimeoutMs = 15000, const std::string& AfterBatch = "");
