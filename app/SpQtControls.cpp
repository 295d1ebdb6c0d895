/*
 * Adapts Qt's widgets by overriding their painting, key handling and popup sizing, while texts and
 * entries stay in the Qt base classes. Labels and combo boxes shorten long text through
 * SpElideMiddle and paint what their own ShownText returns, so a caller can ask what is on the
 * screen. The progress bar instead keeps its own range and position, and each setter passes them
 * to Qt through Apply.
 */
#include "SpQtControls.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QPainter>
#include <QPalette>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include <algorithm>

// ---- TSpPanel ----

TSpPanel::TSpPanel(QWidget* Parent, TComponent* AOwner, bool Bevelled)
    : QFrame(Parent), TComponent(AOwner), FBevelled(Bevelled) {
  setFrameShape(QFrame::NoFrame);
}

void TSpPanel::SetColor(const QColor& Value) {
  QPalette P = palette();
  P.setColor(QPalette::Window, Value);
  setPalette(P);
  // Without this a child widget leaves its background to the parent, and the colour set above
  // would not show.
  setAutoFillBackground(true);
}

QRect TSpPanel::AlignRect() const {
  // Two bevels of one pixel each take 2 from every side: a 100 x 40 panel leaves 96 x 36 at (2,
  // 2).
  return FBevelled ? rect().adjusted(2, 2, -2, -2) : rect();
}

void TSpPanel::paintEvent(QPaintEvent* Event) {
  QFrame::paintEvent(Event);
  if (!FBevelled)
    return;
  // Outer bevel lowered (shadow top-left), inner bevel raised (light top-left):
  // the panel sits in a shallow groove.
  const QColor Light = palette().color(QPalette::Light);
  const QColor Shadow = palette().color(QPalette::Dark);
  QPainter P(this);
  auto Bevel = [&P](const QRect& R, const QColor& TopLeft, const QColor& BottomRight) {
    P.setPen(TopLeft);
    P.drawLine(R.topLeft(), R.topRight());
    P.drawLine(R.topLeft(), R.bottomLeft());
    P.setPen(BottomRight);
    P.drawLine(R.bottomLeft(), R.bottomRight());
    P.drawLine(R.topRight(), R.bottomRight());
  };
  const QRect Outer = rect();
  Bevel(Outer, Shadow, Light);
  Bevel(Outer.adjusted(1, 1, -1, -1), Light, Shadow);
}

QString SpElideMiddle(const QFontMetrics& Metrics, const QString& Text, int Width, int KeepHead,
                      int KeepTail) {
  if (Metrics.horizontalAdvance(Text) <= Width)
    return Text;
  // The clamps keep head and tail from overlapping: for a text of 5 characters, KeepHead 4 and
  // KeepTail 3 become 4 and 1.
  KeepHead = std::clamp(KeepHead, 0, static_cast<int>(Text.size()));
  KeepTail = std::clamp(KeepTail, 0, static_cast<int>(Text.size()) - KeepHead);
  const QString Head = Text.left(KeepHead);
  const QString Tail = Text.right(KeepTail);
  const QString Middle = Text.mid(KeepHead, Text.size() - KeepHead - KeepTail);
  const int Room = Width - Metrics.horizontalAdvance(Head) - Metrics.horizontalAdvance(Tail);
  const QString Ellipsis(QChar(0x2026));
  // Room is what the head and tail leave for the middle. If it cannot hold even the ellipsis, or
  // nothing lies between head and tail, the whole text is elided below and neither end is sure to
  // survive.
  if (!Middle.isEmpty() && Room >= Metrics.horizontalAdvance(Ellipsis)) {
    const QString Shown = Metrics.elidedText(Middle, Qt::ElideMiddle, Room);
    if (!Shown.isEmpty())
      return Head + Shown + Tail;
  }
  return Metrics.elidedText(Text, Qt::ElideMiddle, Width);
}

// ---- TSpLabel ----

TSpLabel::TSpLabel(QWidget* Parent, TComponent* AOwner, const QString& Caption)
    : QLabel(Caption, Parent), TComponent(AOwner) {
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  // Taken from the palette so that Changed carries the real colour even when SetCaption runs
  // before any SetFontColor.
  FFontColor = palette().color(QPalette::WindowText);
}

void TSpLabel::SetTextFit(TSpTextFit Value) {
  FTextFit = Value;
  update();
}

