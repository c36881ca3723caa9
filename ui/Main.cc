#include "ui/Main.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QLocale>
#include <QMenuBar>
#include <QStringListModel>
#include <cmath>

#include "callsign/callsign.h"
#include "link/presence.h"
#include "rds/error.h"
#include "serve/kept_settings.h"
#include "store/settings_file.h"
#include "ui/About.h"
#include "ui/Accessibility.h"
#include "ui/FieldText.h"
#include "ui/LeftOutNotes.h"
#include "ui/PresenceView.h"
#include "ui/Storage.h"
#include "ui/WindowSize.h"

namespace k58 {
namespace {

constexpr int kClientWidth = 663;
constexpr int kClientHeight = 263;
constexpr int kPollIntervalMs = 1000;
constexpr int kTextFieldLength = 64;
constexpr int kPiTypedLength = 4;
constexpr int kPiTextX = 3;  // from the field's left edge
constexpr int kListItemHeight = 13;
constexpr int kListVisibleItems = 8;  // DPSS and PARSE show 10

QFont WindowFont(int pixels) {
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPixelSize(pixels);
  return font;
}

// Whole-pixel character cells, as the rulers count them: hinting rounds the advance where the
// platform hints, and letter spacing makes up any fraction that is left.
QFont TextFieldFont() {
  QFont font(QStringLiteral("Courier New"));
  font.setStyleHint(QFont::TypeWriter);
  font.setPixelSize(12);
  font.setHintingPreference(QFont::PreferFullHinting);
  const qreal advance = QFontMetricsF(font).horizontalAdvance(QLatin1Char('W'));
  if (advance != std::round(advance)) {
    font.setLetterSpacing(QFont::AbsoluteSpacing, std::round(advance) - advance);
  }
  return font;
}

bool PI1KeyPress(QChar c) {
  const char16_t u = c.unicode();
  return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'F') || (u >= 'a' && u <= 'f');
}

bool PI2KeyPress(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
}

void Fill(QComboBox* list, const QStringList& items) {
  list->clear();
  list->addItems(items);
}

template <typename Items>
QStringList ItemTexts(const Items& items) {
  QStringList texts;
  for (const auto& item : items) {
    texts << QString::fromLatin1(std::string_view(item).data(),
                                 static_cast<qsizetype>(std::string_view(item).size()));
  }
  return texts;
}

QStringList AfItems() {
  // The core's list, with the user's decimal separator: formatting 204 numbers through the
  // locale cost a hundredth of start-up.
  const QString point = QLocale().decimalPoint();
  QStringList items = ItemTexts(FillAfList());
  for (qsizetype i = 1; i < items.size(); ++i) items[i].replace(QLatin1Char('.'), point);
  return items;
}

}  // namespace

void SetUpApplication() {
  QApplication::setApplicationName(QStringLiteral("confK58"));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("com.tarquell.confK58")));
  QApplication::setDesktopFileName(QStringLiteral("com.tarquell.confK58"));
  ListStyle::Install();
}

QString ErrorBoxText(const QString& message) {
  if (!message.isEmpty() && message.back() > QLatin1Char('.')) return message + QLatin1Char('.');
  return message;
}

TMainForm::TMainForm(EncoderLink& link, Clock& clock, Shell& shell, QWidget* parent)
    : QMainWindow(parent),
      link_(link),
      shell_(shell),
      uploader_(link, clock, [] { QCoreApplication::processEvents(QEventLoop::AllEvents); }) {
  setWindowTitle(QString::fromLatin1(kApplicationTitle));
  setFont(WindowFont(11));
  auto* client = new QWidget(this);
  client->setFixedSize(kClientWidth, kClientHeight);
  setCentralWidget(client);
  CreateControls(client);
  CreateMenu();
  SetTabOrder();
  DescribeControls();
  FixWindowSize(this, QSize(kClientWidth, kClientHeight + menuBar()->sizeHint().height()));

  // Start-up, in order.
  ProgressBar1->hide();
  base_caption_ = windowTitle();
  current_file_.clear();
  SetDefaults();
  rbds_mode_ = LoadRememberedMode();
  last_folder_ = LoadLastFolder();
  ApplyMode();
  FillPtyKeepingIndex();
  ps_frame_list_ = std::make_unique<PsFrameList>();
  PB1->setFont(DPS->font());
  PB2->setFont(Text->font());
  ConnectPreview();
  ApplyCharset(LoadRememberedCharset());
  StatusBar1->SetPanelText(0, QStringLiteral("Ready"));
  StatusBar1->SetPanelText(1, QStringLiteral("Ready"));
  Timer1Timer();
}

