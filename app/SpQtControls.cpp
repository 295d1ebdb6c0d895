#include "SpQtControls.h"

#include <QPainter>
#include <QPalette>
#include <QStyleOptionComboBox>
#include <QStylePainter>

// ---- TSpPanel ----

TSpPanel::TSpPanel(QWidget* Parent, TComponent* AOwner, bool Bevelled)
    : QFrame(Parent), TComponent(AOwner), FBevelled(Bevelled) {
  setFrameShape(QFrame::NoFrame);
}

void TSpPanel::SetColor(const QColor& Value) {
  QPalette P = palette();
  P.setColor(QPalette::Window, Value);
  setPalette(P);
  setAutoFillBackground(true);
}

QRect TSpPanel::AlignRect() const {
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

// ---- TSpLabel ----

TSpLabel::TSpLabel(QWidget* Parent, TComponent* AOwner, const QString& Caption)
    : QLabel(Caption, Parent), TComponent(AOwner) {
  setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  setTextFormat(Qt::PlainText);
  setWordWrap(false);
  FFontColor = palette().color(QPalette::WindowText);
}

void TSpLabel::SetCaption(const QString& Value) {
  setText(Value);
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
  setAutoDefault(false);
}

// ---- TSpComboBox ----

TSpComboBox::TSpComboBox(QWidget* Parent, TComponent* AOwner)
    : QComboBox(Parent), TComponent(AOwner) {
  setEditable(false);
  QObject::connect(this, &QComboBox::currentIndexChanged, this,
                   [this] { setToolTip(currentText()); });
}

void TSpComboBox::paintEvent(QPaintEvent*) {
  QStylePainter P(this);
  QStyleOptionComboBox Option;
  initStyleOption(&Option);
  P.drawComplexControl(QStyle::CC_ComboBox, Option);
  const QRect Field =
      style()->subControlRect(QStyle::CC_ComboBox, &Option, QStyle::SC_ComboBoxEditField, this);
  Option.currentText = fontMetrics().elidedText(Option.currentText, Qt::ElideRight, Field.width());
  P.drawControl(QStyle::CE_ComboBoxLabel, Option);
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
  P.drawEllipse(
      QRectF((width() - 1 - D) / 2.0 + 0.5, (height() - 1 - D) / 2.0 + 0.5, D - 1, D - 1));
}

// ---- TSpImage ----

TSpImage::TSpImage(QWidget* Parent, TComponent* AOwner, const QPixmap& Picture)
    : QLabel(Parent), TComponent(AOwner) {
  setAlignment(Qt::AlignCenter);
  setPixmap(Picture);
}
