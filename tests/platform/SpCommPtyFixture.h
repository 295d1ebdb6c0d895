// The fixture of the serial port's tests: TSpComm over a real pseudo-terminal
// pair; the test holds the master side, the port opens the slave by its path, and
// the headless loop is the UI thread.
#pragma once

#include "SpComPorts.h"
#include "SpComm.h"
#include "SpCommDevice.h"
#include "SpEventLoop.h"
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

inline std::vector<uint8_t> Pattern(size_t Count, unsigned Seed = 7) {
  std::vector<uint8_t> Bytes(Count);
  for (size_t I = 0; I < Count; ++I)
    Bytes[I] = static_cast<uint8_t>((I * 31 + Seed) & 0xFF);
  return Bytes;
}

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
    ASSERT_EQ(openpty(&Master, &Slave, nullptr, nullptr, nullptr), 0) << strerror(errno);
    SlavePath = ttyname(Slave);
    fcntl(Master, F_SETFL, fcntl(Master, F_GETFL) | O_NONBLOCK);
    Port.DeviceName = SlavePath;
    Port.Baudrate = br115200;
  }
  void TearDown() override {
    Port.Close();
    CloseSlave();
    if (Master >= 0)
      close(Master);
  }
  void OpenPort() {
    Port.Open();
    CloseSlave(); // the port holds the line now
  }
  void CloseSlave() {
    if (Slave >= 0)
      close(Slave);
    Slave = -1;
  }
  void WriteMaster(const std::vector<uint8_t>& Bytes) {
    size_t Done = 0;
    while (Done < Bytes.size()) {
      pollfd P{Master, POLLOUT, 0};
      ASSERT_GT(poll(&P, 1, 2000), 0);
      const ssize_t N = write(Master, Bytes.data() + Done, Bytes.size() - Done);
      ASSERT_TRUE(N > 0 || errno == EAGAIN);
      if (N > 0)
        Done += static_cast<size_t>(N);
    }
  }
  // Reads from the master until Count bytes came or TimeoutMs passed.
  std::vector<uint8_t> ReadMaster(size_t Count, int TimeoutMs = 3000) {
    std::vector<uint8_t> Got;
    const auto Start = TClock::now();
    while (Got.size() < Count && MsSince(Start) < TimeoutMs) {
      pollfd P{Master, POLLIN, 0};
      if (poll(&P, 1, 50) <= 0)
        continue;
      uint8_t Buf[4096];
      const ssize_t N = read(Master, Buf, std::min(sizeof Buf, Count - Got.size()));
      if (N > 0)
        Got.insert(Got.end(), Buf, Buf + N);
    }
    return Got;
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
  TSpComm Port;
  int Master = -1, Slave = -1;
  std::string SlavePath;
};