TMainForm::~TMainForm() = default;

void TMainForm::CreateControls(QWidget* client) {
  // A label names the control it stands by, for screen readers and mnemonics.
  auto label = [client](const char* text, int x, int y, QWidget* buddy) {
    auto* l = new QLabel(QString::fromLatin1(text), client);
    l->move(x, y - 2);
    l->adjustSize();
    l->setBuddy(buddy);
    return l;
  };
  auto list = [client](int x, int y, int width) {
    auto* l = new QComboBox(client);
    ReportCurrentItem(l);  // before anything asks for the list's accessibility interface
    l->setGeometry(x, y, width, 21);
    ListStyle::Apply(l, kListVisibleItems, kListItemHeight);
    return l;
  };
  auto* bevel = new QFrame(client);
  bevel->setFrameStyle(QFrame::HLine | QFrame::Sunken);
  bevel->setGeometry(0, 0, kClientWidth, 2);

  PI1 = new FilteredEdit(KeyFilterFit(PI1KeyPress), kPiTypedLength, client);
  PI1->setGeometry(43, 21, 47, 21);
  PI1ToPI2 = new QToolButton(client);
  PI1ToPI2->setGeometry(97, 21, 37, 21);
  PI1ToPI2->setIcon(ArrowIcon(true, PI1ToPI2->palette()));
  PI2ToPI1 = new QToolButton(client);
  PI2ToPI1->setGeometry(141, 21, 37, 21);
  PI2ToPI1->setIcon(ArrowIcon(false, PI2ToPI1->palette()));
  PI2 = new FilteredEdit(KeyFilterFit(PI2KeyPress), kPiTypedLength, client);
  PI2->setGeometry(185, 21, 47, 21);
  PI2->setEnabled(false);
  // The text where the platform's own edits put it, whatever frame and margins a style draws.
  for (FilteredEdit* field : {PI1, PI2}) field->PlaceText(kPiTextX);
  label("Code", 43, 6, PI1);
  label("Call", 185, 6, PI2);
  label("PI", 29, 25, PI1);
  ModeBtn = new QPushButton(QStringLiteral("RDS/RBDS"), client);
  ModeBtn->setGeometry(246, 21, 75, 21);
  PTY = list(366, 21, 135);
  label("PTY", 338, 25, PTY);
  DI = list(533, 21, 118);
  label("DI", 512, 25, DI);

  // Three columns of AF lists; the labels of the third stand in line with DPSS and PARSE.
  const int af_x[3] = {43, 203, 383};
  const int af_label_x[3] = {20, 180, 338};
  const int row_y[3] = {54, 87, 120};
  const char* af_labels[kAfCount] = {"AF1", "AF2", "AF3", "AF4", "AF5", "AF6", "AF7"};
  for (int i = 0; i < kAfCount; ++i) {
    const int column = i / 3;
    const int row = i % 3;
    AF[i] = list(af_x[column], row_y[row], 118);
    label(af_labels[i], af_label_x[column], row_y[row] + 4, AF[i]);
  }
  MS = list(533, 54, 118);
  label("MS", 512, 58, MS);
  DPSS = list(383, 87, 118);
  DPSS->setMaxVisibleItems(10);
  label("DPSS", 338, 90, DPSS);
  TP = list(533, 87, 118);
  label("TP", 512, 90, TP);
  Parse = list(383, 120, 118);
  Parse->setMaxVisibleItems(10);
  label("PARSE", 338, 123, Parse);
  TA = list(533, 120, 118);
  label("TA", 512, 123, TA);

  PB1 = new Ruler(client);
  PB1->setGeometry(44, 148, 453, 15);
  DPS = FilteredEdit::TextField(kTextFieldLength, client);
  DPS->setGeometry(43, 164, 458, 23);
  label("DPS", 17, 169, DPS);
  SendToRDSBtn = new QPushButton(QStringLiteral("Send To Encoder"), client);
  SendToRDSBtn->setGeometry(514, 164, 141, 65);
  SendToRDSBtn->setFont(WindowFont(16));
  PB2 = new Ruler(client);
  PB2->setGeometry(44, 191, 453, 15);
  Text = FilteredEdit::TextField(kTextFieldLength, client);
  Text->setGeometry(43, 206, 458, 23);
  label("TEXT", 11, 211, Text);
  for (auto [field, ruler] : {std::pair(DPS, PB1), std::pair(Text, PB2)}) {
    field->setFont(TextFieldFont());
    // The first character starts just right of the ruler's first tick.
    field->PlaceText(ruler->x() - field->x() + 1);
  }

  StatusBar1 = new PanelStatusBar(client, kClientWidth);
  StatusBar1->setGeometry(0, 244, kClientWidth, 19);
  // What a field cannot hold is never lost without a word.
  LeftOut = new LeftOutNotes(StatusBar1, this);
  for (FilteredEdit* field : {DPS, Text}) LeftOut->Watch(field);
  ProgressBar1 = new QProgressBar(client);
  ProgressBar1->setTextVisible(false);
  Timer1 = new QTimer(this);
  Timer1->setInterval(kPollIntervalMs);

  connect(PI1ToPI2, &QToolButton::clicked, this, &TMainForm::PI1ToPI2Click);
  connect(PI2ToPI1, &QToolButton::clicked, this, &TMainForm::PI2ToPI1Click);
  // Enter in a PI field converts it into the other, as its arrow does.
  PI1ToPI2->setToolTip(QStringLiteral("Call letters from the PI code (Enter in the PI field)"));
  PI2ToPI1->setToolTip(
      QStringLiteral("PI code from the call letters (Enter in the call-letters field)"));
  connect(PI1, &QLineEdit::returnPressed, PI1ToPI2, &QToolButton::click);
  connect(PI2, &QLineEdit::returnPressed, PI2ToPI1, &QToolButton::click);
  connect(ModeBtn, &QPushButton::clicked, this, &TMainForm::ModeBtnClick);
  connect(TA, &QComboBox::activated, this, &TMainForm::TAChange);  // the user's picks only
  connect(SendToRDSBtn, &QPushButton::clicked, this, &TMainForm::SendToRDSBtnClick);
  connect(Timer1, &QTimer::timeout, this, &TMainForm::Timer1Timer);
  Timer1->start();
}

