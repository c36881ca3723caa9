/*
 * Drives the encoder's main window end to end, together with its preview, its About box and the
 * small text helpers behind them, and checks what a user, a file, the device or a screen reader
 * would see. Form() hands out the window and builds a fresh one after form_.reset(), so whatever
 * must hold at start-up is arranged before its first call. Dialogs, questions and error boxes go
 * to shell, which answers from queued lists and records what was asked, while sim plays the device
 * at the other end of the link. Settings remembered through QSettings and the chosen character set
 * outlive a window, and several tests rely on that by closing one and building another.
 */
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <deque>
#include <functional>
#include <map>

#include "link/memory_decoder.h"
#include "link/simulated_encoder.h"
#include "store/settings_file.h"
#include "ui/About.h"
#include "ui/FieldText.h"
#include "ui/Main.h"
#include "ui/PresenceView.h"
#include "ui/Storage.h"
#include "ui/main_form_fixture.h"
#include "ui/ruler_measure.h"

namespace k58 {
namespace {

// Pins the window as it stands before any input, geometry included. The other tests lean on these
// values, such as "Ready" in panel 0 and index 0 in the lists, so a changed default tends to show
// up in several places at once.
TEST_F(MainFormTest, DefaultsAfterStart) {
  TMainForm& f = Form();
  EXPECT_EQ(f.windowTitle(), "RDS/RBDS Encoder - Model K58 Tarquell Inc.");
  EXPECT_EQ(f.PI1->text(), "FFFF");
  EXPECT_EQ(f.PI2->text(), "####");
  EXPECT_TRUE(f.DPS->text().isEmpty());
  EXPECT_TRUE(f.Text->text().isEmpty());
  for (QComboBox* list : {f.PTY, f.MS, f.TA, f.DPSS, f.TP, f.DI, f.Parse}) {
    EXPECT_EQ(list->currentIndex(), 0);
  }
  // Item 0 is "NO AF" and 204 frequencies follow it, which makes 205 items and 204 the highest
  // valid index. The open test uses that last index with AF7=204.
  for (QComboBox* af : f.AF) {
    EXPECT_EQ(af->count(), 205);
    EXPECT_EQ(af->currentIndex(), 0);
    EXPECT_EQ(af->itemText(0), "NO AF");
  }
  EXPECT_EQ(f.PTY->itemText(2), "CURRENT AFFAIRS");
  EXPECT_EQ(f.DPSS->count(), 9);
  EXPECT_EQ(f.ModeBtn->text(), "RDS");
  EXPECT_FALSE(f.PI2->isEnabled());
  EXPECT_FALSE(f.PI1ToPI2->isEnabled());
  EXPECT_EQ(f.StatusBar1->PanelText(0), "Ready");
  EXPECT_EQ(f.StatusBar1->PanelText(1), "K58 present");
  // The progress bar is a child of the status bar and covers exactly the rectangle of panel 0. It
  // therefore has to stay hidden while idle, or it would lie over the text of that panel.
  EXPECT_EQ(f.ProgressBar1->parentWidget(), f.StatusBar1);
  EXPECT_EQ(f.ProgressBar1->geometry(), f.StatusBar1->PanelRect(0));
  EXPECT_EQ(f.SendToRDSBtn->text(), "&Send to K58");
  EXPECT_TRUE(f.SendToRDSBtn->isEnabled());
  EXPECT_FALSE(f.ProgressBar1->isVisible());
  EXPECT_TRUE(f.CurrentFile().isEmpty());
  EXPECT_EQ(f.centralWidget()->size(), QSize(663, 263));
  EXPECT_EQ(f.PI1->geometry(), QRect(43, 21, 47, 21));
  EXPECT_EQ(f.SendToRDSBtn->geometry(), QRect(514, 164, 141, 65));
  EXPECT_EQ(f.minimumSize(), f.maximumSize());  // not resizable
}

// The encoder is taken away before the first call to Form(), because the window looks for it while
// starting. Panel 0 still says "Ready"; the absence shows in panel 1 and on the disabled button.
TEST_F(MainFormTest, AbsentEncoderAtStart) {
  sim.SetPresent(false);
  TMainForm& f = Form();
  EXPECT_EQ(f.StatusBar1->PanelText(0), "Ready");
  EXPECT_EQ(f.StatusBar1->PanelText(1), "K58 absent");
  EXPECT_EQ(f.SendToRDSBtn->text(), "K58 not found");
  EXPECT_FALSE(f.SendToRDSBtn->isEnabled());
}

// Each state of the encoder in the status panel, with what to do about it in its tooltip; the
// send button only changes with a poll that connected anew.
TEST(PresenceView, EachStateToldApart) {
  // The captions are coarser than the panel texts: absent, no permission and no such port share
  // "K58 not found", while a port in use gets a caption of its own. The panel and the tooltip
  // carry the difference that the button does not.
  const struct {
    Presence presence;
    const char* panel1;
    const char* caption;
    const char* tooltip_word;
  } cases[] = {
      {Presence::kPresent, "K58 present", "&Send to K58", ""},
      {Presence::kAbsent, "K58 absent", "K58 not found", "attached"},
      {Presence::kInUse, "K58 in use", "K58 in use", "Another program"},
      {Presence::kNoPermission, "K58 no permission", "K58 not found", "confk58 group"},
      {Presence::kNoSuchPort, "K58 no such port", "K58 not found", "--port"},
  };
  for (const auto& c : cases) {
    const PresenceView view = ViewOf({c.presence, true});
    EXPECT_EQ(view.panel1, c.panel1);
    EXPECT_NE(view.tooltip.find(c.tooltip_word), std::string::npos) << view.tooltip;
    // send_button is optional, so it is asserted before it is dereferenced in the next check.
    // Among these states the button is enabled for kPresent alone.
    ASSERT_TRUE(view.send_button) << c.panel1;
    EXPECT_EQ(*view.send_button, (SendButtonState{c.caption, c.presence == Presence::kPresent}));
    // With the second member false the view carries no button state at all, which tells the window
    // to leave the button as it is.
    EXPECT_FALSE(ViewOf({c.presence, false}).send_button) << c.panel1;
    // The driver's hint ends the tooltip while nothing is reached, and only then.
    const std::string with_hint = ViewOf({c.presence, false}, "install the driver").tooltip;
    // Of the five states only kAbsent gets the hint, on a line of its own at the end. A port that
    // is in use, forbidden or missing needs another remedy, so its tooltip must not end with
    // driver advice.
    EXPECT_EQ(with_hint.ends_with("\ninstall the driver"), c.presence == Presence::kAbsent)
        << with_hint;
  }
}

// Types into the two filtered fields one key at a time. The PI field takes hexadecimal digits and
// the call-letters field takes the letters A to Z; both turn lower case into upper case and stop
// at four characters, so "12345" ends as "1234".
TEST_F(MainFormTest, KeyFilters) {
  struct Case {
    bool call_letters_field;
    const char* typed;
    const char* shown;
  };
  const Case cases[] = {
      {false, "g", ""},       {false, "-", ""},        {false, " ", ""},
      {false, "ab", "AB"},    {false, "0fA9", "0FA9"}, {false, "12345", "1234"},
      {false, "x1y2", "12"},  {true, "1", ""},         {true, "kgtv", "KGTV"},
      {true, "k-g t", "KGT"}, {true, "wxyzq", "WXYZ"}, {true, "\xe9", ""},
  };
  TMainForm& f = Form();
  f.ModeBtnClick();  // RBDS enables the call-letters field
  for (const Case& c : cases) {
    FilteredEdit* edit = c.call_letters_field ? f.PI2 : f.PI1;
    edit->clear();
    for (QChar ch : QString::fromLatin1(c.typed)) {  // QTest types ASCII only
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
      QApplication::sendEvent(edit, &press);
    }
    EXPECT_EQ(edit->text(), QString::fromLatin1(c.shown)) << c.typed;
  }
  // Backspace is no hexadecimal digit either, yet the filter has to let it through as an editing
  // key: "ab" is shown as "AB", and one Backspace leaves "A".
  f.PI1->clear();
  QTest::keyClicks(f.PI1, "ab");
  QTest::keyClick(f.PI1, Qt::Key_Backspace);
  EXPECT_EQ(f.PI1->text(), "A");
}

// Filtering has to come before the limit of four characters. From "x1y2-z3c45" the filter keeps 1,
// 2, 3, c, 4 and 5, and the first four of those give "123C". Cutting the raw text to four first
// would leave "x1y2", and so only "12".
TEST_F(MainFormTest, PastingFollowsTheKeyFilter) {
  TMainForm& f = Form();
  f.PI1->clear();
  QApplication::clipboard()->setText("x1y2-z3c45");
  QTest::keyClick(f.PI1, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(f.PI1->text(), "123C");
}

// Pastes through the field's own context menu, as a right click does.
void PasteFromContextMenu(QLineEdit* field) {
  bool pasted = false;
  // Queued before the event is sent, because the timer has to fire while the menu is open inside
  // sendEvent. That is also what keeps the captured reference to pasted valid: the local still
  // exists when the lambda runs, and the check below reads it afterwards.
  QTimer::singleShot(0, field, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    for (QAction* action : menu->actions()) {
      // Compared by its beginning, since Qt may put the shortcut behind the caption after a tab.
      if (action->text().startsWith("&Paste")) {
        action->trigger();
        pasted = true;
      }
    }
    // Closing the menu lets the call that opened it return, so the field is free again for the
    // next step of the test.
    menu->close();
  });
  QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), field->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(field, &event);
  EXPECT_TRUE(pasted) << "no Paste in the context menu";
}

// Commits text as an input method (compose key, on-screen keyboard) does.
void CommitFromInputMethod(QLineEdit* field, const QString& text) {
  // The text arrives whole in one event and no key press is involved, so a filter that sat only in
  // the key handler would miss it.
  QInputMethodEvent event;
  event.setCommitString(text);
  QApplication::sendEvent(field, &event);
}

// Types one character as a key press that carries it.
void TypeCharacter(QWidget* field, QChar c) {
  // The key code is 0 and the character travels in the event's text alone. This is how characters
  // beyond ASCII reach the field, for which QTest::keyClick has no key.
  QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
  QApplication::sendEvent(field, &press);
}

// Runs the two key filters again over the routes that bypass key presses, the context menu and an
// input method. The results have to match typing: "k-9g t\xe9v" loses the hyphen, the digit, the
// space and the accented letter and becomes "KGTV".
TEST_F(MainFormTest, EveryInputRouteFollowsTheKeyFilters) {
  TMainForm& f = Form();
  f.ModeBtnClick();  // RBDS enables the call-letters field
  struct Case {
    bool call_letters_field;
    bool context_menu;  // else an input-method commit
    const char* input;
    const char* shown;
  };
  const Case cases[] = {
      {false, true, "x1y2-z3c45", "123C"},
      {false, true, "abcdef", "ABCD"},
      {false, false, "g-a b", "AB"},
      {false, false, "0fA9e", "0FA9"},
      {true, true, "k-9g t\xe9v", "KGTV"},
      {true, false, "wxyzq", "WXYZ"},
      {true, false, "12", ""},
  };
  for (const Case& c : cases) {
    FilteredEdit* field = c.call_letters_field ? f.PI2 : f.PI1;
    field->clear();
    if (c.context_menu) {
      QApplication::clipboard()->setText(QString::fromLatin1(c.input));
      PasteFromContextMenu(field);
    } else {
      CommitFromInputMethod(field, QString::fromLatin1(c.input));
    }
    EXPECT_EQ(field->text(), QString::fromLatin1(c.shown)) << c.input;
  }
  EXPECT_EQ(f.StatusBar1->PanelText(0), "Ready");  // the key filters discard without a note
}

// Ends each note about characters missing from the current set, where another set could help. The
// note about text beyond the field's length does not carry it, as a different set would gain no
// room.
const std::string kPointer = " (other sets: View > Character set)";

// The message fields differ from the code fields: they first replace typographic characters by
// plain ones, then leave out what the set still lacks, and say so in panel 0. A replacement alone
// is not worth a note, which is why the pasted title with curly quotes, a dash and an ellipsis
// leaves "Ready" standing.
TEST_F(MainFormTest, TextFieldsKeepWhatTheyCanAndNameWhatTheyLeaveOut) {
  TMainForm& f = Form();
  QApplication::clipboard()->setText(
      QString::fromUtf8("Don\u2019t Stop Me Now \u2013 \u201CLive\u201D\u2026"));
  PasteFromContextMenu(f.Text);
  EXPECT_EQ(f.Text->text(), "Don't Stop Me Now - \"Live\"...");
  EXPECT_EQ(f.StatusBar1->PanelText(0), "Ready");  // nothing left out

  f.Text->clear();
  QTest::keyClick(f.Text, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(f.Text->text(), "Don't Stop Me Now - \"Live\"...");

  f.DPS->clear();
  // Here the no-break space turns into a plain space and the curly apostrophe into a straight one,
  // while é is in Latin-1 and stays. Only the euro sign is left out, so only it is named.
  for (const QChar c : QString::fromUtf8("5\u20AC\u00A0caf\u00E9\u2019")) TypeCharacter(f.DPS, c);
  EXPECT_EQ(f.DPS->text(), QString::fromUtf8("5 caf\u00E9'"));
  EXPECT_EQ(f.StatusBar1->PanelText(0),
            QString::fromUtf8("Left out, not in Latin-1: \u20AC" + kPointer));
  // Ends the burst by hand, so that the next input starts a new note. Without this the note would
  // go on collecting, and the euro sign would be named along with the check mark below.
  f.LeftOut->EndBurst();

  f.DPS->clear();
  CommitFromInputMethod(f.DPS, QString::fromUtf8("\u2713 ok \u2014 \u00BD"));
  EXPECT_EQ(f.DPS->text(), QString::fromUtf8(" ok - \u00BD"));
  EXPECT_EQ(f.StatusBar1->PanelText(0),
            QString::fromUtf8("Left out, not in Latin-1: \u2713" + kPointer));
  f.LeftOut->EndBurst();

  // The field holds 60 characters, so 4 of the 6 pasted ones fit. They go in at the cursor and
  // push the rest along: 2 + 4 + 58 = 64. The text already there is kept, and the 2 pasted
  // characters without room are counted in the note.
  f.DPS->setText(QString(60, 'x'));
  f.DPS->setCursorPosition(2);
  QApplication::clipboard()->setText("abcdef");
  PasteFromContextMenu(f.DPS);
  EXPECT_EQ(f.DPS->text(), "xxabcd" + QString(58, 'x'));
  EXPECT_EQ(f.StatusBar1->PanelText(0), "Left out, 2 characters beyond the field's 64");
  EXPECT_EQ(f.CurrentSettings().DPS, "xxabcd" + std::string(58, 'x'));
}

TEST_F(MainFormTest, AFullTextFieldShowsEveryCharacterUnderItsTick) {
  TMainForm& f = Form();
  ExpectEveryCharacterUnderItsTick(f.DPS, f.PB1);
  ExpectEveryCharacterUnderItsTick(f.Text, f.PB2);
}

// Checks the open lists themselves, not just their settings, since the height of the popup is what
// the user sees.
TEST_F(MainFormTest, ListsOpenAsScrollingListsOfThirteenPixelItems) {
  TMainForm& f = Form();
  // Pairs each list with the number of rows it may show before it scrolls.
  std::vector<std::pair<QComboBox*, int>> lists = {
      {f.PTY, 8}, {f.DI, 8}, {f.MS, 8}, {f.TP, 8}, {f.TA, 8}, {f.DPSS, 10}, {f.Parse, 10}};
  for (QComboBox* af : f.AF) lists.emplace_back(af, 8);
  for (const auto& [list, visible] : lists) {
    EXPECT_EQ(list->maxVisibleItems(), visible) << list->accessibleName().toStdString();
    // Where a style returns nonzero here, Qt opens a list that cannot be edited as a menu-like
    // popup and ignores maxVisibleItems, so the row limits above would have no effect.
    EXPECT_EQ(list->style()->styleHint(QStyle::SH_ComboBox_Popup, nullptr, list), 0);
    list->showPopup();
    QAbstractItemView* view = list->view();
    EXPECT_EQ(view->visualRect(list->model()->index(0, 0)).height(), 13);
    // A list with fewer items than its limit opens only as high as its items. DPSS has 9 items and
    // a limit of 10, so 9 rows are expected and the view has to be at least 117 and less than 130
    // pixels high.
    const int shown = std::min(visible, list->count());
    EXPECT_GE(view->viewport()->height(), shown * 13);
    EXPECT_LT(view->viewport()->height(), (shown + 1) * 13) << list->accessibleName().toStdString();
    list->hidePopup();
  }
}

// Covers what sighted users and screen readers need from the labels: a common left edge, a buddy
// control for each label looked up here, and a distinct spoken name for every control in the list.
TEST_F(MainFormTest, LabelsStandInLineAndNameTheirControls) {
  TMainForm& f = Form();
  std::map<QString, QLabel*> labels;
  for (QLabel* label : f.centralWidget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
    labels[label->text()] = label;
  }
  for (const char* column : {"AF7", "DPSS", "PARSE", "PTY"}) EXPECT_EQ(labels[column]->x(), 338);
  EXPECT_EQ(labels["PI"]->buddy(), f.PI1);
  EXPECT_EQ(labels["Call"]->buddy(), f.PI2);
  EXPECT_EQ(labels["AF7"]->buddy(), f.AF[6]);
  EXPECT_EQ(labels["TEXT"]->buddy(), f.Text);

  std::vector<QWidget*> controls = {
      f.PI1,   f.PI2, f.ModeBtn, f.PTY,  f.DI,           f.MS,       f.DPSS,     f.TP,
      f.Parse, f.TA,  f.DPS,     f.Text, f.SendToRDSBtn, f.PI1ToPI2, f.PI2ToPI1, f.ProgressBar1};
  controls.insert(controls.end(), f.AF.begin(), f.AF.end());
  QSet<QString> names;  // as a screen reader says them: by the label where there is one
  // The name is taken from the label when one is related to the control, and from the control
  // itself otherwise. The set collapses duplicates, so its size equals the number of controls only
  // if no two of them are announced alike.
  for (QWidget* control : controls) {
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(control);
    ASSERT_NE(read, nullptr);
    const auto labels = read->relations(QAccessible::Label);
    const QString name = labels.isEmpty() ? read->text(QAccessible::Name)
                                          : labels.first().first->text(QAccessible::Name);
    EXPECT_FALSE(read->text(QAccessible::Description).isEmpty()) << name.toStdString();
    names.insert(name);
  }
  EXPECT_EQ(names.size(), static_cast<qsizetype>(controls.size()))
      << QStringList(names.begin(), names.end()).join("|").toStdString();  // each its own
  EXPECT_FALSE(names.contains(""));
  EXPECT_TRUE(names.contains("RDS"));  // the mode button says the mode
  EXPECT_EQ(f.PI1->accessibleName() + ", " + f.PI1->accessibleDescription(),
            "PI code, 4 hexadecimal digits");
  EXPECT_EQ(f.AF[2]->accessibleName(), "AF3, Alternative frequency 3");
}

// What a screen reader reads of the status panels follows their text. (The change events
// themselves need a platform with an accessibility bridge, which the offscreen one is not.)
TEST_F(MainFormTest, StatusPanelsReadAsTheyShow) {
  TMainForm& f = Form();
  sim.SetPresent(false);
  f.Timer1Timer();
  // The two labels are expected in panel order, because the loop pairs label i with PanelText(i)
  // and descriptions[i]. The description tells the panels apart, since the name is simply the text
  // on show.
  const QList<QLabel*> panels = f.StatusBar1->findChildren<QLabel*>();
  ASSERT_EQ(panels.size(), 2);
  const char* descriptions[2] = {"Status", "Encoder"};
  for (int i = 0; i < 2; ++i) {
    QAccessibleInterface* panel = QAccessible::queryAccessibleInterface(panels[i]);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->text(QAccessible::Name), f.StatusBar1->PanelText(i));
    EXPECT_EQ(panel->text(QAccessible::Description), descriptions[i]);
  }
  EXPECT_EQ(f.StatusBar1->PanelText(1), "K58 absent");
}

// Follows the starting folder through four dialogs. The first open and the first save start in the
// default folder, the second save starts where a.trq went, and the last open starts in "other".
// OpenFile shows no dialog, yet it moves the remembered folder too, as does a save; a cancelled
// dialog does not.
TEST_F(MainFormTest, FileDialogsStartWhereTheLastFileWas) {
  // Before any folder is remembered: the user's documents, never the program's folder (where a
  // user may not write) nor the working directory.
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  const QString first = QFileInfo(documents).isDir() ? documents : QDir::homePath();
  TMainForm& f = Form();
  f.miOpenClick();  // cancelled
  shell.save_answers = {dir.filePath("a.trq")};
  f.miSaveAsClick();
  f.miSaveAsClick();  // cancelled
  // The folder has to exist before a file can be written into it.
  QDir(dir.path()).mkdir("other");
  f.OpenFile(WriteFile("other/b.trq", "PI=1\r\n"));
  f.miOpenClick();
  EXPECT_EQ(shell.dialog_folders, (QStringList{first, first, dir.path(), dir.filePath("other")}));
  EXPECT_NE(first, QCoreApplication::applicationDirPath());
  // Closing, destroying and building the window again shows that the folder comes from the stored
  // settings and not from a member that is still alive.
  f.close();
  form_.reset();
  shell.dialog_folders.clear();
  Form().miOpenClick();  // remembered with the mode
  EXPECT_EQ(shell.dialog_folders, QStringList{dir.filePath("other")});
}

TEST_F(MainFormTest, NativeTitlesAreTheCaptionsExactly) {
  // Qt appends an application display name, when one is set, to every title it hands the
  // window manager; the caption that names the file would lose the name.
  EXPECT_EQ(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationName());
  TMainForm& f = Form();
  ASSERT_NE(f.windowHandle(), nullptr);
  EXPECT_EQ(f.windowHandle()->title(), "RDS/RBDS Encoder - Model K58 Tarquell Inc.");
  f.OpenFile(WriteFile("wxyz.trq", "PI=1\r\n"));
  EXPECT_EQ(f.windowHandle()->title(), "RDS/RBDS Encoder - Model K58 Tarquell Inc. - [wxyz.trq]");
  shell.save_answers = {dir.filePath("saved.trq")};
  f.miSaveAsClick();
  EXPECT_EQ(f.windowHandle()->title(), "RDS/RBDS Encoder - Model K58 Tarquell Inc. - [saved.trq]");
  TAboutForm about(shell, &f);
  // A window has a native handle only once it has been created on the platform, and showing it
  // does that; before this call windowHandle() would be null.
  about.show();
  ASSERT_NE(about.windowHandle(), nullptr);
  EXPECT_EQ(about.windowHandle()->title(), "About");
}

// The mode changes the wording of the programme types, not the code. Index 2 reads "CURRENT
// AFFAIRS" in RDS and "INFORMATION" in RBDS, so swapping the items has to put the index back.
TEST_F(MainFormTest, ModeSwitchKeepsThePtyCode) {
  TMainForm& f = Form();
  f.PTY->setCurrentIndex(2);
  f.PI1->setText("21DB");
  f.ModeBtnClick();
  EXPECT_EQ(f.ModeBtn->text(), "RBDS");
  EXPECT_TRUE(f.PI2->isEnabled());
  EXPECT_TRUE(f.PI2ToPI1->isEnabled());
  EXPECT_EQ(f.PTY->currentIndex(), 2);
  EXPECT_EQ(f.PTY->currentText(), "INFORMATION");
  EXPECT_EQ(f.PI1->text(), "21DB");
  EXPECT_EQ(f.PI2->text(), "####");  // nothing converts by itself
  f.ModeBtnClick();
  EXPECT_EQ(f.ModeBtn->text(), "RDS");
  EXPECT_EQ(f.PTY->currentText(), "CURRENT AFFAIRS");
}

// Takes both directions through known pairs. For KGTV the RBDS rule gives 4096 + 6*676 + 19*26 +
// 21 = 8667, which is 21DB in hexadecimal. KEX has three letters and lies outside that rule: its
// code 9950 comes right after 994F, the last of the four-letter range.
TEST_F(MainFormTest, ArrowButtonsConvert) {
  TMainForm& f = Form();
  f.ModeBtnClick();
  f.PI2->setText("KGTV");
  f.PI2ToPI1Click();
  EXPECT_EQ(f.PI1->text(), "21DB");
  f.PI1->setText("9950");
  f.PI1ToPI2Click();
  EXPECT_EQ(f.PI2->text(), "KEX");
  // The field's text gets a "$" in front, the mark for hexadecimal, before it is converted; with
  // an empty field only the mark is left, as the message shows. The conversion fails before PI2 is
  // written, so KEX stays.
  f.PI1->clear();
  f.PI1ToPI2Click();
  EXPECT_EQ(shell.errors, QStringList{"'$' is not a valid integer value."});
  EXPECT_EQ(shell.error_caption, "RDS/RBDS Encoder - Model K58 Tarquell Inc.");
  EXPECT_EQ(f.PI2->text(), "KEX");
}

TEST_F(MainFormTest, TaColourFollowsItsSelection) {
  TMainForm& f = Form();
  const QColor normal = f.TA->palette().color(QPalette::Button);
  ASSERT_NE(normal, QColor(Qt::red));
  // Setting the index from code does not make Qt emit activated, which belongs to a choice by the
  // user, so the test emits it after each change.
  f.TA->setCurrentIndex(1);
  emit f.TA->activated(1);
  EXPECT_EQ(f.TA->palette().color(QPalette::Button), QColor(Qt::red));
  f.TA->setCurrentIndex(0);
  emit f.TA->activated(0);
  EXPECT_EQ(f.TA->palette().color(QPalette::Button), normal);

  // The value 7 has no item in the list, so the index becomes -1, and the colour is still red. Red
  // therefore stands for anything but index 0, not just for "ON", and loading a file has to set
  // the colour without help from activated.
  f.OpenFile(WriteFile("ta7.trq", "PI=1\r\nTA=7\r\n"));
  EXPECT_EQ(f.TA->currentIndex(), -1);
  EXPECT_EQ(f.TA->palette().color(QPalette::Button), QColor(Qt::red));
  f.OpenFile(WriteFile("ta0.trq", "PI=1\r\nTA=0\r\n"));
  EXPECT_EQ(f.TA->palette().color(QPalette::Button), normal);
}

TEST_F(MainFormTest, OpenSetsEveryControlAndTheCaption) {
  TMainForm& f = Form();
  f.Parse->setCurrentIndex(3);
  // The message contains an equals sign and begins with a space. Only the first "=" of a line
  // separates key and value, and the value is not trimmed, so the field receives " NEWS = AT TEN"
  // complete.
  shell.open_answers = {WriteFile("wxyz.trq",
                                  "PI=12345\r\nPTY=12\r\nMS=1\r\nDPSS=8\r\nTP=1\r\nDI=1\r\n"
                                  "DPS= NEWS = AT TEN\r\nAF2=1\r\nAF7=204\r\n")};
  f.miOpenClick();
  EXPECT_TRUE(shell.errors.isEmpty()) << shell.errors.join("|").toStdString();
  EXPECT_EQ(f.windowTitle(), "RDS/RBDS Encoder - Model K58 Tarquell Inc. - [wxyz.trq]");
  EXPECT_EQ(f.CurrentFile(), dir.filePath("wxyz.trq"));
  // A file may bring more than the four digits that can be typed. The call letters match the last
  // four: 0x2345 is 9029, and 9029 - 4096 = 4933 = 7*676 + 7*26 + 19, which gives H, H and T after
  // the K.
  EXPECT_EQ(f.PI1->text(), "12345");  // kept whole
  EXPECT_EQ(f.PI2->text(), "KHHT");   // filled in RDS mode too
  EXPECT_EQ(f.PTY->currentText(), "EASY LISTENING");
  EXPECT_EQ(f.DPS->text(), " NEWS = AT TEN");
  EXPECT_TRUE(f.Text->text().isEmpty());
  EXPECT_EQ(f.AF[1]->currentIndex(), 1);
  EXPECT_EQ(f.AF[6]->currentIndex(), 204);
  EXPECT_EQ(f.Parse->currentIndex(), 3);  // not stored in files

  shell.open_answers = {WriteFile("second.trq", "PI=1\r\n")};
  f.miOpenClick();
  EXPECT_EQ(f.windowTitle(), "RDS/RBDS Encoder - Model K58 Tarquell Inc. - [second.trq]");
  // The queue of answers is used up by now, and an empty queue counts as a cancelled dialog. The
  // caption has to stay with the file opened before.
  f.miOpenClick();  // cancelled
  EXPECT_EQ(f.windowTitle(), "RDS/RBDS Encoder - Model K58 Tarquell Inc. - [second.trq]");
}

// Shows how far a failed load gets. The PI text is put into its field even when it is unusable, so
// the user sees what the message is about, but loading stops there: the call letters, the message
// and the programme type keep their earlier values.
TEST_F(MainFormTest, OpenErrors) {
  TMainForm& f = Form();
  f.DPS->setText("KEEP");
  // Named as k58ctl names it: the file, the key and the value.
  const QString bad = WriteFile("bad.trq", "PI=12G\r\nDPS=NEW\r\nPTY=3\r\n");
  f.OpenFile(bad);
  EXPECT_EQ(shell.errors.last(), QDir::toNativeSeparators(bad) +
                                     ": PI '12G' is not a hexadecimal number; the PI code is 4 "
                                     "hexadecimal digits, such as PI=21DB.");
  EXPECT_EQ(f.PI1->text(), "12G");
  EXPECT_EQ(f.PI2->text(), "####");
  EXPECT_EQ(f.DPS->text(), "KEEP");
  EXPECT_EQ(f.PTY->currentIndex(), 0);

  const QString empty = WriteFile("empty.trq", "");
  f.OpenFile(empty);
  EXPECT_EQ(shell.errors.last(),
            QDir::toNativeSeparators(empty) +
                ": no PI; the PI code is 4 hexadecimal digits, such as PI=21DB.");
  // The "12G" of the previous file is gone, since a file without a PI empties the field instead of
  // leaving an old code that looks like the file's own.
  EXPECT_TRUE(f.PI1->text().isEmpty());

  const QString missing = dir.filePath("missing.trq");
  f.OpenFile(missing);
  EXPECT_EQ(shell.errors.last(), "Cannot open file \"" + QDir::toNativeSeparators(missing) +
                                     "\". No such file or directory.");
  // The caption takes the name even though nothing could be read, while the fields keep what they
  // had.
  EXPECT_EQ(f.windowTitle(), "RDS/RBDS Encoder - Model K58 Tarquell Inc. - [missing.trq]");
  EXPECT_EQ(f.DPS->text(), "KEEP");
}

// Save without a known file behaves as Save As, and once a name is given later saves go there
// silently. The counter save_asks tells the two apart: it goes to 1 with the cancelled dialog, to
// 2 with the answered one, and stays at 2.
TEST_F(MainFormTest, SaveAsThenSaveWritesTheControls) {
  TMainForm& f = Form();
  f.miSaveClick();  // no file yet: acts as Save As, here cancelled
  EXPECT_EQ(shell.save_asks, 1);
  EXPECT_TRUE(f.CurrentFile().isEmpty());

  const QString path = dir.filePath("station.trq");
  shell.save_answers = {path};
  f.miSaveClick();
  EXPECT_EQ(shell.save_asks, 2);
  EXPECT_EQ(f.windowTitle(), "RDS/RBDS Encoder - Model K58 Tarquell Inc. - [station.trq]");
  EXPECT_EQ(ReadFile(path).size(), 97);  // the defaults

  f.Text->setText(QString::fromLatin1("Caf\xe9 = open"));
  // A list with nothing selected is written as -1 and not turned into 0, so a value the window
  // cannot show does not quietly become "OFF" in the file.
  f.TA->setCurrentIndex(-1);
  f.miSaveClick();
  EXPECT_EQ(shell.save_asks, 2);  // no dialog once the file is known
  EXPECT_EQ(ReadFile(path).toStdString(), FormatSettingsFile(f.CurrentSettings()));
  EXPECT_TRUE(ReadFile(path).contains("TA=-1\r\nDPSS=0"));
  EXPECT_TRUE(ReadFile(path).contains("TEXT=Caf\xe9 = open\r\n"));
  EXPECT_TRUE(shell.errors.isEmpty());
}

TEST_F(MainFormTest, SavingIntoAMissingFolderSaysSo) {
  TMainForm& f = Form();
  const QString nowhere = dir.filePath("no/such/dir/x.trq");
  shell.save_answers = {nowhere};
  f.miSaveAsClick();
  // The reason in the system's own words; the file as the system writes its names.
  const QString shown = "Cannot create file \"" + QDir::toNativeSeparators(nowhere) + "\". ";
  ASSERT_EQ(shell.errors.size(), 1);
  EXPECT_TRUE(shell.errors[0].startsWith(shown)) << shell.errors[0].toStdString();
  // The message has to go on after the fixed part with more than a single character. The wording
  // itself comes from the system and differs between platforms, so it is not compared.
  EXPECT_GT(shell.errors[0].size(), shown.size() + 1);
}

// Follows an upload from the click to the encoder's memory. The memory is decoded again as a
// receiver would read it, so the check covers the bytes that arrived and not merely the window's
// claim that verification passed.
TEST_F(MainFormTest, SendAgainstTheSimulatedEncoder) {
  TMainForm& f = Form();
  f.PI1->setText("21DB");
  f.Text->setText("On the air");
  f.SendToRDSBtn->click();
  EXPECT_TRUE(f.StatusBar1->PanelText(0).startsWith("Verification PASSED ,completed in "))
      << f.StatusBar1->PanelText(0).toStdString();
  EXPECT_TRUE(f.StatusBar1->PanelText(0).endsWith(" msec."));
  EXPECT_FALSE(f.ProgressBar1->isVisible());
  EXPECT_EQ(f.ProgressBar1->value(), f.ProgressBar1->maximum());
  EXPECT_TRUE(f.SendToRDSBtn->isEnabled());
  EXPECT_FALSE(sim.dtr());
  const ReceiverView view = DecodeEncoderMemory(sim.memory());
  EXPECT_EQ(view.pi, 0x21DB);
  EXPECT_TRUE(view.radiotext.starts_with("On the air"));
}

// The PI code is converted before the first byte goes out. An error therefore leaves the wire
// empty, the status at "Ready" and the button usable for another try.
TEST_F(MainFormTest, SendWithBadPiShowsTheErrorAndSendsNothing) {
  TMainForm& f = Form();
  f.PI1->clear();
  f.SendToRDSBtnClick();
  EXPECT_EQ(shell.errors, QStringList{"'$' is not a valid integer value."});
  EXPECT_TRUE(sim.wire().empty());
  EXPECT_EQ(f.StatusBar1->PanelText(0), "Ready");
  EXPECT_TRUE(f.SendToRDSBtn->isEnabled());
}

TEST_F(MainFormTest, SecondClickDuringAnUploadStartsNothing) {
  TMainForm& f = Form();
  bool clicked_during_upload = false;
  // The upload processes events while it runs, so this timer fires inside the call below. Reading
  // the progress bar's visibility there proves that the second click really came during the
  // upload; if the upload ended sooner, the flag would stay false and the test would fail instead
  // of passing for nothing.
  QTimer::singleShot(20, &f, [&] {
    clicked_during_upload = f.ProgressBar1->isVisible();
    f.SendToRDSBtnClick();
  });
  f.SendToRDSBtnClick();
  EXPECT_TRUE(clicked_during_upload);
  EXPECT_TRUE(shell.errors.isEmpty());
  // One upload puts 1 + 19 * 15 = 286 bytes on the wire. A second one would add to that count, so
  // the exact size shows that the extra click sent nothing.
  const std::size_t one_upload = 1 + 19 * (1 + 13 + 1);
  EXPECT_EQ(sim.wire().size(), one_upload);
  EXPECT_TRUE(f.StatusBar1->PanelText(0).startsWith("Verification PASSED"));
}

// Exit during an upload is put off, not refused. The upload runs to its verified end, then the
// window closes and stores the mode as usual, which the remembered "1" for RBDS confirms.
TEST_F(MainFormTest, ClosingDuringAnUploadWaitsForItsEnd) {
  TMainForm& f = Form();
  f.ModeBtnClick();
  QTimer::singleShot(20, &f, [&] { f.miExitClick(); });
  f.SendToRDSBtnClick();
  EXPECT_TRUE(f.StatusBar1->PanelText(0).startsWith("Verification PASSED"));
  EXPECT_FALSE(f.isVisible());
  EXPECT_EQ(QSettings(kOrganisation, kApplication).value("RDSMode").toString(), "1");
}

// Calls the timer's slot directly, so no real polling interval has to pass.
TEST_F(MainFormTest, PollFollowsTheEncoderOutAndBackIn) {
  TMainForm& f = Form();
  sim.SetPresent(false);
  f.Timer1Timer();
  EXPECT_EQ(f.StatusBar1->PanelText(1), "K58 absent");
  EXPECT_EQ(f.SendToRDSBtn->text(), "K58 not found");
  EXPECT_FALSE(f.SendToRDSBtn->isEnabled());
  sim.SetPresent(true);
  f.Timer1Timer();
  EXPECT_EQ(f.StatusBar1->PanelText(1), "K58 present");
  EXPECT_EQ(f.SendToRDSBtn->text(), "&Send to K58");
  EXPECT_TRUE(f.SendToRDSBtn->isEnabled());
  // After the encoder has gone and come back exactly one handle is open: the old one was released
  // before or while the new one was opened.
  EXPECT_EQ(sim.open_handle_count(), 1u);
}

// The mode survives the window through QSettings. The stored text is read as a number with "$" for
// hexadecimal, and any value other than zero means RBDS: "2" and "$10" do, "0" does not, and
// "abc", which is no number, falls back to RDS.
TEST_F(MainFormTest, RememberedModeRoundTrip) {
  Form().ModeBtnClick();
  Form().close();
  EXPECT_EQ(QSettings(kOrganisation, kApplication).value("RDSMode").toString(), "1");
  form_.reset();
  TMainForm& again = Form();
  EXPECT_EQ(again.ModeBtn->text(), "RBDS");
  EXPECT_TRUE(again.PI2->isEnabled());
  EXPECT_EQ(again.PTY->itemText(3), "SPORTS");
  EXPECT_EQ(again.PTY->currentIndex(), 0);

  const std::pair<const char*, bool> stored[] = {
      {"2", true}, {"$10", true}, {"0", false}, {"abc", false}, {"", false}};
  for (const auto& [text, rbds] : stored) {
    QSettings(kOrganisation, kApplication).setValue("RDSMode", QString::fromLatin1(text));
    EXPECT_EQ(LoadRememberedMode(), rbds) << text;
  }
}

TEST_F(MainFormTest, AboutBoxOpensTheMakersAddressOnALeftClick) {
  // The shell counts the modal run instead of blocking in it, so the test goes on at once. The
  // dialog examined below is a second one, built directly so that its picture can be clicked.
  Form().miAboutClick();
  EXPECT_EQ(shell.modal_runs, 1);
  TAboutForm about(shell, &Form());
  EXPECT_EQ(about.windowTitle(), "About");
  EXPECT_EQ(about.Image1->geometry(), QRect(15, 5, 210, 61));
  EXPECT_EQ(about.Image1->cursor().shape(), Qt::PointingHandCursor);
  QTest::mouseClick(about.Image1, Qt::RightButton);
  EXPECT_TRUE(shell.opened.empty());
  QTest::mouseClick(about.Image1, Qt::LeftButton);
  ASSERT_EQ(shell.opened.size(), 1u);
  EXPECT_EQ(shell.opened[0], QUrl(MakerWebAddress()));
  EXPECT_TRUE(shell.errors.isEmpty());
  shell.can_open_anything = false;  // no browser
  QTest::mouseClick(about.Image1, Qt::LeftButton);
  EXPECT_EQ(shell.errors, QStringList{"No program here can open " + MakerWebAddress() + "."});
  about.reject();
  EXPECT_EQ(about.result(), QDialog::Accepted);  // Esc closes with OK too
}

// The name, version and copyright stand beside the picture, inside the box; the picture is drawn
// in the screen's own pixels, so that 144 DPI (a ratio of 1.5) shows it sharp, not stretched.
TEST_F(MainFormTest, AboutBoxNamesTheProgramBesideASharpPicture) {
  TAboutForm about(shell, &Form());
  about.show();
  const QStringList lines = about.Credits->text().split('\n');
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(lines[0], "confK58");
  EXPECT_EQ(lines[1], "Version " K58_VERSION);
  EXPECT_TRUE(lines[2].startsWith(QString::fromUtf8("Copyright \u00A9 ")))
      << lines[2].toStdString();
  EXPECT_TRUE(lines[2].endsWith(" Tarquell")) << lines[2].toStdString();
  // For QRect, right() is x + width - 1, here 15 + 210 - 1 = 224, so the credits start at or
  // beyond the picture's last column.
  EXPECT_GE(about.Credits->x(), about.Image1->geometry().right());
  EXPECT_TRUE(about.rect().contains(about.Credits->geometry()));
  EXPECT_GE(about.Credits->width(), about.Credits->sizeHint().width()) << "credits cut off";
  EXPECT_TRUE(about.rect().contains(about.Button1->geometry()));
  EXPECT_EQ(about.Image1->pixmap().devicePixelRatio(), about.devicePixelRatioF());

  // The pixmap has to hold the pixels of the screen and carry the ratio along, so that it is laid
  // out at 210 by 61 all the same. At 1.5 that is 315 by 91.5, and QSize rounds the height to 92.
  for (const qreal ratio : {1.0, 1.5, 2.0}) {
    const QPixmap picture = MakerPicture(QSize(210, 61), ratio);
    EXPECT_EQ(picture.size(), QSize(210, 61) * ratio) << ratio;
    EXPECT_EQ(picture.devicePixelRatio(), ratio);
  }
}

// Exit, Alt+F4, the close button and Open ask before changed fields are lost, and only then.
TEST_F(MainFormTest, ClosingOrOpeningAsksToSaveChangedFieldsOnly) {
  using Answer = Shell::SaveAnswer;
  TMainForm& f = Form();
  f.Parse->setCurrentIndex(3);  // not stored in files: nothing to save
  f.ModeBtnClick();             // remembered by itself
  EXPECT_FALSE(f.HasUnsavedChanges());
  const QString path = WriteFile("station.trq", "PI=21DB\r\nDPS=RADIO 1\r\n");
  shell.open_answers = {path};
  f.miOpenClick();
  EXPECT_TRUE(shell.save_questions.isEmpty());

  f.DPS->setText("RADIO 2");
  shell.save_question_answers = {Answer::kCancel};
  f.miOpenClick();
  // The count is still 1 from the first open, so the question comes before the file dialog, and
  // Cancel ends the action there.
  EXPECT_EQ(shell.open_asks, 1) << "Cancel shows no open dialog";
  shell.save_question_answers = {Answer::kCancel};
  EXPECT_FALSE(f.close());
  EXPECT_TRUE(f.isVisible());
  // Two questions with the same words, one from Open and one from closing. The file is read next
  // to show that neither cancelled action touched it.
  EXPECT_EQ(shell.save_questions,
            QStringList(2, "Do you want to save the changes to station.trq?"));
  EXPECT_EQ(ReadFile(path), "PI=21DB\r\nDPS=RADIO 1\r\n");

  // Save writes the file before the window goes, and a saved window goes without a word.
  shell.save_question_answers = {Answer::kSave};
  EXPECT_TRUE(f.close());
  EXPECT_TRUE(ReadFile(path).contains("DPS=RADIO 2\r\n"));
  f.show();
  shell.save_questions.clear();
  EXPECT_TRUE(f.close());
  EXPECT_TRUE(shell.save_questions.isEmpty());
  f.show();

  // Changing a field back is no change.
  f.TA->setCurrentIndex(1);
  f.TA->setCurrentIndex(0);
  EXPECT_FALSE(f.HasUnsavedChanges());

  // Discard opens the other file; the fields are then that file's.
  f.TA->setCurrentIndex(1);
  shell.save_question_answers = {Answer::kDiscard};
  shell.open_answers = {WriteFile("other.trq", "PI=1234\r\n")};
  f.miOpenClick();
  EXPECT_EQ(f.PI1->text(), "1234");
  EXPECT_FALSE(f.HasUnsavedChanges());
  EXPECT_EQ(shell.save_questions.size(), 1);
}

TEST_F(MainFormTest, SaveThatFailsOrIsCancelledKeepsTheWindowOpen) {
  using Answer = Shell::SaveAnswer;
  TMainForm& f = Form();
  f.Text->setText("changed");
  // Nothing opened or saved yet: Save asks for a name, and cancelling that keeps the window.
  shell.save_question_answers = {Answer::kSave};
  EXPECT_FALSE(f.close());
  EXPECT_EQ(shell.save_questions, QStringList{"Do you want to save the changed settings?"});
  EXPECT_EQ(shell.save_asks, 1);
  // A folder that is not there: the error is shown and the window stays.
  shell.save_question_answers = {Answer::kSave};
  shell.save_answers = {dir.filePath("missing/station.trq")};
  EXPECT_FALSE(f.close());
  EXPECT_EQ(shell.errors.size(), 1);
  EXPECT_TRUE(f.isVisible());
  EXPECT_TRUE(f.HasUnsavedChanges());
}

// Runs nobody watches never wait for an answer.
TEST_F(MainFormTest, UnattendedClosingNeverAsks) {
  // The same edit would raise the question in an ordinary window. After NeverAskToSave() closing
  // succeeds straight away and the changes are dropped.
  TMainForm& f = Form();
  f.DPS->setText("changed");
  f.NeverAskToSave();
  EXPECT_TRUE(f.close());
  EXPECT_TRUE(shell.save_questions.isEmpty());
}

// Every item can be reached from the keyboard by its own letter, the captions' words as they
// were; Ctrl+O and Ctrl+S beside F3 and F4.
TEST_F(MainFormTest, EveryMenuItemHasItsOwnAccessKey) {
  TMainForm& f = Form();
  // A std::function, because the lambda has to call itself for submenus and can do so only through
  // a named variable it captures. The set of keys is local to each call, so a letter has to be
  // unique within its own menu but may return in another. A failed ASSERT inside leaves only this
  // call, not the whole test.
  std::function<void(QMenu*)> check = [&](QMenu* menu) {
    QSet<int> keys;
    for (QAction* action : menu->actions()) {
      if (action->isSeparator()) continue;
      const QKeySequence key = QKeySequence::mnemonic(action->text());
      ASSERT_FALSE(key.isEmpty()) << action->text().toStdString();
      EXPECT_FALSE(keys.contains(key[0].toCombined())) << action->text().toStdString();
      keys.insert(key[0].toCombined());
      if (action->menu()) check(action->menu());
    }
  };
  QStringList captions;
  for (QAction* top : f.menuBar()->actions()) {
    // Captions in the menu bar keep their ampersand, so the access keys of the menus are compared
    // as well. For the items it is removed, as the loop above has its own check for their letters.
    captions << top->text();
    for (QAction* action : top->menu()->actions()) {
      if (!action->isSeparator()) captions << QString(action->text()).remove('&');
    }
  }
  for (QAction* top : f.menuBar()->actions()) check(top->menu());
  EXPECT_EQ(captions,
            (QStringList{"&File", "Open", "Open On-Air Settings", "Save", "Save As...", "Exit",
                         "&View", "On-air preview", "Character set", "&Help", "Help", "About"}));

  std::map<QString, QList<QKeySequence>> shortcuts;
  for (QAction* action : f.menuBar()->actions()[0]->menu()->actions()) {
    shortcuts[QString(action->text()).remove('&')] = action->shortcuts();
  }
  EXPECT_EQ(shortcuts["Open"], (QList<QKeySequence>{Qt::Key_F3, QKeySequence::Open}));
  EXPECT_EQ(shortcuts["Save"], (QList<QKeySequence>{Qt::Key_F4, QKeySequence::Save}));
  EXPECT_EQ(QKeySequence(QKeySequence::Open), QKeySequence("Ctrl+O"));
  EXPECT_EQ(QKeySequence(QKeySequence::Save), QKeySequence("Ctrl+S"));
  // Shortcuts are delivered only in the active window, so the key clicks below would do nothing
  // before activation is complete.
  f.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&f));
  QTest::keyClick(&f, Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(shell.open_asks, 1);
  QTest::keyClick(&f, Qt::Key_S, Qt::ControlModifier);
  EXPECT_EQ(shell.save_asks, 1);
}

