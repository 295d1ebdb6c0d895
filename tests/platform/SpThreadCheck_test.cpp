// The threading contract's checks: a UI-thread-only call from another thread
// fails the check in Debug and sanitizer builds; without a loop nothing fails.
#include "SpComm.h"
#include "SpEventLoop.h"
#include "SpThreadCheck.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Guards GFailed, because the checks record their failures on whichever thread made the call.
std::mutex GFailedLock;
std::vector<std::string> GFailed;

void RecordFailure(const char* What) {
  std::lock_guard Guard(GFailedLock);
  GFailed.push_back(What);
}

class SpThreadCheck : public ::testing::Test {
protected:
  void SetUp() override {
#if !defined(TWR52_THREAD_CHECKS)
    // Returns from SetUp and keeps the test body from running, since without the compiled-in
    // checks nothing would be recorded. TearDown still runs.
    GTEST_SKIP() << "thread checks are compiled into Debug and sanitizer builds only";
#endif
    GFailed.clear();
    // With this handler a failed check is only noted, so the test can look at it after the call.
    SetSpThreadCheckFailed(RecordFailure);
  }
  void TearDown() override {
    SetSpThreadCheckFailed(nullptr);
  }
  static std::vector<std::string> Failed() {
    std::lock_guard Guard(GFailedLock);
    return GFailed;
  }
  static std::vector<std::string> FromOtherThread(const std::function<void()>& Call) {
    // Joined before the list is read, so everything the call recorded is in it.
    std::thread(Call).join();
    return Failed();
  }
};

// Check is the text that the failed check must report, and Call makes the one call under test.
struct TUiOnlyCase {
  const char* Name;
  const char* Check;
  std::function<void(TSpComm& Port, TSpCommComponent& Client)> Call;
};

} // namespace

TEST_F(SpThreadCheck, UiThreadOnlyCallsFromAnotherThreadFail) {
  const TUiOnlyCase Cases[] = {
      {.Name = "Open",
       .Check = "TSpComm::Open",
       .Call =
           [](TSpComm& Port, TSpCommComponent&) {
             try {
               Port.Open(); // no such device: fails after the check
             } catch (const ESpCommError&) {
             }
           }},
      {.Name = "Close",
       .Check = "TSpComm::Close",
       .Call = [](TSpComm& Port, TSpCommComponent&) { Port.Close(); }},
      {.Name = "SetPortNum",
       .Check = "TSpComm::SetPortNum",
       .Call = [](TSpComm& Port, TSpCommComponent&) { Port.SetPortNum(4); }},
      {.Name = "SetComm",
       .Check = "TSpCommComponent::SetComm",
       .Call = [](TSpComm& Port, TSpCommComponent& Client) { Client.SetComm(&Port); }},
  };
  // The loop makes this thread the UI thread. Without one the calls from the other thread would
  // pass, as the next test shows.
  TSpEventLoop Loop;
  for (const TUiOnlyCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TSpComm Port;
    Port.DeviceName = "/dev/twr52-no-such-port";
    TSpCommComponent Client;
    GFailed.clear();
    Case.Call(Port, Client); // on the loop's thread: nothing fails
    EXPECT_TRUE(Failed().empty());
    // Detaches the client again, so that the call from the other thread starts from the same state
    // as the first one.
    Client.SetComm(nullptr);
    GFailed.clear();
    const auto Got = FromOtherThread([&] { Case.Call(Port, Client); });
    ASSERT_FALSE(Got.empty());
    // A call may reach other checked methods and record more than one failure; the first must be
    // its own.
    EXPECT_EQ(Got.front(), Case.Check);
    Client.SetComm(nullptr);
  }
}

TEST_F(SpThreadCheck, WithoutALoopAnyThreadIsTheUiThread) {
  TSpComm Port;
  TSpCommComponent Client;
  EXPECT_TRUE(FromOtherThread([&] {
                Client.SetComm(&Port);
                Port.SetPortNum(2);
                Client.SetComm(nullptr);
              }).empty());
}

TEST_F(SpThreadCheck, AnyThreadCallsPassFromAnotherThread) {
  TSpEventLoop Loop;
  TSpComm Port;
  TSpCommComponent Client;
  // Attached on the UI thread, because SetComm is itself restricted to it. The port is never
  // opened, so the calls below are tried for their thread check and not for any transfer.
  Client.SetComm(&Port);
  uint8_t Byte = 0;
  EXPECT_TRUE(FromOtherThread([&] {
                Port.WriteBuf("x", 1);
                Port.ReadBuf(&Byte, 1);
                Port.PurgeReadWrite();
                Port.ResumeInput();
                Port.DrainOutput(0);
                Client.Dispatcher()->WriteBuf("x", 1);
                Client.Dispatcher()->PurgeReadWrite();
              }).empty());
}
