#include "ui/PanelStatusBar.h"

namespace k58 {

PanelStatusBar::PanelStatusBar(QWidget* parent, int width) : QWidget(parent) {
  ActAsStatusBar(this);
  // As in the platform's status bars, the last panel reaches to the right edge.
  constexpr int kPanel0Width = 515;
  constexpr int kGap = 2;
  const int widths[2] = {kPanel0Width, width - kPanel0Width - kGap};
  const Qt::Alignment alignments[2] = {Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignCenter};
  int left = 0;
  for (int i = 0; i < 2; ++i) {
    panels_[i] = new QLabel(this);
    panels_[i]->setAccessibleDescription(i == 0 ? QStringLiteral("Status")
                                                : QStringLiteral("Encoder"));
    panels_[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panels_[i]->setAlignment(alignments[i]);
    panels_[i]->setGeometry(left, 0, widths[i], 19);
    left += widths[i] + kGap;
  }
  announcer_ = new Announcer(this);
}

// A label reports each new text to screen readers itself (a name change, as long as the label
// has no accessible name of its own), so the panels keep only a description; but screen readers
// speak a name change only of what has the focus, hence the announcement.
void PanelStatusBar::SetPanelText(int panel, const QString& text, Speech speech) {
  const bool changed = panels_[panel]->text() != text;
  panels_[panel]->setText(text);
  if (changed && speech == Speech::kAnnounceChange) Announce(text);
}

void PanelStatusBar::Announce(const QString& message) { announcer_->Announce(message); }

QString PanelStatusBar::PanelText(int panel) const { return panels_[panel]->text(); }

void PanelStatusBar::SetPanelToolTip(int panel, const QString& text) {
  panels_[panel]->setToolTip(text);
}

QString PanelStatusBar::PanelToolTip(int panel) const { return panels_[panel]->toolTip(); }

QRect PanelStatusBar::PanelRect(int panel) const { return panels_[panel]->geometry(); }

}  // namespace k58
