// Images that reach the window without File Open's dialog: named on the command
// line, or dropped on the window. Both must behave as File Open does.
#include "AppTestSupport.h"
#include "TwR52CommandLine.h"
#include "TwR52ImageIntake.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

namespace {

TEST(WindowCommandLine, Parses) {
  struct {
    std::vector<std::string> Args;
    TTwWindowCommandKind Kind;
    const char* File;
    std::vector<std::string> Notes;
  } const Cases[] = {
      {{}, wcWindow, "", {}},
      {{"fw.bin"}, wcWindow, "fw.bin", {}},
      {{"C:\\Images\\fw.bin"}, wcWindow, "C:\\Images\\fw.bin", {}},
      // Explorer's "Open with" of several files: the first one.
      {{"a.bin", "b.bin"},
       wcWindow,
       "a.bin",
       {"ignoring \"b.bin\": the window opens one image, \"a.bin\""}},
      {{"--frobnicate", "fw.bin"}, wcWindow, "fw.bin", {"ignoring the unknown option \"--frobnicate\""}},
      {{"-x"}, wcWindow, "", {"ignoring the unknown option \"-x\""}},
      // The toolkit's own options and their values are not images.
      {{"-platform", "offscreen", "fw.bin"}, wcWindow, "fw.bin", {}},
      {{"--style=fusion", "-reverse", "fw.bin"}, wcWindow, "fw.bin", {}},
      {{"-style", "windows"}, wcWindow, "", {}},
      // After "--" a name that looks like an option is a file.
      {{"--", "-fw.bin"}, wcWindow, "-fw.bin", {}},
      {{"-"}, wcWindow, "-", {}},
      {{"fw.bin", "--help"}, wcHelp, "", {}},
      {{"-h"}, wcHelp, "", {}},
      {{"--bogus", "--version"}, wcVersion, "", {"ignoring the unknown option \"--bogus\""}},
      {{"--demo", "COM7", "fw.bin"}, wcDemo, "fw.bin", {}},
      {{"--demo", "COM7", "fw.bin", "other.bin"},
       wcDemo,
       "fw.bin",
       {"ignoring \"other.bin\": --demo opens its own FILE"}},
      {{"--demo", "COM7"}, wcError, "", {}},
      {{"--demo", "", "fw.bin"}, wcError, "", {}},
  };
  for (const auto& C : Cases) {
    std::string Line;
    for (const std::string& A : C.Args)
      Line += " [" + A + "]";
    SCOPED_TRACE(Line);
    const TTwWindowCommand Command = ParseWindowArguments(C.Args);
    EXPECT_EQ(Command.Kind, C.Kind);
    if (C.Kind == wcWindow || C.Kind == wcDemo) {
      EXPECT_EQ(Command.File, C.File);
    }
    if (C.Kind == wcDemo) {
      EXPECT_EQ(Command.Port, "COM7");
    }
    if (C.Kind == wcError) {
      EXPECT_EQ(Command.Error, "--demo needs a PORT and a FILE");
    }
    // What comes before an early end is noted as it was found.
    EXPECT_EQ(Command.Notes, C.Notes);
  }
}

TEST_F(AppTest, ImageFromTheCommandLineIsFileOpensChoice) {
  CreateForm();
  const std::string Earlier = MakeFile("earlier.bin", 10);
  struct {
    const char* Name;
    bool Exists;
    const char* State; // nullptr: whatever File Open shows for it
  } const Cases[] = {{"fw.bin", true, "Open File"},
                     {"fw.hex", true, "Error Open File. (.bin)"},
                     {"missing.bin", false, nullptr}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Path = C.Exists
                                 ? MakeFile(C.Name, 10)
                                 : (std::filesystem::path(Earlier).parent_path() / C.Name).string();
    // What File Open does with the same answer, from the same start, is the reference.
    ChooseFile(Earlier);
    ChooseFile(Path);
    const QString Expected = Form->LabelDownloadState->Caption();
    const QColor ExpectedColor = Form->LabelDownloadState->FontColor();
    const std::string ExpectedPath = BinFilePath;
    if (C.State) {
      EXPECT_EQ(Expected.toStdString(), C.State);
    }
    ChooseFile(Earlier);
    OpenImageAsChosen(*Form, Path);
    EXPECT_EQ(Form->LabelDownloadState->Caption(), Expected);
    EXPECT_EQ(Form->LabelDownloadState->FontColor(), ExpectedColor);
    EXPECT_EQ(BinFilePath, ExpectedPath);
    // The dialog is the user's again afterwards.
    EXPECT_FALSE(Form->OpenDialogBinFile->Chooser);
  }
}

// A drag of Urls over the window, then a drop; true when the window accepted both.
bool DragAndDrop(QWidget& Window, const QList<QUrl>& Urls) {
  QMimeData Data;
  Data.setUrls(Urls);
  const QPoint At(Window.width() / 2, Window.height() / 2);
  QDragEnterEvent Enter(At, Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&Window, &Enter);
  if (!Enter.isAccepted())
    return false;
  QDropEvent Drop(QPointF(At), Qt::CopyAction, &Data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&Window, &Drop);
  return Drop.isAccepted();
}

TEST_F(AppTest, DroppedImageIsFileOpensChoice) {
  CreateForm();
  AcceptDroppedImages(*Form);
  EXPECT_TRUE(Form->acceptDrops());
  const std::string Bin = MakeFile("dropped.bin", 10);
  const std::string Hex = MakeFile("dropped.hex", 10);

  // Not a file: refused, nothing changes.
  EXPECT_FALSE(DragAndDrop(*Form, {QUrl("https://example.invalid/fw.bin")}));
  EXPECT_EQ(Form->LabelDownloadState->Caption(), "Wait");

  EXPECT_TRUE(DragAndDrop(*Form, {QUrl::fromLocalFile(QString::fromStdString(Hex))}));
  EXPECT_EQ(Form->LabelDownloadState->Caption(), "Error Open File. (.bin)");
  EXPECT_TRUE(BinFilePath.empty());

  // Several files: the first local one.
  EXPECT_TRUE(DragAndDrop(*Form, {QUrl("https://example.invalid/x.bin"),
                                  QUrl::fromLocalFile(QString::fromStdString(Bin)),
                                  QUrl::fromLocalFile(QString::fromStdString(Hex))}));
  EXPECT_EQ(Form->LabelDownloadState->Caption(), "Open File");
  EXPECT_EQ(BinFilePath, Bin);
  EXPECT_EQ(Form->LabelFileName->Caption(), "dropped.bin");
  EXPECT_TRUE(Form->ButtonConnect->isEnabled());
  EXPECT_TRUE(Errors.empty());
}

TEST_F(AppTest, NoImageIsTakenWhileFileOpenIsDisabled) {
  ReadyToDownload();
  const std::string Earlier = BinFilePath;
  // Connected: File Open is disabled, and so are the other ways in.
  ASSERT_FALSE(Form->ButtonBinOpen->isEnabled());
  AcceptDroppedImages(*Form);
  const std::string Other = MakeFile("other.bin", 10);
  EXPECT_FALSE(DragAndDrop(*Form, {QUrl::fromLocalFile(QString::fromStdString(Other))}));
  OpenImageAsChosen(*Form, Other);
  EXPECT_EQ(BinFilePath, Earlier);
}

} // namespace