QString TSpLabel::ShownText() const {
  if (FTextFit != tfFileNameEllipsis)
    return text();
  // The extension of a name: from its last dot, unless the dot starts the name.
  const qsizetype Dot = text().lastIndexOf('.');
  // In "fw.v3.bin" the last dot is at 5 of 9 characters, so the 4 of ".bin" are kept; without a
  // dot the index is -1 and nothing is reserved.
  const int Extension = Dot > 0 ? static_cast<int>(text().size() - Dot) : 0;
  return SpElideMiddle(fontMetrics(), text(), contentsRect().width(), 0, Extension);
}

qreal TSpLabel::Condensation() const {
  const int Natural = fontMetrics().horizontalAdvance(text());
  if (FTextFit != tfCondense || Natural <= contentsRect().width())
    return 1.0;
  return static_cast<qreal>(contentsRect().width()) / Natural;
}

qreal TSpLabel::ShownTextWidth() const {
  return fontMetrics().horizontalAdvance(ShownText()) * Condensation();
}

void TSpLabel::paintEvent(QPaintEvent* Event) {
  if (FTextFit == tfClip) {
    QLabel::paintEvent(Event);
    return;
  }
  QPainter P(this);
  P.setPen(
      palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  const QRect Area = contentsRect();
  const qreal Scale = Condensation();
  if (Scale < 1.0) {
    // Narrower glyphs rather than a smaller font: the text keeps its height
    // and its baseline beside the other labels.
    P.translate(Area.left(), 0);
    // Scaling works about the origin, which was just moved to the left edge, so the text shrinks
    // towards that edge.
    P.scale(Scale, 1.0);
    // The scale shrinks the rectangle too, so its width is divided first. A 200-pixel caption in a
    // 150-pixel label has a scale of 0.75, and 150 / 0.75 gives the 200 units it needs.
    P.drawText(QRectF(0, Area.top(), Area.width() / Scale, Area.height()), alignment(),
               ShownText());
    return;
  }
  P.drawText(Area, alignment(), ShownText());
}

void TSpLabel::SetCaption(const QString& Value) {
  setText(Value);
  // The old text is not compared, so setting the same caption again emits again; a direct setText
  // emits nothing.
  emit Changed(text(), FFontColor);
}

void TSpLabel::SetFontColor(const QColor& Value) {
  FFontColor = Value;
  QPalette P = palette();
  P.setColor(QPalette::WindowText, Value);
  setPalette(P);
  emit Changed(text(), FFontColor);
}

void TSpLabel::SetTransparent(bool Value) {
  setAutoFillBackground(!Value);
}

void TSpLabel::SetColor(const QColor& Value) {
  QPalette P = palette();
  P.setColor(QPalette::Window, Value);
  setPalette(P);
}

// ---- TSpButton ----

TSpButton::TSpButton(QWidget* Parent, TComponent* AOwner, const QString& Caption)
    : QPushButton(Caption, Parent), TComponent(AOwner) {
  // In a dialog, an auto-default button could be pressed by Enter typed in another control; here
  // the button must have the focus.
  setAutoDefault(false);
}

void TSpButton::keyPressEvent(QKeyEvent* Event) {
  const bool Enter = Event->key() == Qt::Key_Return || Event->key() == Qt::Key_Enter;
  // Leaving out auto-repeat keeps a held key from clicking over and over here; whatever this test
  // turns down goes to QPushButton's own handling.
  if (Enter && Event->modifiers() == Qt::NoModifier && !Event->isAutoRepeat()) {
    click();
    return;
  }
  QPushButton::keyPressEvent(Event);
}

// ---- TSpComboBox ----

TSpComboBox::TSpComboBox(QWidget* Parent, TComponent* AOwner)
    : QComboBox(Parent), TComponent(AOwner) {
  setEditable(false);
  // The signal also comes when the selection is cleared, and the empty text then removes the
  // tooltip.
  QObject::connect(this, &QComboBox::currentIndexChanged, this,
                   [this] { setToolTip(currentText()); });
}

QRect TSpComboBox::TextField() const {
  QStyleOptionComboBox Option;
  initStyleOption(&Option);
  return style()->subControlRect(QStyle::CC_ComboBox, &Option, QStyle::SC_ComboBoxEditField, this);
}

QString TSpComboBox::ShownText() const {
  const QString Text = currentText();
  const qsizetype Blank = Text.indexOf(' ');
  // "COM3 (ttyUSB0)" has its first blank at 4, so "COM3" is kept. An entry without a blank counts
  // as one field, which leaves no middle, so SpElideMiddle falls back to eliding all of it.
  const int FirstField = Blank < 0 ? static_cast<int>(Text.size()) : static_cast<int>(Blank);
  return SpElideMiddle(fontMetrics(), Text, TextField().width(), FirstField, 0);
}

void TSpComboBox::paintEvent(QPaintEvent*) {
  QStylePainter P(this);
  QStyleOptionComboBox Option;
  initStyleOption(&Option);
  P.drawComplexControl(QStyle::CC_ComboBox, Option);
  // Only this local option gets the shortened text; currentText() and the entry itself stay whole.
  Option.currentText = ShownText();
  P.drawControl(QStyle::CE_ComboBoxLabel, Option);
}

void TSpComboBox::showPopup() {
  // The entries' own width with the item margins, plus the list's frame and,
  // when it scrolls, its scroll bar.
  QAbstractItemView* List = view();
  int Wanted = List->sizeHintForColumn(0) + 2 * List->frameWidth();
  if (count() > maxVisibleItems())
    Wanted += List->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, List);
  List->setMinimumWidth(std::max({width(), KMinimumListWidth, Wanted}));
  QComboBox::showPopup();
}