// The missing driver's hint is soon replaced in panel 0, so the presence panel keeps it for as
// long as the encoder stays absent.
TEST_F(MainFormTest, DriverHintStaysInThePresenceTooltipWhileAbsent) {
  TMainForm& f = Form();
  const QString hint = "ftd2xx.dll was not found: install FTDI's D2XX driver";
  sim.SetPresent(false);
  f.ShowBackendHint(hint);
  EXPECT_EQ(f.StatusBar1->PanelText(0), hint);
  // Three things that write to panel 0 or update the presence, one after the other. The hint has
  // to vanish from panel 0 and still end the tooltip of panel 1.
  f.OpenFile(WriteFile("a.trq", "PI=1\r\n"));
  f.SendToRDSBtnClick();  // fails: nothing attached
  f.Timer1Timer();
  EXPECT_NE(f.StatusBar1->PanelText(0), hint);
  EXPECT_TRUE(f.StatusBar1->PanelToolTip(1).endsWith(hint))
      << f.StatusBar1->PanelToolTip(1).toStdString();
  sim.SetPresent(true);
  f.Timer1Timer();
  EXPECT_FALSE(f.StatusBar1->PanelToolTip(1).contains(hint));
}

// A note on what the fields left out says nothing of a file opened afterwards.
TEST_F(MainFormTest, OpenClearsTheLeftOutNote) {
  TMainForm& f = Form();
  for (const QChar c : QString::fromUtf8("5\u20AC")) TypeCharacter(f.DPS, c);
  ASSERT_TRUE(f.StatusBar1->PanelText(0).startsWith("Left out"));
  // With the burst over, no later key could bring the note back, so the "Ready" below is the work
  // of opening the file.
  f.LeftOut->EndBurst();
  f.OpenFile(WriteFile("clean.trq", "PI=1\r\nDPS=CLEAN\r\n"));
  EXPECT_EQ(f.StatusBar1->PanelText(0), "Ready");
}

