// The fixture of the serial port's tests: TSpComm over a real pseudo-terminal
// pair; the test holds the master side, the port opens the slave by its path, and
// the headless loop is the UI thread.
#pragma once

#include "SpComPortMap.h"
#include "SpComm.h"
#include "SpCommDevice.h"
#include "SpEventLoop.h"
#include "SpTestPty.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

inline double CpuMs() {
  timespec T;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &T);
  return T.tv_sec * 1000.0 + T.tv_nsec / 1e6;
}

// A client that logs what its dispatcher forwards, with the thread it ran on.
class TRecorder : public TSpCommComponent {
public:
  TRecorder(std::string AName, std::vector<std::string>* ALog)
      : FName(std::move(AName)), FLog(ALog) {}
  std::vector<uint8_t> Data;
  TSpCommEvents Events = 0;
  std::thread::id Thread;
  std::function<void()> OnData;

protected:
  void DataReceived(const uint8_t* Buf, int Count) override {
    Thread = std::this_thread::get_id();
    Data.insert(Data.end(), Buf, Buf + Count);
    if (FLog)
      FLog->push_back(FName);
    if (OnData)
      OnData();
  }
  void CommEventReceived(TSpCommEvents E) override { Events |= E; }

private:
  std::string FName;
  std::vector<std::string>* FLog;
};

class SpCommPty : public ::testing::Test {
protected:
  void SetUp() override {
    // The line as openpty leaves it: the tests see what the port sets itself.
    Pty = std::make_unique<TSpTestPty>(TSpTestPty::lmSystemDefault);
    Pty->SetMasterNonBlocking();
    Master = Pty->MasterFd();
    Slave = Pty->SlaveFd();
    SlavePath = Pty->SlavePath();
    Port.DeviceName = SlavePath;
    Port.Baudrate = br115200;
  }
  void TearDown() override {
    Port.Close();
    Pty.reset();
  }
  void OpenPort() {
    Port.Open();
    CloseSlave(); // the port holds the line now
  }
  // Closing this side's slave lets the master see the hang-up when the port
  // closes, and leaves the port's descriptor the only reader (FIONREAD).
  void CloseSlave() {
    Pty->CloseSlave();
    Slave = -1;
  }
  // The far end goes away.
  void CloseMaster() {
    Pty->CloseMaster();
    Master = -1;
  }
  void WriteMaster(const std::vector<uint8_t>& Bytes) { Pty->Write(Bytes); }
  // Reads from the master until Count bytes came or TimeoutMs passed.
  std::vector<uint8_t> ReadMaster(size_t Count, int TimeoutMs = 3000) {
    return Pty->Read(Count, TimeoutMs);
  }
  std::string OpenError(TSpComm& Other) {
    try {
      Other.Open();
    } catch (const ESpCommError& E) {
      return E.what();
    }
    return "(opened)";
  }

  TSpEventLoop Loop;
  std::unique_ptr<TSpTestPty> Pty;
  TSpComm Port;
  int Master = -1, Slave = -1; // Pty's descriptors, -1 once closed
  std::string SlavePath;
};
