// The window's controls: thin Qt widgets that are also components, so each can be
// the Sender of the handlers it drives and carries a Tag like every component.
#pragma once

#include "SpClasses.h"

#include <QColor>
#include <QComboBox>
#include <QFontMetrics>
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

// What a label without automatic sizing does with a caption wider than itself.
// The toolkit clips it (tfClip). tfFileNameEllipsis puts an ellipsis in the
// middle and keeps the start and the extension whole ("firmware_r5…v3.bin");
// tfCondense draws the whole caption narrower, so that none of it is lost.
enum TSpTextFit { tfClip, tfFileNameEllipsis, tfCondense };

// The text of Text that fits in Width pixels: Text itself when it fits, else
// its first KeepHead and last KeepTail characters whole around an ellipsis in
// the middle of the rest (Qt's middle ellipsis of all of it when even those do
// not fit).
QString SpElideMiddle(const QFontMetrics& Metrics, const QString& Text, int Width, int KeepHead,
                      int KeepTail);

// A label without automatic sizing; its text is centred vertically.
class TSpLabel : public QLabel, public TComponent {
  Q_OBJECT
public:
  TSpLabel(QWidget* Parent, TComponent* AOwner, const QString& Caption);
  TSpTextFit TextFit() const { return FTextFit; }
  void SetTextFit(TSpTextFit Value);
  // The text as the label draws it, and its width in pixels once drawn (less
  // than the caption's own width where the label condenses it).
  QString ShownText() const;
  qreal ShownTextWidth() const;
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

protected:
  void paintEvent(QPaintEvent* Event) override;

private:
  // How much narrower than the caption's own width the label draws it: 1 when
  // it fits.
  qreal Condensation() const;
  QColor FFontColor;
  TSpTextFit FTextFit = tfClip;
};

// A button that Enter presses as well as Space, as Windows' buttons do.
class TSpButton : public QPushButton, public TComponent {
public:
  TSpButton(QWidget* Parent, TComponent* AOwner, const QString& Caption);

protected:
  void keyPressEvent(QKeyEvent* Event) override;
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

  // The text the closed list shows: where the entry does not fit, its first
  // field (the COMn name) whole and an ellipsis in the middle of the rest
  // ("COM3 (tt…B0)" in the narrow chooser). The full text is the tooltip.
  QString ShownText() const;
  // The open list is as wide as its widest entry, and never narrower than the
  // box or KMinimumListWidth: short names ("COM1") keep the list the window
  // always had.
  void showPopup() override;
  static constexpr int KMinimumListWidth = 160;

protected:
  void paintEvent(QPaintEvent* Event) override;

private:
  QRect TextField() const;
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
