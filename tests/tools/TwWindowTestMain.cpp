// The window's end-to-end tests: one Qt application on the offscreen platform,
// the window's UI-thread adapter, and simulators as child processes.
#include "SpAppFont.h"
#include "SpQtMainThread.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  QApplication Application(argc, argv);
  QApplication::setApplicationName("twr52update");
  QApplication::setApplicationDisplayName("Tarnwell R-52 Update Program");
  LoadWindowFonts();
  int Result;
  {
    TSpQtMainThread UserInterfaceThread;
    Result = RUN_ALL_TESTS();
  }
  return Result;
}
