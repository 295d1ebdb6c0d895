/*
 * Tries the candidate families in order against the font database, so LoadWindowFonts must run
 * before the first query to have an effect.
 */
#include "SpAppFont.h"

#include <QFontDatabase>
#include <QStringList>

bool HasFontFamily(const QString& Family) {
  return QFontDatabase::families().contains(Family, Qt::CaseInsensitive);
}

QString WindowFontFamily() {
  for (const char* Family : {"Tahoma", "Verdana", "DejaVu Sans", "Liberation Sans", "Arial"}) {
    if (HasFontFamily(Family))
      return Family;
  }
  return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}