void TMainForm::DescribeControls() {
  struct Description {
    QWidget* control;
    QString name;
    QString description;
  };
  const QString af_description =
      QStringLiteral("Frequency a receiver may tune to for this station");
  std::vector<Description> table = {
      {PI1, "PI code", "4 hexadecimal digits"},
      {PI1ToPI2, "Call letters from the PI code", "Converts the PI code into call letters"},
      {PI2ToPI1, "PI code from the call letters", "Converts the call letters into a PI code"},
      {PI2, "Call letters", "3 or 4 letters of a North American station, in RBDS mode"},
      {ModeBtn, "", "Switches between RDS and RBDS"},
      {PTY, "PTY, Programme type", "The kind of programme the station broadcasts"},
      {DI, "DI, Decoder identification", "Stereo or mono, and the other decoder flags"},
      {MS, "MS, Music or speech", "Whether music or speech is on the air"},
      {DPSS, "DPSS, Dynamic PS speed", "How fast the frames of the dynamic PS message follow"},
      {TP, "TP, Traffic programme", "Whether the station carries traffic information"},
      {Parse, "PARSE, Parse mode", "How the dynamic PS message is cut into 8-character frames"},
      {TA, "TA, Traffic announcement", "Whether a traffic announcement is on the air"},
      {PB1, "Ruler of the dynamic PS message", "A tick for each character, long every 8"},
      {DPS, "DPS, Dynamic PS message", "Up to 64 characters, shown 8 at a time by receivers"},
      {PB2, "Ruler of the RadioText", "A tick for each character, long every 8"},
      {Text, "TEXT, RadioText", "Up to 64 characters"},
      {SendToRDSBtn, "", "Writes these settings into the encoder"},
      {ProgressBar1, "Upload progress", "Pages written to the encoder"},
  };
  for (int i = 0; i < kAfCount; ++i) {
    table.push_back(
        {AF[i], QStringLiteral("AF%1, Alternative frequency %1").arg(i + 1), af_description});
  }
  // Buttons without a name here are named by their caption, which shows their state.
  for (const Description& d : table) {
    if (!d.name.isEmpty()) d.control->setAccessibleName(d.name);
    d.control->setAccessibleDescription(d.description);
  }
  // Some screen readers name a control after its label: a label then says the full name of its
  // control, its short caption first, rather than its short caption alone.
  for (QLabel* label : centralWidget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
    if (label->buddy() && !label->buddy()->accessibleName().isEmpty()) {
      label->setAccessibleName(label->buddy()->accessibleName());
    }
  }
}

