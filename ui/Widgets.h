#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <functional>

class QIcon;

namespace k58 {

// An edit that takes typed and pasted characters through a key filter, shows letters in upper
// case, and limits what is typed to a number of characters. A text set by the program (from a
// settings file) is kept whole, whatever its length.
class FilteredEdit : public QLineEdit {
  Q_OBJECT
 public:
  using KeyFilter = std::function<bool(QChar)>;
  FilteredEdit(KeyFilter filter, int max_typed, QWidget* parent);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void InsertTyped(const QString& text);
  void PasteFiltered();

  KeyFilter filter_;
  int max_typed_;
};

// A ruler above a text field: a tick every character width, long every 8 pixels.
class Ruler : public QWidget {
  Q_OBJECT
 public:
  explicit Ruler(QWidget* parent) : QWidget(parent) {}

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A status bar of two panels: panel 0 of 515 pixels, left-aligned, and panel 1, at least 50
// pixels, centred; no size grip.
class PanelStatusBar : public QWidget {
  Q_OBJECT
 public:
  explicit PanelStatusBar(QWidget* parent);
  void SetPanelText(int panel, const QString& text);
  [[nodiscard]] QString PanelText(int panel) const;
  [[nodiscard]] QRect PanelRect(int panel) const;

 private:
  QLabel* panels_[2];
};

// The arrow glyphs of the PI conversion buttons: blue when enabled, grey when disabled.
[[nodiscard]] QIcon ArrowIcon(bool points_right);

}  // namespace k58
