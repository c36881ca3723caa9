#include "ui/LeftOutNotes.h"

#include "ui/FieldText.h"

namespace k58 {

LeftOutNotes::LeftOutNotes(PanelStatusBar* status_bar, QObject* parent)
    : QObject(parent), status_bar_(status_bar) {
  pause_.setSingleShot(true);
  pause_.setInterval(kBurstPauseMs);
  connect(&pause_, &QTimer::timeout, this, &LeftOutNotes::EndBurst);
}

void LeftOutNotes::Watch(FilteredEdit* field) {
  connect(field, &FilteredEdit::LeftOut, this, &LeftOutNotes::Add);
  connect(field, &FilteredEdit::TookWhole, this, &LeftOutNotes::AddTaken);
}

bool LeftOutNotes::NoteShown() const {
  return !note_.isEmpty() && status_bar_->PanelText(0) == note_;
}

void LeftOutNotes::Add(const QString& input, int cut, int max_length) {
  // Anything else shown in the panel meanwhile (an upload) ends the burst as well.
  if (!in_burst_ || !NoteShown()) {
    if (!NoteShown()) before_note_ = status_bar_->PanelText(0);
    tally_ = LeftOutTally(FieldCharset());
    cut_ = 0;
    in_burst_ = true;
  }
  tally_.Add(input);
  cut_ += cut;
  max_length_ = max_length;
  ShowNote();
}

void LeftOutNotes::AddTaken(const QString& input) {
  if (!in_burst_ || !NoteShown()) return;
  tally_.Add(input);
  ShowNote();
}

void LeftOutNotes::ShowNote() {
  note_ = tally_.Note(cut_, max_length_);
  status_bar_->SetPanelText(0, note_, PanelStatusBar::Speech::kQuiet);
  pause_.start();
}

void LeftOutNotes::EndBurst() {
  pause_.stop();
  if (!in_burst_) return;
  in_burst_ = false;
  if (NoteShown()) status_bar_->Announce(note_);
}

void LeftOutNotes::Clear() {
  pause_.stop();
  in_burst_ = false;
  if (NoteShown()) status_bar_->SetPanelText(0, before_note_, PanelStatusBar::Speech::kQuiet);
  note_.clear();
}

}  // namespace k58
