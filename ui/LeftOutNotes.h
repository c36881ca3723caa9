#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include "ui/FieldText.h"
#include "ui/FilteredEdit.h"
#include "ui/PanelStatusBar.h"

namespace k58 {

// Gathers what the text fields leave out of a burst of input (typing, pastes, drops that follow
// each other without a pause) into one note in status panel 0 that names every character left
// out. The note grows as the burst goes on and is announced once, when the burst ends; a new
// burst starts a new note. Clear takes the note away and shows what the panel showed before.
class LeftOutNotes : public QObject {
  Q_OBJECT
 public:
  static constexpr int kBurstPauseMs = 1500;  // a pause this long ends a burst

  LeftOutNotes(PanelStatusBar* status_bar, QObject* parent);

  // Connects a field's reports of what it left out.
  void Watch(FilteredEdit* field);
  // The field left characters out of `input` (`cut` for want of room).
  void Add(const QString& input, int cut, int max_length);
  // The field took all of `input`. Within a burst it is context: typed key by key, the space
  // before a lone "а" is what makes it a letter that passes for a Latin "a".
  void AddTaken(const QString& input);
  // Ends the burst at once: its note stays shown and is announced.
  void EndBurst();
  // Takes a note that is still shown away (the character set changed, so it no longer holds).
  void Clear();

 private:
  [[nodiscard]] bool NoteShown() const;
  void ShowNote();

  PanelStatusBar* status_bar_;
  QTimer pause_;
  LeftOutTally tally_;  // what the burst's input left out
  int cut_ = 0;
  int max_length_ = 0;
  QString note_;         // the note last shown
  QString before_note_;  // what panel 0 showed before it
  bool in_burst_ = false;
};

}  // namespace k58
