// A small scripted R-52 on the master side of a pseudo-terminal pair: it takes the
// command characters and answers the YModem receiver's side of an upload, with
// the misbehaviour a test asks for. Every byte it receives is recorded with the
// time it arrived.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using TTestClock = std::chrono::steady_clock;

struct TDeviceScript {
  // Enter the loader on "D" and ask for the file with 'C' (first 500 ms after
  // the "D", then every 1000 ms until the sender answers). Off: a silent device.
  bool AnswerDownload = true;
  // Data block to answer once with NAK (0: none).
  int NakBlock = 0;
  // Data block to answer with CAN CAN, leaving the loader (0: none).
  int CancelAtBlock = 0;
  // Data block never to answer: a device that stalls (0: none).
  int StallAtBlock = 0;
  // Pause before each data-block acknowledgement: a slow device.
  int AckDelayMs = 0;
  // Sent back for every "9".
  std::string PingReply{};
};

struct TDeviceByte {
  uint8_t Byte;
  TTestClock::time_point At;
};

// One block as it arrived.
struct TDeviceBlock {
  int Number;
  int Length;
  bool CheckOk;
  TTestClock::time_point At;
};

struct TDeviceReport {
  std::vector<TDeviceByte> Received;   // every byte, in order
  std::vector<TDeviceByte> Commands;   // bytes received outside the loader ('9', 'D', 'X', ...)
  std::vector<TDeviceBlock> Blocks;    // every frame, header blocks included
  std::string FileName;                // from the header block
  long long FileSize = -1;             // from the header block
  std::vector<uint8_t> FileData;       // the data, cut to FileSize
  int CanReceived = 0;                 // CAN bytes from the sender
  bool BatchEnded = false;             // end-of-batch block acknowledged
  TTestClock::time_point HeaderAt{};   // first byte of the first header block
  TTestClock::time_point BatchEndAt{}; // when the end-of-batch block was acknowledged
};

class TScriptedDevice {
public:
  explicit TScriptedDevice(const TDeviceScript& Script = {});
  ~TScriptedDevice();
  TScriptedDevice(const TScriptedDevice&) = delete;
  TScriptedDevice& operator=(const TScriptedDevice&) = delete;

  // The slave side, which the window opens.
  const std::string& SlavePath() const { return FSlavePath; }
  TDeviceReport Report() const;
  // The commands received so far, as text.
  std::string CommandText() const;

private:
  enum TState { dsCommand, dsWaitFrame };
  void Run();
  void Process(const uint8_t* Data, size_t Count, TTestClock::time_point At);
  void HandleFrame(TTestClock::time_point At);
  void Send(const std::string& Bytes, int DelayMs = 0);
  void FlushDue();

  TDeviceScript FScript;
  int FMaster = -1;
  int FSlave = -1;
  int FWake = -1;
  std::string FSlavePath;
  std::thread FThread;

  mutable std::mutex FLock;
  TDeviceReport FReport;
  bool FStop = false;

  // Worker-thread state.
  TState FState = dsCommand;
  bool FRequesting = false; // repeating 'C' until the sender answers
  TTestClock::time_point FNextRequest{};
  bool FExpectHeader = true;
  int FExpectedBlock = 0;
  bool FNakDone = false;
  std::vector<uint8_t> FFrame;
  size_t FFrameLength = 0;
  struct TPending {
    TTestClock::time_point Due;
    std::string Bytes;
  };
  std::vector<TPending> FOut;
};
