// Writes the window's icon as PNG files for the desktop entry, at build time,
// or as one Windows icon file with every size for the programs' resources:
//   twr52-render-icons DIR SIZE...        ->  DIR/SIZExSIZE/apps/twr52update.png
//   twr52-render-icons --ico FILE SIZE... ->  FILE
// The icon is drawn by the same code as the window's, so the two cannot differ.
#include "SpArtwork.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void AppendLittleEndian(QByteArray& Out, quint32 Value, int Bytes) {
  for (int i = 0; i < Bytes; ++i)
    Out.append(static_cast<char>((Value >> (8 * i)) & 0xff));
}

// An .ico file whose images are PNG streams (read by Windows Vista and later,
// and by windres, which copies them into the program as they are).
bool WriteIconFile(const QString& File, const std::vector<int>& Sizes) {
  std::vector<QByteArray> Images;
  for (int Size : Sizes) {
    QByteArray Png;
    QBuffer Buffer(&Png);
    Buffer.open(QIODevice::WriteOnly);
    if (!ApplicationIconPixmap(Size).save(&Buffer, "PNG"))
      return false;
    Images.push_back(Png);
  }
  QByteArray Out;
  AppendLittleEndian(Out, 0, 2); // reserved
  AppendLittleEndian(Out, 1, 2); // an icon, not a cursor
  AppendLittleEndian(Out, static_cast<quint32>(Sizes.size()), 2);
  quint32 Offset = 6 + 16 * static_cast<quint32>(Sizes.size());
  for (size_t i = 0; i < Sizes.size(); ++i) {
    const int Side = Sizes[i] >= 256 ? 0 : Sizes[i]; // 0 stands for 256
    AppendLittleEndian(Out, static_cast<quint32>(Side), 1);
    AppendLittleEndian(Out, static_cast<quint32>(Side), 1);
    AppendLittleEndian(Out, 0, 1);  // no palette
    AppendLittleEndian(Out, 0, 1);  // reserved
    AppendLittleEndian(Out, 1, 2);  // colour planes
    AppendLittleEndian(Out, 32, 2); // bits per pixel
    AppendLittleEndian(Out, static_cast<quint32>(Images[i].size()), 4);
    AppendLittleEndian(Out, Offset, 4);
    Offset += static_cast<quint32>(Images[i].size());
  }
  for (const QByteArray& Image : Images)
    Out.append(Image);
  QFile F(File);
  return F.open(QIODevice::WriteOnly) && F.write(Out) == Out.size() && F.flush();
}

} // namespace

int main(int argc, char** argv) {
  const bool Ico = argc > 1 && std::string(argv[1]) == "--ico";
  const int First = Ico ? 3 : 2;
  if (argc <= First) {
    std::fprintf(stderr, "Usage: twr52-render-icons DIR SIZE...\n"
                         "  or:  twr52-render-icons --ico FILE SIZE...\n");
    return 2;
  }
  // A build machine has no display; drawing needs none.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication Application(argc, argv);
  const QString Root = QString::fromLocal8Bit(argv[First - 1]);
  std::vector<int> Sizes;
  for (int i = First; i < argc; ++i) {
    const int Size = std::atoi(argv[i]);
    // An .ico holds sides of up to 256.
    if (Size < 16 || Size > (Ico ? 256 : 1024)) {
      std::fprintf(stderr, "twr52-render-icons: %s is not a size from 16 to %d\n", argv[i],
                   Ico ? 256 : 1024);
      return 2;
    }
    Sizes.push_back(Size);
  }
  if (Ico) {
    if (!WriteIconFile(Root, Sizes)) {
      std::fprintf(stderr, "twr52-render-icons: cannot write %s\n", qPrintable(Root));
      return 1;
    }
    return 0;
  }
  for (int Size : Sizes) {
    const QString Folder = QString("%1/%2x%2/apps").arg(Root).arg(Size);
    const QString File = Folder + "/twr52update.png";
    if (!QDir().mkpath(Folder) || !ApplicationIconPixmap(Size).save(File, "PNG")) {
      std::fprintf(stderr, "twr52-render-icons: cannot write %s\n", qPrintable(File));
      return 1;
    }
  }
  return 0;
}
