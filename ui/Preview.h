#pragma once

#include <QLabel>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <optional>
#include <string>

#include "link/on_air.h"
#include "rds/charset.h"
#include "rds/station_settings.h"

namespace k58 {

// The on-air preview: a small window, drawn like a car radio's display, that shows what
// listeners' radios show for the main window's settings. It decodes the image a send would
// write, so it shows the very bytes on air through the receiver table, and marks the characters
// that radios show otherwise than the fields do. The PS steps through its frames at about the
// pace the encoder will take; the buttons step frame by frame.
class TPreviewForm : public QWidget {
  Q_OBJECT
 public:
  explicit TPreviewForm(QWidget* owner);

  // Shows the settings, the fields' bytes seen through `charset`. A frame shown before stays
  // shown when there still is one of its number.
  void ShowSettings(const StationSettings& settings, Charset charset);

  // Handlers of the buttons. Stepping stops the automatic stepping; Play starts it again.
  void PrevBtnClick();
  void NextBtnClick();
  void PlayBtnClick();

  [[nodiscard]] int Frame() const { return frame_; }  // from 0
  [[nodiscard]] int FrameCount() const;
  [[nodiscard]] bool Playing() const { return FrameTimer->isActive(); }
  // The display as plain text: the current frame's 8 characters, the RadioText's 64.
  [[nodiscard]] QString PsText() const;
  [[nodiscard]] QString RtText() const;

  QLabel* PsDisplay;
  QLabel* RtDisplay;
  QLabel* PiLabel;
  QLabel* PtyLabel;
  QLabel* TpLabel;
  QLabel* TaLabel;
  QLabel* StereoLabel;
  QLabel* AfLabel;
  QLabel* FrameLabel;
  QLabel* PaceLabel;
  QLabel* Differences;
  QToolButton* PrevBtn;
  QToolButton* PlayBtn;
  QToolButton* NextBtn;
  QTimer* FrameTimer;

 protected:
  // Hidden, the preview does not step; it starts again with the next settings it is shown.
  void hideEvent(QHideEvent* event) override;
  // Escape closes the preview, as it closes a dialog.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void CreateControls();
  void ShowFrame();
  void ShowIndicators();
  void ShowDifferences();
  void ShowError(const std::string& message);
  void SetPlaying(bool playing);
  void StepFrame(int step);
  // Bytes as the display shows them: each through the receiver table, the ones that radios
  // show otherwise than the fields marked, `columns` characters a line.
  [[nodiscard]] QString DisplayHtml(const std::string& bytes, int columns) const;

  std::optional<OnAirPreview> preview_;  // none while the settings cannot be sent
  Charset charset_ = kDefaultCharset;
  int frame_ = 0;
  bool playing_ = true;  // what the user last chose; a single frame needs no stepping
};

}  // namespace k58