// The full stop is added when the last character has a higher code than ".". That holds for
// letters and for "?", hence "what?.", but not for "!" or "-", whose codes are lower, nor for "."
// itself.
TEST(ErrorBoxText, FullStopWhenTheLastCharacterSortsAfterIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"Stream write error", "Stream write error."},
      {"done.", "done."},
      {"what?", "what?."},
      {"bang!", "bang!"},
      {"a-", "a-"},
      {"", ""}};
  for (const auto& [message, shown] : cases) {
    EXPECT_EQ(ErrorBoxText(message), QString::fromLatin1(shown)) << message;
  }
}

// The window with a character set chosen; the choice is process-wide, so it is put back.
class WindowCharsetTest : public MainFormTest {
 protected:
  // A set left behind would reach later tests, which expect Latin-1 in their fields and notes.
  void TearDown() override { SetFieldCharset(kDefaultCharset); }

  // Goes through the menu item, so the window's own handling of the choice runs too. Items stand
  // in the order of kCharsets, and the position found there is the index into miCharset; the
  // charset passed in has to be one of that list.
  void Choose(Charset charset) {
    const auto at = std::find(kCharsets.begin(), kCharsets.end(), charset);
    Form().miCharset[at - kCharsets.begin()]->trigger();
  }

  static void Type(QLineEdit* edit, const QString& text) {
    for (QChar ch : text) {
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
      QApplication::sendEvent(edit, &press);
    }
  }
};

