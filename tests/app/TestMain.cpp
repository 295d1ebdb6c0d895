// One Qt application per test process, on the offscreen platform, with the port
// map in a folder of its own so that parallel test processes do not meet.
#include "SpAppFont.h"
#include "SpApplication.h"
#include "SpQtMainThread.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  char Template[] = "/tmp/twr52app-config-XXXXXX";
  if (!mkdtemp(Template))
    return 2;
  setenv("XDG_CONFIG_HOME", Template, 1);

  ::testing::InitGoogleTest(&argc, argv);
  QApplication Application(argc, argv);
  QApplication::setApplicationName("twr52update");
  SetApplicationTitle("Tarnwell R-52 Update Program");
  LoadWindowFonts();
  int Result;
  {
    TSpQtMainThread UserInterfaceThread;
    Result = RUN_ALL_TESTS();
  }
  std::error_code Ec;
  std::filesystem::remove_all(Template, Ec);
  return Result;
}
