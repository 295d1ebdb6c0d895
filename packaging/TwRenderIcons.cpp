// Writes the window's icon as PNG files for the desktop entry, at build time:
//   twr52-render-icons DIR SIZE...  ->  DIR/SIZExSIZE/apps/twr52update.png
// The icon is drawn by the same code as the window's, so the two cannot differ.
#include "SpArtwork.h"

#include <QDir>
#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "Usage: twr52-render-icons DIR SIZE...\n");
    return 2;
  }
  // A build machine has no display; drawing needs none.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication Application(argc, argv);
  const QString Root = QString::fromLocal8Bit(argv[1]);
  for (int i = 2; i < argc; ++i) {
    const int Size = std::atoi(argv[i]);
    if (Size < 16 || Size > 1024) {
      std::fprintf(stderr, "twr52-render-icons: %s is not a size from 16 to 1024\n", argv[i]);
      return 2;
    }
    const QString Folder = QString("%1/%2x%2/apps").arg(Root).arg(Size);
    const QString File = Folder + "/twr52update.png";
    if (!QDir().mkpath(Folder) || !ApplicationIconPixmap(Size).save(File, "PNG")) {
      std::fprintf(stderr, "twr52-render-icons: cannot write %s\n", qPrintable(File));
      return 1;
    }
  }
  return 0;
}