// With the first parse mode each word becomes a frame, centred in 8 characters with the odd space
// on the right: "HELLO" leaves 3 spaces, 1 before and 2 after, and "ONE" leaves 5, 2 before and 3
// after. Each edit in the main window has to reach the open preview without any further step.
TEST_F(WindowCharsetTest, PreviewFollowsEveryEditAndStepsFrames) {
  TMainForm& f = Form();
  f.PI1->setText("1234");
  f.DPS->setText("HELLO WORLD");
  f.miPreview->trigger();
  TPreviewForm& p = *f.PreviewForm;
  ASSERT_TRUE(p.isVisible());
  EXPECT_EQ(p.FrameCount(), 2);
  EXPECT_EQ(p.PsText(), " HELLO  ");
  EXPECT_EQ(p.FrameLabel->text(), "Frame 1/2");
  EXPECT_TRUE(p.Playing());
  EXPECT_EQ(p.FrameTimer->interval(), 4000);  // "1 - SLOW"
  p.hide();
  EXPECT_FALSE(p.Playing());  // nothing steps unseen
  f.miPreview->trigger();
  EXPECT_TRUE(p.Playing());

  p.NextBtnClick();
  EXPECT_EQ(p.PsText(), " WORLD  ");
  EXPECT_FALSE(p.Playing());  // stepping by hand stops the automatic stepping
  // Stepping wraps round at both ends. From frame 1 Next goes back to 0, and from 0 Prev goes to
  // 1. Frame() counts from 0, whereas the label counts from 1.
  p.NextBtnClick();
  EXPECT_EQ(p.Frame(), 0);
  p.PrevBtnClick();
  EXPECT_EQ(p.Frame(), 1);

  f.DPSS->setCurrentIndex(8);  // "9 - FAST"
  EXPECT_EQ(p.FrameTimer->interval(), 800);
  p.PlayBtnClick();
  EXPECT_TRUE(p.Playing());
  p.FrameTimer->setInterval(5);  // the pace itself is the encoder's; here only the stepping
  // The preview stands at frame 1, so arriving at 0 proves that the timer stepped and wrapped by
  // itself.
  EXPECT_TRUE(QTest::qWaitFor([&] { return p.Frame() == 0; }, 2000));

  f.Text->setText("News");
  EXPECT_TRUE(p.RtText().startsWith("News    ")) << p.RtText().toStdString();
  f.DPS->setText("ONE");
  EXPECT_EQ(p.FrameCount(), 1);
  EXPECT_EQ(p.PsText(), "  ONE   ");
  EXPECT_FALSE(p.Playing());  // one frame does not step
  f.TP->setCurrentIndex(1);
  EXPECT_TRUE(p.TpLabel->property("lit").toBool());
  f.PTY->setCurrentIndex(10);
  EXPECT_EQ(p.PtyLabel->text(), "POP MUSIC");
  f.PI1->setText("21DB");
  f.ModeBtnClick();
  EXPECT_EQ(p.PiLabel->text(), "KGTV  PI 21DB");
  EXPECT_EQ(p.PtyLabel->text(), "COUNTRY");
  f.DPS->clear();
  EXPECT_EQ(p.FrameLabel->text(), "No PS frames");
  EXPECT_EQ(p.AfLabel->text(), "AF not sent");  // AFs travel in the PS groups only
  f.PI1->setText("12G");
  // The text has no final full stop, which the error box would add. An unusable code replaces the
  // whole comparison, as an upload would not send anything either.
  EXPECT_EQ(p.Differences->text(), "Nothing would be sent: '$12G' is not a valid integer value");
}

