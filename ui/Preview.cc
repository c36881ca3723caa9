/*
 * Draws a radio's display for a set of station settings and plays its PS frames in turn.
 * ShowSettings is the way in: it builds preview_, from which the indicators, the RadioText, the
 * list of differences and the current frame are then filled, or clears the display when the
 * settings are refused. The timer and the step buttons move frame_ and redraw through ShowFrame,
 * while playing_ holds whether the frames should advance by themselves. Each byte is decoded
 * twice, as a radio shows it and as the fields do, so that characters that differ can be marked.
 */
#include "ui/Preview.h"

#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QStyle>
#include <QVBoxLayout>

#include "rds/error.h"
#include "rds/pi_text.h"
#include "ui/Storage.h"
#include "ui/WindowSize.h"

namespace k58 {
namespace {

constexpr int kRtColumns = 32;          // the RadioText in two lines, as wide displays show it
constexpr int kMaxDifferenceLines = 6;  // beyond this the list says how many more
constexpr int kDisplayWidth = 400;      // about a car radio's display, beside the main window

// A display's glass, its lit and unlit segments, and the colour of characters that radios show
// otherwise than the fields.
constexpr char kDisplayStyle[] =
    "QFrame#RadioDisplay { background: #0e1418; border: 2px solid #39434a; border-radius: 8px; }"
    "QFrame#RadioDisplay QLabel { color: #8fe3ff; background: transparent; }"
    "QFrame#RadioDisplay QLabel[lit=\"false\"] { color: #24414d; }";
constexpr char kMarkedColour[] = "#ffb347";

// A fixed-pitch font gives the characters equal widths, so a text keeps its columns whatever
// letters it holds.
QFont DisplayFont(int pixels, bool bold) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setStyleHint(QFont::TypeWriter);
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

QLabel* DisplayLabel(QWidget* parent, int pixels, bool bold = false) {
  auto* label = new QLabel(parent);
  label->setFont(DisplayFont(pixels, bold));
  return label;
}

// Qt does not apply a style sheet's property selectors again when a dynamic property changes.
// Unpolishing and polishing the label makes it match [lit="false"] anew; without that the old
// colour would stay.
void SetLit(QLabel* label, bool lit) {
  label->setProperty("lit", lit);
  label->style()->unpolish(label);
  label->style()->polish(label);
}

// Lit or unlit said in words and shown in the letters' shape as well as by their colour: an
// indicator that is not lit is struck through.
void ShowIndicatorState(QLabel* indicator, const char* name, bool lit) {
  indicator->setAccessibleName(QString::fromLatin1(name) +
                               (lit ? QStringLiteral(", lit") : QStringLiteral(", not lit")));
  QFont font = indicator->font();
  font.setStrikeOut(!lit);
  indicator->setFont(font);
}

void ShowTpTa(QLabel* tp, QLabel* ta, bool tp_lit, bool ta_lit) {
  SetLit(tp, tp_lit);
  SetLit(ta, ta_lit);
  ShowIndicatorState(tp, "TP, Traffic programme", tp_lit);
  ShowIndicatorState(ta, "TA, Traffic announcement", ta_lit);
}

QString FromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), text.size()); }

// Goes through UCS-4 because a QChar holds only 16 bits; the length of 1 is needed since c is not
// followed by a terminating zero.
QString Character(char32_t c) { return QString::fromUcs4(&c, 1); }

// TA, DI and the AFs travel in the PS groups only: without a frame they are not on air.
QString AfText(const std::optional<std::vector<double>>& af_mhz) {
  // No value and an empty list are different cases: the first has no AF on air, the second has no
  // frequency to name. Frequencies get one decimal, so 89.5 and 101 read "AF 89.5 101.0".
  if (!af_mhz) return QStringLiteral("AF not sent");
  if (af_mhz->empty()) return QStringLiteral("AF none");
  QStringList frequencies;
  for (double mhz : *af_mhz) frequencies << QString::number(mhz, 'f', 1);
  return QStringLiteral("AF ") + frequencies.join(QLatin1Char(' '));
}

}  // namespace

