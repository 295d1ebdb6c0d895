// The window's run of the timing table: one Qt application on the offscreen
// platform, the port map in a folder of its own, and no Qt UI-thread adapter:
// each case installs the virtual clock's loop as the UI thread.
#include "SpAppFont.h"
#include "SpApplication.h"
#include "SpClasses.h"
#include "SpErrorBox.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  char Template[] = "/tmp/twr52timing-config-XXXXXX";
  if (!mkdtemp(Template))
    return 2;
  setenv("XDG_CONFIG_HOME", Template, 1);

  ::testing::InitGoogleTest(&argc, argv);
  QApplication Application(argc, argv);
  QApplication::setApplicationName("twr52update");
  SetApplicationTitle("Tarnwell R-52 Update Program");
  LoadWindowFonts();
  // What the error box would show fails the case.
  SetApplicationExceptionHandler(
      [](std::exception_ptr Error) { ADD_FAILURE() << "error box: " << ErrorBoxText(Error); });
  const int Result = RUN_ALL_TESTS();
  std::error_code Ec;
  std::filesystem::remove_all(Template, Ec);
  return Result;
}