// The same byte can look different on a radio: 0xC9 is É in Latin-1 and Ù in the radio's table.
// The preview underlines such a character and names its place counted from 1, here the fourth of
// "CAFÉ". Choosing the radio's set alters the field's display and leaves the byte, so the
// difference disappears.
TEST_F(WindowCharsetTest, PreviewMarksWhatRadiosShowOtherwise) {
  TMainForm& f = Form();
  f.DPS->setText(QString::fromLatin1("CAF\xc9"));  // É in Latin-1 is Ù on radios
  f.miPreview->trigger();
  TPreviewForm& p = *f.PreviewForm;
  EXPECT_EQ(p.PsText(), QString::fromUtf8("  CAF\u00d9  "));
  EXPECT_TRUE(p.PsDisplay->text().contains(QString::fromUtf8("underline\">\u00d9</span>")))
      << p.PsDisplay->text().toStdString();
  EXPECT_TRUE(p.Differences->text().contains(QString::fromUtf8("DPS 4 '\u00c9' shows as '\u00d9'")))
      << p.Differences->text().toStdString();

  Choose(Charset::kRds);  // the field now shows what radios show for the same byte
  EXPECT_EQ(f.DPS->text(), QString::fromUtf8("CAF\u00d9"));
  EXPECT_EQ(f.CurrentSettings().DPS, "CAF\xc9");
  EXPECT_EQ(p.Differences->text(), "Radios show every character as the fields do.");
  EXPECT_FALSE(p.PsDisplay->text().contains("underline"));
}

