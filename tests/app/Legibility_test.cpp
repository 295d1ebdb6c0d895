// What the technician reads and presses: the keyboard, long names, whole status
// texts, and the layout's sizes kept through all of it.
#include "AppTestSupport.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QRegularExpression>

namespace {

// The chooser's name of a component under the keyboard focus; empty for none.
std::string FocusName() {
  auto* Component = dynamic_cast<TComponent*>(QApplication::focusWidget());
  return Component ? Component->Name : std::string();
}

TEST_F(AppTest, EnterAndSpacePressTheFocusedButtonAndTabFollowsTheLayout) {
  CreateForm();
  TTwR52UpdateMainForm& F = *Form;
  F.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&F, 5000));
  EXPECT_EQ(FocusName(), "ButtonBinOpen");

  const std::string Path = MakeFile("fw.bin", 100);
  int Shown = 0;
  F.OpenDialogBinFile->Chooser = [&](const TSpOpenDialog&) -> std::optional<std::string> {
    ++Shown;
    return Path;
  };
  struct {
    const char* Name;
    Qt::Key Key;
    bool Presses;
  } const Keys[] = {{"Return", Qt::Key_Return, true},
                    {"keypad Enter", Qt::Key_Enter, true},
                    {"Space", Qt::Key_Space, true},
                    {"a letter", Qt::Key_A, false}};
  for (const auto& K : Keys) {
    SCOPED_TRACE(K.Name);
    const int Before = Shown;
    QTest::keyClick(QApplication::focusWidget(), K.Key);
    EXPECT_EQ(Shown - Before, K.Presses ? 1 : 0);
  }
  F.OpenDialogBinFile->Chooser = nullptr;
  EXPECT_EQ(BinFilePath, Path);

  // Every control usable at once, so Tab visits all: the middle row, then the
  // bottom row, each from the left, and round again.
  for (QWidget* W :
       std::initializer_list<QWidget*>{F.ButtonDownload, F.ButtonConnect, F.ButtonDisconnect})
    W->setEnabled(true);
  std::vector<std::string> Visited;
  for (int I = 0; I < 5; ++I) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    Visited.push_back(FocusName());
  }
  EXPECT_EQ(Visited,
            (std::vector<std::string>{"ButtonDownload", "ComboBoxComPortSelBoot", "ButtonConnect",
                                      "ButtonDisconnect", "ButtonBinOpen"}));
  EXPECT_TRUE(Errors.empty());
}

TEST_F(AppTest, LongNamesAreElidedInTheMiddleWithTheWholeNameAsTooltip) {
  CreateForm();
  TTwR52UpdateMainForm& F = *Form;
  const QRect LabelPlace = F.LabelFileName->geometry();
  const QRect ChooserPlace = F.ComboBoxComPortSelBoot->geometry();

  // The file: its start and its ".bin" stay, the middle goes.
  const std::string Long = "r52_mainboard_firmware_release_candidate_v2.14.7.bin";
  const std::string Path = MakeFile(Long, 100);
  ChooseFile(Path);
  ASSERT_EQ(F.LabelFileName->Caption().toStdString(), Long);
  const QString FileShown = F.LabelFileName->ShownText();
  EXPECT_TRUE(FileShown.startsWith("r52_")) << FileShown.toStdString();
  EXPECT_TRUE(FileShown.endsWith(".bin")) << FileShown.toStdString();
  EXPECT_TRUE(FileShown.contains(QChar(0x2026))) << FileShown.toStdString();
  EXPECT_LE(F.LabelFileName->ShownTextWidth(), F.LabelFileName->contentsRect().width());
  EXPECT_EQ(F.LabelFileName->toolTip().toStdString(), Path);
  // A short name is shown whole.
  ChooseFile(MakeFile("fw.bin", 100));
  EXPECT_EQ(F.LabelFileName->ShownText(), "fw.bin");

  // The port: its COMn name stays whole, the whole entry is the tooltip, and
  // the open list is as wide as its widest entry.
  F.TimerComSearch->SetEnabled(false);
  TStringList Entries;
  Entries.Add("COM12 (serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0)");
  Entries.Add("COM3 (ttyS0)");
  F.ComboBoxComPortSelBoot->SetItems(Entries);
  F.ComboBoxComPortSelBoot->SetItemIndex(0);
  const QString PortShown = F.ComboBoxComPortSelBoot->ShownText();
  // The narrow box leaves room for little more than the name.
  EXPECT_TRUE(PortShown.startsWith("COM12") &&
              !PortShown.mid(5, 1).contains(QRegularExpression("[0-9]")))
      << PortShown.toStdString();
  EXPECT_TRUE(PortShown.contains(QChar(0x2026))) << PortShown.toStdString();
  EXPECT_LE(F.ComboBoxComPortSelBoot->fontMetrics().horizontalAdvance(PortShown),
            F.ComboBoxComPortSelBoot->width());
  EXPECT_EQ(F.ComboBoxComPortSelBoot->toolTip().toStdString(), Entries[0]);
  F.ComboBoxComPortSelBoot->showPopup();
  QAbstractItemView* List = F.ComboBoxComPortSelBoot->view();
  ASSERT_TRUE(WaitFor([&] { return List->isVisible(); }, 3000));
  for (int I = 0; I < List->model()->rowCount(); ++I) {
    const QModelIndex Row = List->model()->index(I, 0);
    EXPECT_GE(List->viewport()->width(), List->sizeHintForIndex(Row).width()) << I;
  }
  F.ComboBoxComPortSelBoot->hidePopup();

  EXPECT_EQ(F.LabelFileName->geometry(), LabelPlace);
  EXPECT_EQ(F.ComboBoxComPortSelBoot->geometry(), ChooserPlace);
  EXPECT_TRUE(Errors.empty());
}

TEST_F(AppTest, EveryStatusTextIsShownWholeInTheFixedLabel) {
  CreateForm();
  TTwR52UpdateMainForm& F = *Form;
  const QRect Place = F.LabelDownloadState->geometry();
  ASSERT_EQ(Place, QRect(18, 35, 116, 15));
  // Every text of the status line, the codes at their widest.
  const char* const Texts[] = {"Wait",
                               "Open File",
                               "Error Open File. (.bin)",
                               "File Not Found",
                               "Download Start",
                               "Download Error (-16,10)",
                               "Download Error (-15,99)",
                               "Download Completed",
                               "Download Error (-16)",
                               "Download Timeout"};
  for (const char* Text : Texts) {
    SCOPED_TRACE(Text);
    F.UpdateSequence().OnStatus(&F.UpdateSequence(), Text, scRed);
    EXPECT_EQ(F.LabelDownloadState->Caption(), Text);
    EXPECT_EQ(F.LabelDownloadState->ShownText(), Text);
    EXPECT_LE(F.LabelDownloadState->ShownTextWidth(), F.LabelDownloadState->contentsRect().width());
    EXPECT_EQ(F.LabelDownloadState->geometry(), Place);
  }
  EXPECT_TRUE(Errors.empty());
}

} // namespace
