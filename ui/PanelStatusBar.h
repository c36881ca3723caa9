#pragma once

#include <QLabel>
#include <QWidget>

#include "ui/Accessibility.h"

namespace k58 {

// A status bar of two panels: panel 0 of 515 pixels, left-aligned, and panel 1, at least 50
// pixels, centred; no size grip. Screen readers find it as the window's status bar, and hear
// each new text of a panel as it comes, wherever the keyboard focus is.
class PanelStatusBar : public QWidget {
  Q_OBJECT
 public:
  enum class Speech { kAnnounceChange, kQuiet };
  // `width`: the bar's, which panel 1 fills beyond panel 0.
  PanelStatusBar(QWidget* parent, int width);
  // Shows `text` in `panel`; a text that differs from the one shown is announced unless
  // `speech` is kQuiet.
  void SetPanelText(int panel, const QString& text, Speech speech = Speech::kAnnounceChange);
  [[nodiscard]] QString PanelText(int panel) const;
  void SetPanelToolTip(int panel, const QString& text);
  [[nodiscard]] QString PanelToolTip(int panel) const;
  [[nodiscard]] QRect PanelRect(int panel) const;
  // Has screen readers say `message` now.
  void Announce(const QString& message);
  [[nodiscard]] Announcer* PanelAnnouncer() const { return announcer_; }

 private:
  QLabel* panels_[2];
  Announcer* announcer_;
};

}  // namespace k58