void TMainForm::CreateMenu() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  auto add = [this](QMenu* menu, const char* caption, QKeySequence key, void (TMainForm::*slot)()) {
    QAction* action = menu->addAction(QString::fromLatin1(caption));
    action->setShortcut(key);
    connect(action, &QAction::triggered, this, slot);
    return action;
  };
  add(file, "Open", QKeySequence(Qt::Key_F3), &TMainForm::miOpenClick);
  add(file, "Open On-Air Settings", QKeySequence(), &TMainForm::miOpenOnAirClick);
  file->addSeparator();
  add(file, "Save", QKeySequence(Qt::Key_F4), &TMainForm::miSaveClick);
  add(file, "Save As...", QKeySequence(), &TMainForm::miSaveAsClick);
  file->addSeparator();
  add(file, "Exit", QKeySequence(Qt::ALT | Qt::Key_F4), &TMainForm::miExitClick);
  QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
  miPreview = add(view, "On-air preview", QKeySequence(Qt::Key_F5), &TMainForm::miPreviewClick);
  view->addSeparator();
  QMenu* charsets = view->addMenu(QStringLiteral("Character set"));
  auto* one_of = new QActionGroup(this);
  for (std::size_t i = 0; i < kCharsets.size(); ++i) {
    const std::string_view title = CharsetTitle(kCharsets[i]);
    miCharset[i] = charsets->addAction(QString::fromLatin1(title.data(), title.size()));
    miCharset[i]->setCheckable(true);
    one_of->addAction(miCharset[i]);
    connect(miCharset[i], &QAction::triggered, this,
            [this, charset = kCharsets[i]] { miCharsetClick(charset); });
  }
  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  add(help, "Help", QKeySequence(Qt::Key_F1), &TMainForm::miHelpClick);
  help->addSeparator();
  add(help, "About", QKeySequence(), &TMainForm::miAboutClick);
}

// As the window reads: the top row left to right, the grid below it column by column (the AF
// lists in their order, then DPSS and PARSE, then MS, TP and TA), the two text fields, and the
// send button last, after everything it sends.
void TMainForm::SetTabOrder() {
  QWidget* order[] = {PI1,   PI1ToPI2, PI2ToPI1, PI2,   ModeBtn, PTY,         DI,   AF[0],
                      AF[1], AF[2],    AF[3],    AF[4], AF[5],   AF[6],       DPSS, Parse,
                      MS,    TP,       TA,       DPS,   Text,    SendToRDSBtn};
  for (std::size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);
}

void TMainForm::SetDefaults() {
  rbds_mode_ = false;
  ApplyMode();
  PI1->setText(QStringLiteral("FFFF"));
  PI2->setText(QString::fromLatin1(kNoCallLetters.data(), kNoCallLetters.size()));
  DPS->clear();
  Text->clear();
  auto fill = [](QComboBox* list, const QStringList& items) {
    Fill(list, items);
    list->setCurrentIndex(0);
  };
  fill(DPSS, ItemTexts(kDpssItems));
  fill(Parse, ItemTexts(kParseItems));
  fill(PTY, ItemTexts(FillPtyList(false)));
  fill(MS, ItemTexts(kMsItems));
  fill(TA, ItemTexts(kTaItems));
  TAChange();
  fill(TP, ItemTexts(kTpItems));
  // The seven AF lists show the same 205 items: one model serves them all, each list keeping its
  // own selection.
  auto* af_model = new QStringListModel(AfItems(), this);
  for (QComboBox* af : AF) {
    af->setModel(af_model);
    af->setCurrentIndex(0);
  }
  fill(DI, ItemTexts(kDiItems));
}

void TMainForm::ApplyMode() {
  ModeBtn->setText(rbds_mode_ ? QStringLiteral("RBDS") : QStringLiteral("RDS"));
  for (QWidget* w : {static_cast<QWidget*>(PI1ToPI2), static_cast<QWidget*>(PI2ToPI1),
                     static_cast<QWidget*>(PI2)}) {
    w->setEnabled(rbds_mode_);
  }
}

