// Renders the window in its main states to PNG files (build folder, screenshots/).
#include "AppTestSupport.h"

#include <QPixmap>

namespace {

// The assertions end only this function, so a failed picture fails the test but the remaining
// states are still rendered. The size check holds the window to its fixed 664 by 134.
void Save(QWidget& Window, const char* Name) {
  std::filesystem::create_directories(TWR52_SCREENSHOT_DIR);
  const std::string Path = std::string(TWR52_SCREENSHOT_DIR) + "/" + Name + ".png";
  const QPixmap Shot = Window.grab();
  ASSERT_EQ(Shot.size(), QSize(664, 134));
  ASSERT_TRUE(Shot.save(QString::fromStdString(Path), "PNG")) << Path;
}

TEST_F(AppTest, ScreenshotsOfTheUpdate) {
  TDeviceScript Script;
  // 24000 bytes make 24 blocks, about 1.4 seconds at this delay, which leaves time to catch the
  // bar half way.
  Script.AckDelayMs = 60;
  StartDevice(Script);
  CreateForm();
  TTwR52UpdateMainForm& F = *Form;
  SelectDevicePort();
  Save(F, "idle");

  ConnectReady(24000);
  Save(F, "connected");

  Click(F.ButtonDownload);
  ASSERT_TRUE(WaitFor([&] { return F.ProgressBarTransferMain->Position() >= 12000; }, 12000));
  Save(F, "downloading");

  ASSERT_TRUE(WaitForState("Download Completed", 8000));
  Save(F, "completed");
  EXPECT_TRUE(Errors.empty()) << Errors.front();
}

TEST_F(AppTest, ScreenshotOfAFailedUpdate) {
  TDeviceScript Script;
  // The first data block is accepted and the second cancelled, so the error comes with a transfer
  // under way.
  Script.CancelAtBlock = 2;
  ASSERT_NO_FATAL_FAILURE(ReadyToDownload(Script, 8000));
  TTwR52UpdateMainForm& F = *Form;
  Click(F.ButtonDownload);
  ASSERT_TRUE(WaitForState("Download Error (-4)", 9000));
  Save(F, "error");
}

} // namespace