TPreviewForm::TPreviewForm(QWidget* owner) : QWidget(owner, Qt::Tool) {
  setWindowTitle(QStringLiteral("On-air preview"));
  // Must come before the connections, as it makes the timer and the buttons they use.
  CreateControls();
  connect(FrameTimer, &QTimer::timeout, this, [this] {
    // Wraps round after the last frame: with 3 frames, 2 is followed by 0. The test keeps the
    // remainder from dividing by zero.
    if (FrameCount() > 0) frame_ = (frame_ + 1) % FrameCount();
    ShowFrame();
  });
  connect(PrevBtn, &QToolButton::clicked, this, &TPreviewForm::PrevBtnClick);
  connect(NextBtn, &QToolButton::clicked, this, &TPreviewForm::NextBtnClick);
  connect(PlayBtn, &QToolButton::clicked, this, &TPreviewForm::PlayBtnClick);
}

void TPreviewForm::CreateControls() {
  auto* display = new QFrame(this);
  display->setObjectName(QStringLiteral("RadioDisplay"));
  display->setMinimumWidth(kDisplayWidth);
  display->setStyleSheet(QString::fromLatin1(kDisplayStyle));
  PiLabel = DisplayLabel(display, 13, true);
  PtyLabel = DisplayLabel(display, 13, true);
  PtyLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  PsDisplay = DisplayLabel(display, 36, true);
  PsDisplay->setAlignment(Qt::AlignCenter);
  // DisplayHtml writes entities such as &nbsp; even where it writes no tag, so the format is set
  // here and not left to Qt's guess from the content.
  PsDisplay->setTextFormat(Qt::RichText);
  RtDisplay = DisplayLabel(display, 13);
  RtDisplay->setAlignment(Qt::AlignCenter);
  RtDisplay->setTextFormat(Qt::RichText);
  TpLabel = DisplayLabel(display, 11, true);
  TpLabel->setText(QStringLiteral("TP"));
  TaLabel = DisplayLabel(display, 11, true);
  TaLabel->setText(QStringLiteral("TA"));
  StereoLabel = DisplayLabel(display, 11, true);
  ShowTpTa(TpLabel, TaLabel, false, false);
  AfLabel = DisplayLabel(display, 11);
  AfLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

  auto* top = new QHBoxLayout;
  top->addWidget(PiLabel);
  top->addStretch();
  top->addWidget(PtyLabel);
  auto* indicators = new QHBoxLayout;
  for (QLabel* l : {TpLabel, TaLabel, StereoLabel}) indicators->addWidget(l);
  indicators->addStretch();
  indicators->addWidget(AfLabel);
  auto* glass = new QVBoxLayout(display);
  glass->setContentsMargins(14, 8, 14, 8);
  glass->addLayout(top);
  glass->addWidget(PsDisplay);
  glass->addWidget(RtDisplay);
  glass->addLayout(indicators);

  auto button = [this](QStyle::StandardPixmap icon, const char* name) {
    auto* b = new QToolButton(this);
    b->setIcon(style()->standardIcon(icon));
    b->setToolTip(QString::fromLatin1(name));
    b->setAccessibleName(QString::fromLatin1(name));
    return b;
  };
  PrevBtn = button(QStyle::SP_MediaSkipBackward, "Previous frame");
  PlayBtn = button(QStyle::SP_MediaPause, "Pause");
  NextBtn = button(QStyle::SP_MediaSkipForward, "Next frame");
  FrameLabel = new QLabel(this);
  PaceLabel = new QLabel(this);
  PaceLabel->setWordWrap(true);
  Differences = new QLabel(this);
  Differences->setWordWrap(true);
  Differences->setTextInteractionFlags(Qt::TextSelectableByMouse);
  FrameTimer = new QTimer(this);

  auto* steps = new QHBoxLayout;
  for (QToolButton* b : {PrevBtn, PlayBtn, NextBtn}) steps->addWidget(b);
  steps->addWidget(FrameLabel);
  steps->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(display);
  layout->addLayout(steps);
  layout->addWidget(PaceLabel);
  layout->addWidget(Differences);
  FixWindowSizeToLayout(this);
}