TEST_F(WindowCharsetTest, TypedCharactersBecomeTheBytesOfTheChosenSet) {
  TMainForm& f = Form();
  Choose(Charset::kRds);
  // In the radio's set é is 0x82 and the dollar sign 0xAB, not its ASCII code 0x24. The fields
  // store bytes of the chosen set, so the same typing gives other bytes under another choice.
  Type(f.Text, QString::fromUtf8("\u00e9$^"));  // é and the radio's $; no ^ on radios
  EXPECT_EQ(f.Text->text(), QString::fromUtf8("\u00e9$"));
  EXPECT_EQ(f.CurrentSettings().TEXT, "\x82\xab");
  // Left out as any character a field cannot hold is, with a word in the status bar.
  EXPECT_EQ(f.StatusBar1->PanelText(0),
            QString::fromStdString("Left out, not in Radio display: ^" + kPointer));
  f.miPreview->trigger();
  EXPECT_TRUE(f.PreviewForm->RtText().startsWith(QString::fromUtf8("\u00e9$ ")));

  // The paste rules too: Western Windows holds the typographic apostrophe and the ellipsis.
  Choose(Charset::kCp1252);
  f.Text->clear();
  // Replacement is only for what the chosen set lacks. Windows-1252 has both characters, as 0x92
  // and 0x85, and keeps them; Latin-1 has neither, so they become an apostrophe and three dots.
  f.Text->InsertTyped(QString::fromUtf8("Don\u2019t\u2026"));
  EXPECT_EQ(f.CurrentSettings().TEXT, "Don\x92t\x85");
  Choose(Charset::kLatin1);
  f.Text->clear();
  f.Text->InsertTyped(QString::fromUtf8("Don\u2019t\u2026"));
  EXPECT_EQ(f.CurrentSettings().TEXT, "Don't...");

  Choose(Charset::kCp1251);
  f.Text->clear();
  Type(f.Text, QString::fromUtf8("\u041c\u0418\u0420"));  // МИР
  EXPECT_EQ(f.CurrentSettings().TEXT, "\xcc\xc8\xd0");
  Choose(Charset::kLatin1);
  EXPECT_EQ(f.Text->text(), QString::fromLatin1("\xcc\xc8\xd0"));  // the same bytes
}

