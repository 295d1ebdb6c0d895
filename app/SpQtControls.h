// The window's controls: thin Qt widgets that are also components, so each can be
// the Sender of the handlers it drives and carries a Tag like every component.
#pragma once

#include "SpClasses.h"

#include <QColor>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

// The toolkit's named colours the window uses.
namespace SpColors {
inline QColor White() {
  return QColor(255, 255, 255);
}
inline QColor Black() {
  return QColor(0, 0, 0);
}
inline QColor Red() {
  return QColor(255, 0, 0);
}
inline QColor Lime() {
  return QColor(0, 255, 0);
}
inline QColor Blue() {
  return QColor(0, 0, 255);
}
inline QColor Navy() {
  return QColor(0, 0, 128);
}
inline QColor Silver() {
  return QColor(192, 192, 192);
}
inline QColor Gray() {
  return QColor(128, 128, 128);
}
inline QColor Cream() {
  return QColor(255, 251, 240);
}
} // namespace SpColors

// What a close handler may do with the window.
enum TCloseAction { caNone, caHide, caFree, caMinimize };

// A panel: a raised inner and a lowered outer bevel, one pixel each, or none.
class TSpPanel : public QFrame, public TComponent {
public:
  TSpPanel(QWidget* Parent, TComponent* AOwner, bool Bevelled = true);
  void SetColor(const QColor& Value);
  // The area aligned children fill: inside the bevels.
  QRect AlignRect() const;

protected:
  void paintEvent(QPaintEvent* Event) override;

private:
  bool FBevelled;
};

// A label without automatic sizing; its text is centred vertically.
class TSpLabel : public QLabel, public TComponent {
  Q_OBJECT
public:
  TSpLabel(QWidget* Parent, TComponent* AOwner, const QString& Caption);
  QString Caption() const { return text(); }
  void SetCaption(const QString& Value);
  QColor FontColor() const { return FFontColor; }
  void SetFontColor(const QColor& Value);
  // Opaque labels paint their background in Color; transparent ones let the
  // panel show through.
  void SetTransparent(bool Value);
  void SetColor(const QColor& Value);

signals:
  // Every caption or colour change, so observers see each state the label takes.
  void Changed(const QString& Caption, const QColor& FontColor);

private:
  QColor FFontColor;
};

class TSpButton : public QPushButton, public TComponent {
public:
  TSpButton(QWidget* Parent, TComponent* AOwner, const QString& Caption);
};

// A drop-down list of texts; its text is the selected entry, empty when none is.
class TSpComboBox : public QComboBox, public TComponent {
public:
  TSpComboBox(QWidget* Parent, TComponent* AOwner);
  int ItemCount() const { return count(); }
  TStringList Items() const;
  // Replaces the entries; no entry is selected afterwards.
  void SetItems(const TStringList& Value);
  int ItemIndex() const { return currentIndex(); }
  void SetItemIndex(int Value) { setCurrentIndex(Value); }
  std::string Text() const;

protected:
  // The closed list shows its text cut with an ellipsis where it does not fit
  // ("COM3 (ttyUSB0)" in the narrow chooser); the full text is the tooltip.
  void paintEvent(QPaintEvent* Event) override;
};

// A progress bar with 32-bit Min, Max and Position. Position is kept within the
// range; an empty range shows an empty bar, not Qt's busy indicator.
class TSpProgressBar : public QProgressBar, public TComponent {
public:
  TSpProgressBar(QWidget* Parent, TComponent* AOwner);
  int Min() const { return FMin; }
  int Max() const { return FMax; }
  int Position() const { return FPosition; }
  void SetMin(int Value);
  void SetMax(int Value);
  void SetPosition(int Value);

private:
  void Apply();
  int FMin = 0;
  int FMax = 100;
  int FPosition = 0;
};

// A circle with a fill colour and a black outline: the status lamps.
class TSpShape : public QWidget, public TComponent {
  Q_OBJECT
public:
  TSpShape(QWidget* Parent, TComponent* AOwner);
  QColor BrushColor() const { return FBrushColor; }
  void SetBrushColor(const QColor& Value);

signals:
  void BrushColorChanged(const QColor& Value);

protected:
  void paintEvent(QPaintEvent* Event) override;

private:
  QColor FBrushColor = SpColors::White();
};

// A picture, centred in its box.
class TSpImage : public QLabel, public TComponent {
public:
  TSpImage(QWidget* Parent, TComponent* AOwner, const QPixmap& Picture);
};
