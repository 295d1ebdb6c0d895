// A transfer component on one end of a pty pair, a scripted peer on the other,
// and the headless loop as the UI thread.
#pragma once

#include "SpComm.h"
#include "SpEventLoop.h"
#include "SpProtocol.h"
#include "SpTestPty.h"
#include "TestData.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

struct TRecordedEvent {
  enum TKind { Start, End, Error, FileInfo, Packet } Kind;
  int32_t A = 0;
  int32_t B = 0;
  std::string Name;
};

class TEngineTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // Runs Script against the line on a thread of its own.
  void StartPeer(std::function<void(TSpTestPty&)> Script);
  void JoinPeer();
  // Runs the loop until OnTransferEnd has fired.
  bool WaitForEnd(int TimeoutMs = 10000);
  // Execute, then the peer, then wait for the end and the peer.
  void RunTransfer(std::function<void(TSpTestPty&)> Script, int TimeoutMs = 10000);

  // Writes Content to Name in Dir and puts it on the list to send; returns its path.
  std::string AddFile(const std::string& Name, const TBytes& Content);

  int32_t ExitCode() const;
  int StartCount() const;
  int EndCount() const;
  std::vector<std::pair<int32_t, int32_t>> Errors() const;
  std::vector<std::pair<int32_t, int32_t>> Packets() const;
  std::vector<std::pair<std::string, int32_t>> FileInfos() const;

  std::unique_ptr<TSpEventLoop> Loop;
  std::unique_ptr<TSpTestPty> Peer;
  std::unique_ptr<TSpComm> Comm;
  std::unique_ptr<TSpYModem> Modem;
  std::string Dir;
  std::vector<TRecordedEvent> Events;
  // Seen in OnTransferEnd: IsActive, ErrorCode, ErrorCount.
  bool ActiveAtEnd = true;
  int32_t ErrorCodeAtEnd = -100;
  int32_t ErrorCountAtEnd = -100;
  // Optional extra work in OnTransferEnd.
  std::function<void()> OnEnd;

private:
  std::thread FPeerThread;
};

// Peer helpers.
// Reads one frame whose first byte has already been read or is read here.
TBytes ReadFrame(TSpTestPty& P, bool Checksum, int TimeoutMs = 5000);
void SendFrame(TSpTestPty& P, int Number, const TBytes& Data, size_t Length);
// The data bytes of a YModem header: name, 0x00, then Rest.
TBytes HeaderData(const std::string& Name, const std::string& Rest);

// The receiver's steps of an upload in CRC-16 mode, as a well-behaved receiver
// takes them.
// Asks for a header with 'C', acknowledges it and asks for the data with 'C';
// returns the header frame.
TBytes AcceptHeader(TSpTestPty& P);
// Acknowledges the EOT, asks for the next header and acknowledges the
// end-of-batch block; returns that block.
TBytes AcceptEndOfBatch(TSpTestPty& P);
// A whole one-file upload of Blocks data blocks.
void ReceiveOneFile(TSpTestPty& P, int Blocks);

// The sender's steps of a download, as a well-behaved sender takes them.
// Reads the receiver's next byte; false (and a test failure) unless it is Expected.
bool Expect(TSpTestPty& P, int Expected, const char* What);
// The header on the receiver's 'C', then its ACK and the 'C' for the data.
bool SendHeader(TSpTestPty& P, const TBytes& Header);
// One file: header, blocks (each acknowledged), EOT (acknowledged).
void SendOneFile(TSpTestPty& P, const TBytes& Header, const std::vector<TBytes>& Blocks,
                 size_t BlockLength = 1024);
// The end-of-batch block on the receiver's 'C', acknowledged.
void EndBatch(TSpTestPty& P);