// A file is bytes, and the character set is only a way of looking at them. Each set is taken
// through opening, saving under another set and switching while the file is open, and every save
// has to give back the original bytes, even those for which a set has no character.
TEST_F(WindowCharsetTest, AFileOpensAndSavesToTheSameBytesWhateverTheChoice) {
  std::string high_text, high_dps;
  // The 128 bytes above ASCII are split in two halves, because each field holds at most 64.
  for (int b = 0x80; b < 0xC0; ++b) high_text += static_cast<char>(b);
  for (int b = 0xC0; b <= 0xFF; ++b) high_dps += static_cast<char>(b);
  StationSettings settings;
  settings.PI = "1234";
  settings.DPS = high_dps;
  settings.TEXT = high_text;
  const std::string bytes = FormatSettingsFile(settings);
  const QString original =
      WriteFile("high.trq", QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
  TMainForm& f = Form();
  for (Charset charset : kCharsets) {
    Choose(charset);
    f.OpenFile(original);
    const QString saved = dir.filePath(QString::fromLatin1(CharsetName(charset).data()) + ".trq");
    shell.save_answers = {saved};
    f.miSaveAsClick();
    EXPECT_EQ(ReadFile(saved).toStdString(), bytes) << CharsetName(charset);
    // Reopened under another set and saved again: the same bytes.
    Choose(charset == Charset::kRds ? Charset::kCp1251 : Charset::kRds);
    f.OpenFile(saved);
    f.miSaveClick();
    EXPECT_EQ(ReadFile(saved).toStdString(), bytes) << CharsetName(charset);
    // Switching the set with the file open changes what the fields show, not the bytes.
    Choose(charset);
    f.miSaveClick();
    EXPECT_EQ(ReadFile(saved).toStdString(), bytes) << CharsetName(charset);
  }
  EXPECT_TRUE(shell.errors.isEmpty()) << shell.errors.join("|").toStdString();
}

TEST_F(WindowCharsetTest, TheChoiceIsRememberedBesideTheMode) {
  Choose(Charset::kCp1251);
  EXPECT_EQ(QSettings(kOrganisation, kApplication).value("Charset").toString(), "cp1251");
  form_.reset();
  // The set is process-wide and would still be cp1251 after the window is gone. Putting it back
  // first means that only the stored choice can bring it again.
  SetFieldCharset(kDefaultCharset);
  TMainForm& again = Form();
  EXPECT_EQ(FieldCharset(), Charset::kCp1251);
  EXPECT_TRUE(again.miCharset[2]->isChecked());
  EXPECT_FALSE(again.miCharset[0]->isChecked());

  // A stored name that is not recognised gives the default set and no error. "RDS" in this
  // spelling is one of those.
  for (const char* stored : {"klingon", "", "RDS"}) {
    QSettings(kOrganisation, kApplication).setValue("Charset", QString::fromLatin1(stored));
    EXPECT_EQ(LoadRememberedCharset(), kDefaultCharset) << stored;
  }
}

// Screen readers, voice control and keyboard users: what the accessibility interfaces report
// of each control, what is announced, and where the keyboard goes.
class AccessibleWindowTest : public WindowCharsetTest {
 protected:
  // The check here reports a missing interface but does not stop the caller, which still receives
  // null. Tests that go on to use the result in a loop assert it themselves.
  static QAccessibleInterface* Read(QObject* object) {
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(object);
    EXPECT_NE(read, nullptr);
    return read;
  }

  // What the status bar announces while `action` runs.
  QStringList AnnouncedDuring(const std::function<void()>& action) {
    QStringList said;
    auto connection = QObject::connect(Form().StatusBar1->PanelAnnouncer(), &Announcer::Announced,
                                       [&said](const QString& message) { said << message; });
    action();
    QObject::disconnect(connection);
    return said;
  }

  // Keyboard focus takes effect only in the active window, so tests that call setFocus() and look
  // at the result activate it first.
  void Activate() {
    Form().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Form()));
  }
};

// Spells out role, name and description of each control as a screen reader gets them. The expected
// names are whole phrases such as "PTY, Programme type", although the label on screen shows just
// the abbreviation.
TEST_F(AccessibleWindowTest, EveryControlReportsItsRoleNameAndDescription) {
  TMainForm& f = Form();
  struct Expected {
    QWidget* control;
    QAccessible::Role role;
    const char* name;
    const char* description;
  };
  const Expected table[] = {
      {f.PI1, QAccessible::EditableText, "PI code", "4 hexadecimal digits"},
      {f.PI1ToPI2, QAccessible::Button, "Call letters from the PI code",
       "Converts the PI code into call letters"},
      {f.PI2ToPI1, QAccessible::Button, "PI code from the call letters",
       "Converts the call letters into a PI code"},
      {f.PI2, QAccessible::EditableText, "Call letters",
       "3 or 4 letters of a North American station, in RBDS mode"},
      {f.ModeBtn, QAccessible::Button, "RDS", "Switches between RDS and RBDS"},
      {f.PTY, QAccessible::ComboBox, "PTY, Programme type",
       "The kind of programme the station broadcasts"},
      {f.DI, QAccessible::ComboBox, "DI, Decoder identification",
       "Stereo or mono, and the other decoder flags"},
      {f.MS, QAccessible::ComboBox, "MS, Music or speech", "Whether music or speech is on the air"},
      {f.DPSS, QAccessible::ComboBox, "DPSS, Dynamic PS speed",
       "How fast the frames of the dynamic PS message follow"},
      {f.TP, QAccessible::ComboBox, "TP, Traffic programme",
       "Whether the station carries traffic information"},
      {f.Parse, QAccessible::ComboBox, "PARSE, Parse mode",
       "How the dynamic PS message is cut into 8-character frames"},
      {f.TA, QAccessible::ComboBox, "TA, Traffic announcement",
       "Whether a traffic announcement is on the air"},
      {f.DPS, QAccessible::EditableText, "DPS, Dynamic PS message",
       "Up to 64 characters, shown 8 at a time by receivers"},
      {f.Text, QAccessible::EditableText, "TEXT, RadioText", "Up to 64 characters"},
      {f.SendToRDSBtn, QAccessible::Button, "Send to K58",
       "Writes these settings into the encoder"},
      {f.ProgressBar1, QAccessible::ProgressBar, "Upload progress", "Pages written to the encoder"},
      {f.StatusBar1, QAccessible::StatusBar, "", ""},
  };
  for (const Expected& e : table) {
    QAccessibleInterface* read = Read(e.control);
    ASSERT_NE(read, nullptr) << e.name;
    EXPECT_EQ(read->role(), e.role) << e.name;
    EXPECT_EQ(read->text(QAccessible::Name), e.name);
    EXPECT_EQ(read->text(QAccessible::Description), e.description) << e.name;
    // A label that names its control says the control's whole name.
    for (const auto& [label, relation] : read->relations(QAccessible::Label)) {
      EXPECT_EQ(label->text(QAccessible::Name), e.name);
    }
  }
  for (int i = 0; i < kAfCount; ++i) {
    QAccessibleInterface* read = Read(f.AF[i]);
    EXPECT_EQ(read->role(), QAccessible::ComboBox);
    // arg() replaces both places marked %1 at once, so i = 2 gives "AF3, Alternative frequency 3".
    EXPECT_EQ(read->text(QAccessible::Name),
              QStringLiteral("AF%1, Alternative frequency %1").arg(i + 1));
  }
}

// A list reads its shown item as its value and as its text, by the keyboard and by a file.
TEST_F(AccessibleWindowTest, ListsReportTheItemTheyShow) {
  TMainForm& f = Form();
  std::vector<QComboBox*> lists = {f.PTY, f.DI, f.MS, f.DPSS, f.TP, f.Parse, f.TA};
  lists.insert(lists.end(), f.AF.begin(), f.AF.end());
  for (QComboBox* list : lists) {
    QAccessibleInterface* read = Read(list);
    EXPECT_EQ(read->text(QAccessible::Value), list->currentText());
    QAccessibleTextInterface* text = read->textInterface();
    ASSERT_NE(text, nullptr) << read->text(QAccessible::Name).toStdString();
    EXPECT_EQ(text->text(0, text->characterCount()), list->currentText());
    EXPECT_TRUE(read->state().expandable);
    EXPECT_FALSE(read->state().editable);
  }
  QAccessibleInterface* ta = Read(f.TA);
  EXPECT_EQ(ta->text(QAccessible::Value), "OFF");
  // The Down key changes the item without opening the list, the way many keyboard users do it.
  // Value and text have to follow while the name stays the same.
  QTest::keyClick(f.TA, Qt::Key_Down);
  EXPECT_EQ(f.TA->currentIndex(), 1);
  EXPECT_EQ(ta->text(QAccessible::Value), "ON");
  EXPECT_EQ(ta->textInterface()->text(0, 2), "ON");
  EXPECT_EQ(ta->text(QAccessible::Name), "TA, Traffic announcement");  // the name stays
  // Focused, the list shows its item highlighted: the text is selected whole, which is what has
  // screen readers say a new item as it comes.
  EXPECT_EQ(ta->textInterface()->selectionCount(), 0);
  Activate();
  f.TA->setFocus();
  int start = -1;
  int end = -1;
  // "ON" is 2 characters long, so the selection expected below runs from 0 to 2. Its existence is
  // asserted first, since start and end would otherwise keep their -1.
  ASSERT_EQ(ta->textInterface()->selectionCount(), 1);
  ta->textInterface()->selection(0, &start, &end);
  EXPECT_EQ(std::pair(start, end), std::pair(0, 2));

  f.OpenFile(WriteFile("af.trq", "PI=1\r\nAF1=1\r\nPTY=10\r\n"));
  EXPECT_EQ(Read(f.AF[0])->text(QAccessible::Value), f.AF[0]->itemText(1));
  EXPECT_EQ(Read(f.PTY)->text(QAccessible::Value), "POP MUSIC");
}