// Zero both without a preview and for a preview that has no PS frames; callers test it before they
// index or take a remainder.
int TPreviewForm::FrameCount() const {
  return preview_ ? static_cast<int>(preview_->view.ps_frames.size()) : 0;
}

// Stores the charset first, since DisplayHtml compares against it. When the preview cannot be
// made, the old one is dropped, so that no frame of earlier settings can be shown or read through
// PsText and RtText.
void TPreviewForm::ShowSettings(const StationSettings& settings, Charset charset) {
  charset_ = charset;
  try {
    preview_ = MakeOnAirPreview(settings, charset);
  } catch (const std::exception& error) {
    preview_.reset();
    ShowError(DescribeError(error));
    return;
  }
  // Keeps the place in the sequence while settings change, if it still exists: frame_ 1 stays with
  // 3 new frames, but 4 goes back to 0. This has to precede ShowFrame, which indexes with it.
  if (frame_ >= FrameCount()) frame_ = 0;
  ShowIndicators();
  ShowDifferences();
  ShowFrame();
  const double seconds = ApproximateFrameMs(preview_->view.speed_code) / 1000.0;
  PaceLabel->setText(
      QStringLiteral("About %1 s a frame. Approximate: the encoder sets the real pace.")
          .arg(seconds, 0, 'f', 1));
  FrameTimer->setInterval(ApproximateFrameMs(preview_->view.speed_code));
  // Applies the present choice to the new frame count: the timer runs if there is now more than
  // one frame and stops otherwise.
  SetPlaying(playing_);
}

// Expects preview_ to be reset already. It leaves playing_ alone, so playback resumes with the
// next settings that can be shown.
void TPreviewForm::ShowError(const std::string& message) {
  frame_ = 0;
  FrameTimer->stop();
  // Blank characters, not an empty text, keep the height of the PS line; they are non-breaking
  // because rich text collapses ordinary spaces.
  PsDisplay->setText(QString(8, QChar::Nbsp));
  RtDisplay->clear();
  for (QLabel* l : {PiLabel, PtyLabel, StereoLabel, AfLabel}) l->clear();
  ShowTpTa(TpLabel, TaLabel, false, false);
  FrameLabel->clear();
  PaceLabel->clear();
  Differences->setText(QStringLiteral("Nothing would be sent: ") + FromSystemText(message));
}

void TPreviewForm::ShowIndicators() {
  const ReceiverView& view = preview_->view;
  const QString pi = QStringLiteral("PI ") + QString::fromStdString(PiToText(view.pi));
  PiLabel->setText(preview_->call_letters.empty()
                       ? pi
                       : FromUtf8(preview_->call_letters) + QStringLiteral("  ") + pi);
  PtyLabel->setText(FromUtf8(preview_->pty_name));
  ShowTpTa(TpLabel, TaLabel, view.tp, view.ta.value_or(false));
  // Only the lowest bit of DI chooses the item: 0 and 2 give item 0, 1 and 3 give item 1. Without
  // a DI on air the label is empty.
  StereoLabel->setText(view.di ? QString::fromLatin1(kDiItems[*view.di & 1].data()) : QString());
  AfLabel->setText(AfText(view.af_mhz));
  RtDisplay->setText(DisplayHtml(view.radiotext, kRtColumns));
}

void TPreviewForm::ShowDifferences() {
  const auto& differences = preview_->differences;
  if (differences.empty()) {
    Differences->setText(QStringLiteral("Radios show every character as the fields do."));
    return;
  }
  QStringList lines = {QStringLiteral("Radios show otherwise (marked):")};
  for (std::size_t i = 0; i < differences.size() && i < kMaxDifferenceLines; ++i) {
    lines << FromUtf8(DescribeDifference(differences[i]));
  }
  // With 8 differences, six are listed and the last line says "and 2 more"; with exactly six there
  // is no such line.
  if (differences.size() > kMaxDifferenceLines) {
    lines << QStringLiteral("and %1 more").arg(differences.size() - kMaxDifferenceLines);
  }
  Differences->setText(lines.join(QLatin1Char('\n')));
}