void TMainForm::FillPtyKeepingIndex() {
  const int index = PTY->currentIndex();
  Fill(PTY, ItemTexts(FillPtyList(rbds_mode_)));
  PTY->setCurrentIndex(index);
}

void TMainForm::ModeBtnClick() {
  rbds_mode_ = !rbds_mode_;
  ApplyMode();
  FillPtyKeepingIndex();
  UpdatePreview();
}

void TMainForm::TAChange() { ListStyle::SetWarning(TA, TA->currentIndex() != 0); }

void TMainForm::UseService(std::string address, std::string identity) {
  service_address_ = std::move(address);
  encoder_identity_ = std::move(identity);
}

std::unique_ptr<serve::ServiceClient> TMainForm::FindService() const {
  if (encoder_identity_.empty()) return nullptr;
  return serve::ServiceClient::Find(service_address_, encoder_identity_);
}

void TMainForm::Timer1Timer() {
  if (sending_through_service_) return;  // the send shows its own progress
  PresencePoll poll;
  if (auto service = uploader_.running() ? nullptr : FindService()) {
    // The service owns the encoder: the window lets it go, so that the service can open it, and
    // shows its presence as the service reports it.
    link_.Close();
    poll = {service->presence(), /*reconnected=*/true};
  } else {
    poll = PollPresence(link_);
  }
  const PresenceView view = ViewOf(poll);
  StatusBar1->SetPanelText(1, QString::fromStdString(view.panel1));
  StatusBar1->SetPanelToolTip(1, QString::fromStdString(view.tooltip));
  if (view.send_button) {
    SendToRDSBtn->setText(QString::fromStdString(view.send_button->caption));
    SendToRDSBtn->setEnabled(view.send_button->enabled);
  }
}

StationSettings TMainForm::CurrentSettings() const {
  StationSettings s;
  s.PI = BytesFromField(PI1->text());
  s.PTY = PTY->currentIndex();
  s.MS = MS->currentIndex();
  s.TA = TA->currentIndex();
  s.DPSS = DPSS->currentIndex();
  s.TP = TP->currentIndex();
  s.DI = DI->currentIndex();
  s.DPS = BytesFromField(DPS->text());
  s.TEXT = BytesFromField(Text->text());
  for (int i = 0; i < kAfCount; ++i) s.AF[i] = AF[i]->currentIndex();
  s.Parse = Parse->currentIndex();
  s.RbdsMode = rbds_mode_;
  return s;
}

void TMainForm::SendToRDSBtnClick() {
  if (!ps_frame_list_ || Busy()) return;
  try {
    if (!SendThroughService()) (void)uploader_.Send(CurrentSettings(), *ps_frame_list_, *this);
  } catch (const std::exception& error) {
    ShowError(error);
  }
  if (close_after_upload_ && !Busy()) close();
}

bool TMainForm::SendThroughService() {
  const std::unique_ptr<serve::ServiceClient> service = FindService();
  if (!service) return false;
  const StationSettings settings = CurrentSettings();
  // What a send of the window's own refuses is refused here alike, before anything goes out.
  (void)BuildImage(settings, *ps_frame_list_);
  sending_through_service_ = true;
  const serve::SendEnd end = service->Send(
      settings, *this, [] { QCoreApplication::processEvents(QEventLoop::AllEvents); });
  sending_through_service_ = false;
  if (end.kind == serve::SendEnd::Kind::kRefused) throw Error(end.text);
  SetPanel0(end.text);
  return true;
}

void TMainForm::miOpenOnAirClick() {
  const auto service = serve::ServiceClient::Find(service_address_, {});
  const std::optional<std::string> content = service ? service->Settings() : std::nullopt;
  if (!content) {
    ShowMessage(QStringLiteral("No k58ctl serve answers on ") +
                QString::fromStdString(service_address_));
    return;
  }
  try {
    const StationSettings settings =
        serve::SettingsFromKept(*content, "The service on " + service_address_);
    ShowSettings(settings, CallLettersForPiText(settings.PI));
    Parse->setCurrentIndex(settings.Parse);
    // Not a file: Save asks where to put it.
    current_file_.clear();
    setWindowTitle(base_caption_ + QStringLiteral(" - [on air]"));
  } catch (const std::exception& error) {
    ShowError(error);
  }
}

void TMainForm::PI1ToPI2Click() {
  try {
    PI2->setText(FieldFromBytes(CallLettersForPiText(BytesFromField(PI1->text()))));
  } catch (const std::exception& error) {
    ShowError(error);
  }
}