// The panels sit in the window's status bar; what comes into them is announced once, the
// encoder's coming and going and an upload's result included.
TEST_F(AccessibleWindowTest, StatusChangesAreAnnounced) {
  TMainForm& f = Form();
  QAccessibleInterface* bar = Read(f.StatusBar1);
  EXPECT_EQ(bar->role(), QAccessible::StatusBar);
  QStringList panel_names;
  // The bar has other children besides the panels, the notification looked up further down among
  // them, so the static texts are picked out by role.
  for (int i = 0; i < bar->childCount(); ++i) {
    if (bar->child(i)->role() == QAccessible::StaticText) {
      panel_names << bar->child(i)->text(QAccessible::Name);
    }
  }
  EXPECT_EQ(panel_names, (QStringList{"Ready", "K58 present"}));

  sim.SetPresent(false);
  EXPECT_EQ(AnnouncedDuring([&] { f.Timer1Timer(); }), QStringList{"K58 absent"});
  EXPECT_EQ(AnnouncedDuring([&] { f.Timer1Timer(); }), QStringList{});  // no change, no word
  sim.SetPresent(true);
  EXPECT_EQ(AnnouncedDuring([&] { f.Timer1Timer(); }), QStringList{"K58 present"});

  // An upload speaks twice, at its start and with its result. Progress in between stays silent,
  // otherwise it would talk over everything else.
  const QStringList upload = AnnouncedDuring([&] { f.SendToRDSBtn->click(); });
  ASSERT_EQ(upload.size(), 2) << upload.join("|").toStdString();
  EXPECT_EQ(upload[0], "Programming 210 bytes total");
  EXPECT_EQ(upload[1], f.StatusBar1->PanelText(0));
  EXPECT_TRUE(upload[1].startsWith("Verification PASSED ,completed in "));

  // The announcement is a notification in the status bar that says the message.
  QAccessibleInterface* notification = nullptr;
  for (int i = 0; i < bar->childCount(); ++i) {
    if (bar->child(i)->role() == QAccessible::Notification) notification = bar->child(i);
  }
  ASSERT_NE(notification, nullptr);
  EXPECT_EQ(notification->text(QAccessible::Name), upload[1]);
  EXPECT_FALSE(notification->state().invisible);
}

// One note for a burst of input names every character left out, look-alikes with their code;
// it is spoken once, when the burst ends, and goes when the character set changes.
// Typed key by key, what the field takes is the context of what it leaves out: the space before
// a lone Cyrillic "а" makes it a letter that passes for a Latin "a", named with its code as when
// the same text is pasted.
TEST_F(AccessibleWindowTest, LeftOutNoteNamesALoneLookAlikeTypedKeyByKey) {
  TMainForm& f = Form();
  // The letters of the Russian word are named plainly, since their neighbours make them
  // recognisable as Cyrillic. The last one stands alone after a space and looks like a Latin "a",
  // so it gets its code.
  for (const QChar c : QString::fromUtf8("\u20ACuro \u041F\u0440\u0438\u0432\u0435\u0442 \u0430")) {
    TypeCharacter(f.DPS, c);
  }
  const QString note = QString::fromUtf8(
      "Left out, not in Latin-1: \u20AC \u041F \u0440 \u0438 \u0432 \u0435 \u0442 "
      "\u0430 (U+0430)" +
      kPointer);
  EXPECT_EQ(f.StatusBar1->PanelText(0).toStdString(), note.toStdString());
  // The same text passed in one piece has to give the same note, so typing and pasting cannot
  // drift apart.
  EXPECT_EQ(LeftOutNote(QString::fromUtf8("\u20ACuro \u041F\u0440\u0438\u0432\u0435\u0442 \u0430"),
                        0, 64, Charset::kLatin1),
            note);  // as pasted
  EXPECT_EQ(AnnouncedDuring([&] { f.LeftOut->EndBurst(); }), QStringList{note});
  // Two spaces remain at the end, one from before the Russian word and one from after it. Spaces
  // are valid characters and stay even when the word between them is left out.
  EXPECT_EQ(f.DPS->text(), "uro  ");
}

TEST_F(AccessibleWindowTest, LeftOutNoteCoversTheWholeBurst) {
  TMainForm& f = Form();
  QStringList said = AnnouncedDuring([&] {
    for (const QChar c : QString::fromUtf8("\u20ACuro \u041F\u0440\u0438\u0432\u0435\u0442")) {
      TypeCharacter(f.DPS, c);
    }
  });
  const QString note = QString::fromUtf8(
      "Left out, not in Latin-1: \u20AC \u041F \u0440 \u0438 \u0432 \u0435 \u0442" + kPointer);
  EXPECT_EQ(f.StatusBar1->PanelText(0), note);
  EXPECT_EQ(said, QStringList{});  // not a word per key
  EXPECT_EQ(AnnouncedDuring([&] { f.LeftOut->EndBurst(); }), QStringList{note});
  EXPECT_EQ(f.DPS->text(), "uro ");

  // A pause ends the burst by itself; the next one starts a note of its own.
  TypeCharacter(f.Text, QChar(0x0430));
  // Waits up to three times the pause for the announcement to change, which leaves room on a slow
  // machine and returns as soon as it happens.
  EXPECT_TRUE(QTest::qWaitFor([&] { return f.StatusBar1->PanelAnnouncer()->LastMessage() != note; },
                              LeftOutNotes::kBurstPauseMs * 3));
  EXPECT_EQ(f.StatusBar1->PanelText(0),
            QString::fromUtf8("Left out, not in Latin-1: \u0430 (U+0430)" + kPointer));
  EXPECT_EQ(f.StatusBar1->PanelAnnouncer()->LastMessage(), f.StatusBar1->PanelText(0));

  TypeCharacter(f.Text, QChar(0x20AC));
  // Windows-1252 does hold the euro sign, so the note would be untrue after this choice. It is
  // taken back, and ending the burst must not speak it either.
  Choose(Charset::kCp1252);
  EXPECT_EQ(f.StatusBar1->PanelText(0), "Ready");  // what it showed before the note
  EXPECT_EQ(AnnouncedDuring([&] { f.LeftOut->EndBurst(); }), QStringList{});
}

TEST_F(AccessibleWindowTest, TabFollowsTheLayoutWithParseBeforeSend) {
  TMainForm& f = Form();
  f.ModeBtnClick();  // RBDS: the arrows and the call letters take part
  Activate();
  f.PI1->setFocus();
  // The order in which Tab should go, with PI1 again at the end to show that it comes full circle.
  std::vector<QWidget*> expected = {f.PI1, f.PI1ToPI2, f.PI2ToPI1, f.PI2, f.ModeBtn, f.PTY, f.DI};
  expected.insert(expected.end(), f.AF.begin(), f.AF.end());
  for (QWidget* w :
       {static_cast<QWidget*>(f.DPSS), static_cast<QWidget*>(f.Parse), static_cast<QWidget*>(f.MS),
        static_cast<QWidget*>(f.TP), static_cast<QWidget*>(f.TA), static_cast<QWidget*>(f.DPS),
        static_cast<QWidget*>(f.Text), static_cast<QWidget*>(f.SendToRDSBtn),
        static_cast<QWidget*>(f.PI1)}) {
    expected.push_back(w);
  }
  std::vector<QWidget*> visited = {QApplication::focusWidget()};
  for (std::size_t i = 1; i < expected.size(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    visited.push_back(QApplication::focusWidget());
  }
  // Both orders are turned into one line of names, so that a failure shows the whole path and
  // where it leaves the expected one.
  auto names = [](const std::vector<QWidget*>& widgets) {
    QStringList list;
    for (QWidget* w : widgets) list << (w ? w->accessibleName() : QString("none"));
    return list.join(" > ").toStdString();
  };
  EXPECT_EQ(names(visited), names(expected));
}

// Return and Enter in a code field do what the arrow beside it does, and Space presses a focused
// arrow. In RDS mode Return leaves PI2 alone, as the call letters take no part there.
TEST_F(AccessibleWindowTest, ArrowsWorkFromTheKeyboard) {
  TMainForm& f = Form();
  f.PI1->setText("21DB");
  f.PI2->setText("####");
  QTest::keyClick(f.PI1, Qt::Key_Return);
  EXPECT_EQ(f.PI2->text(), "####");  // RDS mode: no call letters

  f.ModeBtnClick();
  QTest::keyClick(f.PI1, Qt::Key_Return);
  EXPECT_EQ(f.PI2->text(), "KGTV");
  // The other field gets a value that does not belong to KGTV, so that a conversion which did
  // nothing would be noticed.
  f.PI1->setText("9950");
  f.PI2->setText("KGTV");
  QTest::keyClick(f.PI2, Qt::Key_Enter);
  EXPECT_EQ(f.PI1->text(), "21DB");

  Activate();
  f.PI1->setText("9950");
  f.PI1ToPI2->setFocus();
  ASSERT_TRUE(f.PI1ToPI2->hasFocus());
  QTest::keyClick(f.PI1ToPI2, Qt::Key_Space);
  EXPECT_EQ(f.PI2->text(), "KEX");
  f.PI2->setText("KGTV");
  f.PI2ToPI1->setFocus();
  QTest::keyClick(f.PI2ToPI1, Qt::Key_Space);
  EXPECT_EQ(f.PI1->text(), "21DB");
}

TEST_F(AccessibleWindowTest, EscapeClosesThePreview) {
  TMainForm& f = Form();
  f.miPreview->trigger();
  TPreviewForm& p = *f.PreviewForm;
  ASSERT_TRUE(p.isVisible());
  // Sent to a button inside the preview, because the key has to work wherever the focus is in that
  // window. The main window must not close along with it.
  QTest::keyClick(p.PlayBtn, Qt::Key_Escape);
  EXPECT_FALSE(p.isVisible());
  EXPECT_TRUE(f.isVisible());
}

// Lit or not is said in the indicators' names and shown by their shape, not by colour alone.
TEST_F(AccessibleWindowTest, PreviewTellsTpAndTaOtherwiseThanByColour) {
  TMainForm& f = Form();
  f.DPS->setText("NEWS");
  f.miPreview->trigger();
  TPreviewForm& p = *f.PreviewForm;
  struct Indicator {
    QLabel* label;
    QComboBox* list;
    const char* name;
  };
  for (const Indicator& i : {Indicator{p.TpLabel, f.TP, "TP, Traffic programme"},
                             Indicator{p.TaLabel, f.TA, "TA, Traffic announcement"}}) {
    const QString name = QString::fromLatin1(i.name);
    // An indicator that is not lit says so in its name and is struck through; both change together
    // when the list goes to index 1.
    EXPECT_EQ(Read(i.label)->text(QAccessible::Name), name + ", not lit");
    EXPECT_TRUE(i.label->font().strikeOut()) << i.name;
    i.list->setCurrentIndex(1);
    EXPECT_EQ(Read(i.label)->text(QAccessible::Name), name + ", lit");
    EXPECT_FALSE(i.label->font().strikeOut()) << i.name;
  }
  EXPECT_NE(p.TpLabel->accessibleName(), p.TaLabel->accessibleName());
}

}  // namespace
}  // namespace k58