void TPreviewForm::ShowFrame() {
  if (!preview_) return;
  const int count = FrameCount();
  PsDisplay->setText(count > 0 ? DisplayHtml(preview_->view.ps_frames[frame_], kPsFrameLength)
                               : QString(8, QChar::Nbsp));
  FrameLabel->setText(count > 0 ? QStringLiteral("Frame %1/%2").arg(frame_ + 1).arg(count)
                                : QStringLiteral("No PS frames"));
  // A single frame leaves nothing to step to or to play.
  for (QToolButton* b : {PrevBtn, NextBtn, PlayBtn}) b->setEnabled(count > 1);
}

// Builds the HTML for one display text, starting a new line after every `columns` bytes: 64 bytes
// at 32 columns get one break, before byte 32.
QString TPreviewForm::DisplayHtml(const std::string& bytes, int columns) const {
  QString html;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0 && i % columns == 0) html += QStringLiteral("<br>");
    // A char may be signed, so a byte such as 0xE1 would otherwise become negative instead of 225.
    const auto byte = static_cast<std::uint8_t>(bytes[i]);
    const char32_t shown = RadioCharacterOrSpace(byte);
    const char32_t typed = CharacterOf(charset_, byte);
    // Rich text would merge runs of spaces and read "<" or "&" as markup.
    const QString glyph =
        shown == U' ' ? QStringLiteral("&nbsp;") : Character(shown).toHtmlEscaped();
    if (typed == shown) {
      html += glyph;
      continue;
    }
    // The underline marks the character without relying on colour, and makes it visible even where
    // the radio shows a space.
    html += QStringLiteral("<span style=\"color:%1; text-decoration:underline\">%2</span>")
                .arg(QString::fromLatin1(kMarkedColour), glyph);
  }
  return html;
}

QString TPreviewForm::PsText() const {
  if (!preview_ || FrameCount() == 0) return {};
  return FromUtf8(RadioUtf8(preview_->view.ps_frames[frame_]));
}

QString TPreviewForm::RtText() const {
  return preview_ ? FromUtf8(RadioUtf8(preview_->view.radiotext)) : QString();
}

void TPreviewForm::keyPressEvent(QKeyEvent* event) {
  // A plain QWidget does not close on Escape by itself as a dialog does.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

// No frames advance while the window is hidden. playing_ is kept, so the next ShowSettings can
// start the timer again.
void TPreviewForm::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  FrameTimer->stop();
}

void TPreviewForm::SetPlaying(bool playing) {
  playing_ = playing;
  if (playing_ && FrameCount() > 1) {
    // Calling start() on a running timer would begin its interval again and hold the current frame
    // longer.
    if (!FrameTimer->isActive()) FrameTimer->start();
  } else {
    FrameTimer->stop();
  }
  // The button shows what a click would do, not the present state, and follows playing_ even when
  // too few frames keep the timer stopped.
  PlayBtn->setIcon(style()->standardIcon(playing_ ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
  const QString name = playing_ ? QStringLiteral("Pause") : QStringLiteral("Play");
  PlayBtn->setToolTip(name);
  PlayBtn->setAccessibleName(name);
}

void TPreviewForm::StepFrame(int step) {
  if (FrameCount() == 0) return;
  // Stepping by hand ends playback, or the timer would soon move on from the chosen frame.
  SetPlaying(false);
  // Adding the count keeps the sum from going negative: from frame 0 of 3, a step of -1 gives (0 +
  // 3 - 1) % 3 = 2, the last frame.
  frame_ = (frame_ + FrameCount() + step) % FrameCount();
  ShowFrame();
}

void TPreviewForm::PrevBtnClick() { StepFrame(-1); }

void TPreviewForm::NextBtnClick() { StepFrame(1); }

void TPreviewForm::PlayBtnClick() { SetPlaying(!playing_); }

}  // namespace k58