void TMainForm::PI2ToPI1Click() {
  PI1->setText(FieldFromBytes(PiTextForCallLetters(BytesFromField(PI2->text()))));
}

void TMainForm::ShowSettings(const StationSettings& s, const std::string& call_letters) {
  PI1->setText(FieldFromBytes(s.PI));
  PI2->setText(FieldFromBytes(call_letters));
  Fill(PTY, ItemTexts(FillPtyList(rbds_mode_)));
  PTY->setCurrentIndex(s.PTY);
  MS->setCurrentIndex(s.MS);
  TA->setCurrentIndex(s.TA);
  TAChange();
  DPSS->setCurrentIndex(s.DPSS);
  TP->setCurrentIndex(s.TP);
  DI->setCurrentIndex(s.DI);
  DPS->setText(FieldFromBytes(s.DPS));
  Text->setText(FieldFromBytes(s.TEXT));
  for (int i = 0; i < kAfCount; ++i) AF[i]->setCurrentIndex(s.AF[i]);
}

void TMainForm::LoadSettings(const QString& path) {
  StationSettings settings = CurrentSettings();
  std::string call_letters = BytesFromField(PI2->text());
  try {
    // The path as the system's own (UTF-16 on Windows), not through the 8-bit locale encoding,
    // and with the system's own separators, as its messages name it.
    LoadSettingsFile(QFileInfo(path).filesystemFilePath().make_preferred(), settings, call_letters);
  } catch (const std::exception&) {
    // A PI read from the file stays shown; nothing after it has changed.
    PI1->setText(FieldFromBytes(settings.PI));
    throw;
  }
  ShowSettings(settings, call_letters);
}

void TMainForm::SaveSettings(const QString& path) {
  WriteFileSafely(path, FormatSettingsFile(CurrentSettings()));
}

void TMainForm::SetCaptionFor(const QString& path) {
  current_file_ = path;
  last_folder_ = QFileInfo(path).absolutePath();
  setWindowTitle(base_caption_ + QStringLiteral(" - [") + QFileInfo(path).fileName() +
                 QStringLiteral("]"));
}

bool TMainForm::OpenFile(const QString& path) {
  SetCaptionFor(path);
  try {
    LoadSettings(path);
    return true;
  } catch (const std::exception& error) {
    ShowError(error);
    return false;
  }
}

void TMainForm::miOpenClick() {
  const QString path = shell_.GetOpenPath(this, last_folder_);
  if (!path.isEmpty()) OpenFile(path);
}

void TMainForm::miSaveClick() {
  if (current_file_.isEmpty()) {
    miSaveAsClick();
    return;
  }
  try {
    SaveSettings(current_file_);
  } catch (const std::exception& error) {
    ShowError(error);
  }
}

void TMainForm::miSaveAsClick() {
  const QString path = shell_.GetSavePath(this, last_folder_);
  if (path.isEmpty()) return;
  SetCaptionFor(path);
  try {
    SaveSettings(path);
  } catch (const std::exception& error) {
    ShowError(error);
  }
}

void TMainForm::miExitClick() { close(); }

void TMainForm::miHelpClick() {
  // Looked for at each request, so that a help installed meanwhile is found.
  const HelpPlace help = LocateHelp(QCoreApplication::applicationDirPath());
  const QString html = QDir(help.html_folder).filePath(QStringLiteral("index.html"));
  const QString candidates[] = {help.html_first ? html : help.chm,
                                help.html_first ? help.chm : html};
  bool found = false;
  for (const QString& file : candidates) {
    if (!QFileInfo::exists(file)) continue;
    found = true;
    if (shell_.OpenUrl(QUrl::fromLocalFile(file))) return;
  }
  const QString folder =
      QLatin1Char('"') + QDir::toNativeSeparators(help.html_folder) + QLatin1Char('"');
  ShowMessage(
      found ? QStringLiteral("No program here can show the help. Its pages are in the folder ") +
                  folder + QLatin1Char('.')
            : QStringLiteral("The help is missing. It belongs in the folder ") + folder +
                  QLatin1Char('.'));
}

void TMainForm::miPreviewClick() {
  // Made when first asked for: most sessions never open it, and start-up is shorter without.
  if (!PreviewForm) PreviewForm = new TPreviewForm(this);
  PreviewForm->show();
  UpdatePreview();
  PreviewForm->raise();
  PreviewForm->activateWindow();
}

