#pragma once

#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <array>
#include <exception>
#include <memory>
#include <string>

#include "link/clock.h"
#include "link/encoder_link.h"
#include "link/upload.h"
#include "rds/charset.h"
#include "rds/dps.h"
#include "rds/station_settings.h"
#include "serve/client.h"
#include "ui/Colours.h"
#include "ui/FilteredEdit.h"
#include "ui/LeftOutNotes.h"
#include "ui/ListStyle.h"
#include "ui/PanelStatusBar.h"
#include "ui/Preview.h"
#include "ui/Ruler.h"
#include "ui/Shell.h"

namespace k58 {

inline constexpr char kApplicationTitle[] = "RDS/RBDS Encoder - Model K58 Tarquell Inc.";

// The application's name, icon and desktop entry. The title is deliberately not made the
// application's display name: Qt would append that to every title the window manager shows,
// and the caption that names the current file would lose the name.
void SetUpApplication();

// The program's one window: every value of the station's settings, the send button, the
// rulers, the status bar, the menus. The controls are public, named as the settings and the
// handlers know them.
class TMainForm : public QMainWindow, private UploadObserver {
  Q_OBJECT
 public:
  TMainForm(EncoderLink& link, Clock& clock, Shell& shell, QWidget* parent = nullptr);
  ~TMainForm() override;

  // The values the controls hold now.
  [[nodiscard]] StationSettings CurrentSettings() const;
  [[nodiscard]] const QString& CurrentFile() const { return current_file_; }

  // Opens a settings file as the Open command does after its dialog; false when it failed (the
  // error has then been shown).
  bool OpenFile(const QString& path);

  // A line for the user when the encoder cannot be reached on this computer at all (its driver
  // is not installed): shown in panel 0 beside "K58 absent", until the panel shows something
  // else.
  void ShowBackendHint(const QString& hint);

  // Sends, and shows the encoder's presence, through a running `k58ctl serve` at `address` that
  // holds the encoder `identity` (EncoderIdentity), whenever one does: the encoder then has one
  // owner, and this window lets it go. Without it (or while none answers) the window opens the
  // encoder itself.
  void UseService(std::string address, std::string identity);

  // The standard error box, for any error that ends a command: the application's title as
  // caption, a full stop added to the message when its last character sorts after ".".
  void ShowError(const std::exception& error);

  // Handlers, named after their control and event.
  void ModeBtnClick();
  void TAChange();
  void Timer1Timer();
  void SendToRDSBtnClick();
  void PI1ToPI2Click();
  void PI2ToPI1Click();
  void miOpenClick();
  // The station's own settings the running service holds, in place of the fields' values.
  void miOpenOnAirClick();
  void miSaveClick();
  void miSaveAsClick();
  void miExitClick();
  void miHelpClick();
  void miAboutClick();
  // View menu: the on-air preview, and the character set the fields show their bytes in.
  void miPreviewClick();
  void miCharsetClick(Charset charset);

  FilteredEdit* PI1;
  QToolButton* PI1ToPI2 = nullptr;
  QToolButton* PI2ToPI1 = nullptr;
  FilteredEdit* PI2;
  QPushButton* ModeBtn;
  QComboBox* PTY;
  QComboBox* DI;
  std::array<QComboBox*, kAfCount> AF;  // AF1 to AF7
  QComboBox* MS;
  QComboBox* DPSS;
  QComboBox* TP;
  QComboBox* Parse;
  QComboBox* TA;
  Ruler* PB1;
  FilteredEdit* DPS;
  QPushButton* SendToRDSBtn;
  QProgressBar* ProgressBar1;
  Ruler* PB2;
  FilteredEdit* Text;
  PanelStatusBar* StatusBar1;
  LeftOutNotes* LeftOut;  // the note in panel 0 of what the text fields left out
  QTimer* Timer1;
  QAction* miPreview;
  std::array<QAction*, kCharsets.size()> miCharset;  // in the order of kCharsets
  TPreviewForm* PreviewForm = nullptr;               // made when first shown

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void CreateControls(QWidget* client);
  void CreateMenu();
  void SetTabOrder();
  void DescribeControls();
  void SetDefaults();
  void ApplyMode();
  void FillPtyKeepingIndex();
  void LoadSettings(const QString& path);
  void SaveSettings(const QString& path);
  void ShowSettings(const StationSettings& settings, const std::string& call_letters);
  void SetCaptionFor(const QString& path);
  // Shows the fields' bytes through `charset` from now on; the bytes stay as they are.
  void ApplyCharset(Charset charset);
  // Has the preview, when it is shown, follow every change of the controls.
  void ConnectPreview();
  void UpdatePreview();
  // A message in the standard error box.
  void ShowMessage(const QString& message);
  // The service that holds this window's encoder, when one answers.
  [[nodiscard]] std::unique_ptr<serve::ServiceClient> FindService() const;
  // Sends the fields through it; false when there is none (the window sends itself).
  bool SendThroughService();
  // An upload under way, the window's own or the service's for it.
  [[nodiscard]] bool Busy() const { return uploader_.running() || sending_through_service_; }

  // How the upload shows itself in this window.
  // An upload as the window shows it: the send button, the progress bar over panel 0, and the
  // panel's text.
  void UploadBegun() override;
  void Programming(std::uint32_t byte_total) override;
  void Progressed(int position) override;
  void Verified(bool passed, std::uint32_t elapsed_ms) override;
  void UploadEnded() override;
  void SetPanel0(const std::string& text);

  EncoderLink& link_;
  Shell& shell_;
  Uploader uploader_;
  std::unique_ptr<PsFrameList> ps_frame_list_;
  QString current_file_;
  QString base_caption_;
  QString last_folder_;  // where the file dialogs start
  bool rbds_mode_ = false;
  bool close_after_upload_ = false;
  std::string service_address_;
  std::string encoder_identity_;  // empty: no service is looked for
  bool sending_through_service_ = false;
};

// The text of the standard error box for an error message.
[[nodiscard]] QString ErrorBoxText(const QString& message);

}  // namespace k58
