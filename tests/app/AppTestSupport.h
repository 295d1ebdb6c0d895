// The window on the offscreen platform, a scripted device on a pseudo-terminal
// registered as a COMn port, and recorders of what the window shows, with times.
#pragma once

#include "ScriptedDevice.h"
#include "SpComPortMap.h"
#include "SpErrorBox.h"
#include "TwR52UpdateMain.h"

#include <QEvent>
#include <QObject>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

inline long long MsBetween(TTestClock::time_point From, TTestClock::time_point To) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(To - From).count();
}

struct TLabelState {
  QString Caption;
  QColor Color;
  TTestClock::time_point At;
};

struct TLampState {
  QColor Color;
  TTestClock::time_point At;
};

// What a bar showed each time it was painted.
struct TBarPaint {
  int Position;
  int Max;
  TTestClock::time_point At;
};

class TBarPaintRecorder : public QObject {
public:
  explicit TBarPaintRecorder(TSpProgressBar* ABar) : Bar(ABar) { Bar->installEventFilter(this); }
  std::vector<TBarPaint> Paints;
  // The distinct (position, max) pairs in the order they were painted.
  std::vector<std::pair<int, int>> Distinct() const {
    std::vector<std::pair<int, int>> R;
    for (const TBarPaint& P : Paints)
      if (R.empty() || R.back() != std::make_pair(P.Position, P.Max))
        R.emplace_back(P.Position, P.Max);
    return R;
  }
  // The first time after From at which the bar was painted at Position.
  TTestClock::time_point FirstAt(int Position, TTestClock::time_point From = {}) const {
    for (const TBarPaint& P : Paints)
      if (P.Position == Position && P.At >= From)
        return P.At;
    return {};
  }

protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Watched == Bar && Event->type() == QEvent::Paint)
      Paints.push_back({Bar->Position(), Bar->Max(), TTestClock::now()});
    return false;
  }

private:
  TSpProgressBar* Bar;
};

class AppTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // A device answering Script, registered as a port; PortNumber is its COMn.
  void StartDevice(const TDeviceScript& Script = {});
  // Creates and shows the window; starts the recorders.
  void CreateForm();
  // Selects the chooser entry of the device's port.
  void SelectDevicePort();
  int ChooserIndexOf(int Number) const;
  // A file in the test's folder.
  std::string MakeFile(const std::string& Name, size_t Size);
  // Clicks File Open with the dialog answered by Path (nothing: cancelled).
  void ChooseFile(const std::optional<std::string>& Path);
  void Click(QPushButton* Button);
  // File accepted, port connected, ping burst over: ready to press Download.
  void ConnectReady(size_t FileSize = 3000);
  // A device answering Script, the window, and a file of FileSize connected:
  // StartDevice, CreateForm and ConnectReady in one.
  void ReadyToDownload(const TDeviceScript& Script = {}, size_t FileSize = 3000);
  bool WaitFor(const std::function<bool()>& Done, int TimeoutMs) {
    return QTest::qWaitFor(Done, TimeoutMs);
  }
  // Waits until the state label shows Caption.
  ::testing::AssertionResult WaitForState(const QString& Caption, int TimeoutMs);
  // Waits until the connection lamp is silver again: the port was closed.
  ::testing::AssertionResult WaitForDisconnect(int TimeoutMs = 6000);
  // A file of FileSize chosen, connected, and disconnected again as soon as the
  // first ping went out.
  void DisconnectDuringPingBurst(size_t FileSize = 100);
  // All three lamps (connection, transmit, receive) show Color.
  ::testing::AssertionResult LampsAre(const QColor& Color) const;
  // How often a lamp took Color.
  static int TimesTaken(const std::vector<TLampState>& History, const QColor& Color);
  // The first time a lamp took Color after From.
  TTestClock::time_point LampAt(const std::vector<TLampState>& History, const QColor& Color,
                                TTestClock::time_point From = {}) const;
  TTestClock::time_point StateAt(const QString& Caption, const QColor& Color,
                                 TTestClock::time_point From = {}) const;
  // The commands the device received, filtered to c (e.g. '9'), with times.
  std::vector<TTestClock::time_point> CommandTimes(char C) const;

  std::filesystem::path Folder;
  std::unique_ptr<TScriptedDevice> Device;
  int PortNumber = 0;
  std::vector<int> ExtraPorts;
  std::unique_ptr<TTwR52UpdateMainForm> Form;
  std::vector<std::string> Errors; // what the error box would have shown
  std::vector<TLabelState> States;
  std::vector<TLampState> ConnLamp, TxLamp, RxLamp;
  std::unique_ptr<TBarPaintRecorder> ReadyPaints, MainPaints, FinalPaints;
  std::string FilePath;
};