void TMainForm::miCharsetClick(Charset charset) {
  ApplyCharset(charset);
  try {
    SaveRememberedCharset(charset);
  } catch (const std::exception& error) {
    ShowError(error);
  }
}

void TMainForm::ApplyCharset(Charset charset) {
  // The bytes as the old set read the fields, shown through the new one.
  const std::string dps = BytesFromField(DPS->text());
  const std::string text = BytesFromField(Text->text());
  SetFieldCharset(charset);
  LeftOut->Clear();  // what the old set could not hold, the new one may
  DPS->setText(FieldFromBytes(dps));
  Text->setText(FieldFromBytes(text));
  for (std::size_t i = 0; i < kCharsets.size(); ++i) {
    miCharset[i]->setChecked(kCharsets[i] == charset);
  }
  UpdatePreview();
}

void TMainForm::ConnectPreview() {
  for (QLineEdit* field : std::initializer_list<QLineEdit*>{PI1, DPS, Text}) {
    connect(field, &QLineEdit::textChanged, this, &TMainForm::UpdatePreview);
  }
  std::vector<QComboBox*> lists = {PTY, DI, MS, DPSS, TP, Parse, TA};
  lists.insert(lists.end(), AF.begin(), AF.end());
  for (QComboBox* list : lists) {
    connect(list, &QComboBox::currentIndexChanged, this, &TMainForm::UpdatePreview);
  }
}

void TMainForm::UpdatePreview() {
  if (PreviewForm && PreviewForm->isVisible())
    PreviewForm->ShowSettings(CurrentSettings(), FieldCharset());
}

void TMainForm::miAboutClick() {
  TAboutForm about(shell_, this);
  shell_.RunModal(about);
}

void TMainForm::ShowError(const std::exception& error) {
  ShowMessage(FromSystemText(DescribeError(error)));
}

void TMainForm::ShowMessage(const QString& message) {
  shell_.ShowError(this, QString::fromLatin1(kApplicationTitle), ErrorBoxText(message));
}

void TMainForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // While it is shown, the progress bar covers panel 0 exactly.
  if (ProgressBar1->parentWidget() != StatusBar1) {
    const bool visible = ProgressBar1->isVisible();
    ProgressBar1->setParent(StatusBar1);
    ProgressBar1->setVisible(visible);
  }
  ProgressBar1->setGeometry(StatusBar1->PanelRect(0));
}

void TMainForm::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // The arrows' blue stands out from the buttons of whatever palette is in force.
  const bool look = event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange;
  if (look && PI1ToPI2) {
    PI1ToPI2->setIcon(ArrowIcon(true, PI1ToPI2->palette()));
    PI2ToPI1->setIcon(ArrowIcon(false, PI2ToPI1->palette()));
  }
}

void TMainForm::closeEvent(QCloseEvent* event) {
  if (Busy()) {
    // The upload's waits run this window's events; the window must outlive the upload.
    close_after_upload_ = true;
    event->ignore();
    return;
  }
  Timer1->stop();
  ps_frame_list_.reset();
  SaveLastFolder(last_folder_);
  try {
    SaveRememberedMode(rbds_mode_);
  } catch (const std::exception& error) {
    ShowError(error);  // the window closes all the same
  }
  event->accept();
}

void TMainForm::UploadBegun() { SendToRDSBtn->setEnabled(false); }

void TMainForm::Programming(std::uint32_t byte_total) {
  ProgressBar1->setRange(1, static_cast<int>(byte_total));
  ProgressBar1->setValue(1);
  ProgressBar1->setVisible(true);
  SetPanel0(ProgrammingText(byte_total));
}

void TMainForm::Progressed(int position) { ProgressBar1->setValue(position); }

void TMainForm::Verified(bool passed, std::uint32_t elapsed_ms) {
  SetPanel0(ResultText(!passed, elapsed_ms));
}

void TMainForm::UploadEnded() {
  ProgressBar1->setVisible(false);
  SendToRDSBtn->setEnabled(true);
}

void TMainForm::ShowBackendHint(const QString& hint) {
  if (!hint.isEmpty()) StatusBar1->SetPanelText(0, hint);
}

void TMainForm::SetPanel0(const std::string& text) {
  StatusBar1->SetPanelText(0, QString::fromStdString(text));
}

}  // namespace k58