TStringList TSpComboBox::Items() const {
  TStringList L;
  for (int i = 0; i < count(); ++i)
    L.Add(itemText(i).toStdString());
  return L;
}

void TSpComboBox::SetItems(const TStringList& Value) {
  clear();
  for (const std::string& S : Value.Items())
    addItem(QString::fromStdString(S));
  // Qt selects the first entry of a filled list by itself; the toolkit's lists
  // have no selection after their entries were replaced.
  setCurrentIndex(-1);
}

std::string TSpComboBox::Text() const {
  return currentText().toStdString();
}

// ---- TSpProgressBar ----

TSpProgressBar::TSpProgressBar(QWidget* Parent, TComponent* AOwner)
    : QProgressBar(Parent), TComponent(AOwner) {
  setTextVisible(false);
  Apply();
}

void TSpProgressBar::SetMin(int Value) {
  FMin = Value;
  // Moving one end past the other drags the other along. From 0..100, SetMin(200) gives 200..200
  // with the position at 200, and SetMax(300) then opens it to 200..300.
  if (FMax < FMin)
    FMax = FMin;
  Apply();
}

void TSpProgressBar::SetMax(int Value) {
  FMax = Value;
  if (FMin > FMax)
    FMin = FMax;
  Apply();
}

void TSpProgressBar::SetPosition(int Value) {
  FPosition = Value;
  Apply();
}

void TSpProgressBar::Apply() {
  // The position is clamped before Qt sees it, because QProgressBar ignores a value outside its
  // range. The clamped value replaces the old one, so widening the range later does not bring it
  // back.
  if (FPosition < FMin)
    FPosition = FMin;
  if (FPosition > FMax)
    FPosition = FMax;
  if (FMin == FMax) {
    // Qt shows a busy indicator for an empty range; keep the bar still and empty.
    setRange(0, 1);
    setValue(0);
    return;
  }
  setRange(FMin, FMax);
  setValue(FPosition);
}

// ---- TSpShape ----

TSpShape::TSpShape(QWidget* Parent, TComponent* AOwner) : QWidget(Parent), TComponent(AOwner) {}

void TSpShape::SetBrushColor(const QColor& Value) {
  FBrushColor = Value;
  update();
  emit BrushColorChanged(Value);
}

void TSpShape::paintEvent(QPaintEvent*) {
  QPainter P(this);
  P.setRenderHint(QPainter::Antialiasing, true);
  P.setPen(QPen(Qt::black, 1));
  P.setBrush(FBrushColor);
  const int D = std::min(width(), height()) - 1;
  // The half-pixel offset puts the 1-pixel outline on whole pixels. In a 17 x 17 widget D is 16,
  // and the circle runs from 0.5 to 15.5, so the outline is not cut off.
  P.drawEllipse(
      QRectF((width() - 1 - D) / 2.0 + 0.5, (height() - 1 - D) / 2.0 + 0.5, D - 1, D - 1));
}

// ---- TSpImage ----

TSpImage::TSpImage(QWidget* Parent, TComponent* AOwner, const QPixmap& Picture)
    : QLabel(Parent), TComponent(AOwner) {
  setAlignment(Qt::AlignCenter);
  setPixmap(Picture);
}
