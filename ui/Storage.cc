#include "ui/Storage.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QStringDecoder>

#include "rds/error.h"
#include "store/settings_file.h"
#include "ui/FieldText.h"

namespace k58 {
namespace {

constexpr char kKeyPath[] = "Software\\Tarquell\\confK58\\";
constexpr char kMakerWebAddressName[] = "MakerWebAddress";
constexpr char kDefaultMakerWebAddress[] = "https://www.tarquell.com/";

// Writes one remembered value, as the registry writes a value under the program's key: an error
// when the key cannot be created or the value not stored.
void SaveRememberedText(const char* name, const QString& text) {
  QSettings settings(kOrganisation, kApplication);
  // Writing a value unchanged would still rewrite the file and wait for the disk, twice, at
  // every close.
  const QVariant stored = settings.value(name);
  if (stored.typeId() == QMetaType::QString && stored.toString() == text) return;
  if (!settings.isWritable()) throw Error(std::string("Failed to create key ") + kKeyPath);
  settings.setValue(name, text);
  settings.sync();
  if (settings.status() != QSettings::NoError) {
    throw Error(std::string("Failed to set data for '") + name + "'");
  }
}

}  // namespace

bool LoadRememberedMode() {
  const QSettings settings(kOrganisation, kApplication);
  const QVariant value = settings.value(kModeValueName);
  if (value.typeId() != QMetaType::QString) return false;  // missing, or not text
  return ReadStoredInteger(value.toString().toLatin1().toStdString()) != 0;
}

void SaveRememberedMode(bool rbds_mode) {
  SaveRememberedText(kModeValueName, rbds_mode ? QStringLiteral("1") : QStringLiteral("0"));
}

QString LoadLastFolder() {
  return QSettings(kOrganisation, kApplication).value(kLastFolderName).toString();
}

QString DialogFolder(const QString& last_folder) {
  if (!last_folder.isEmpty()) return last_folder;
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (!documents.isEmpty() && QFileInfo(documents).isDir()) return documents;
  return QDir::homePath();
}

void SaveLastFolder(const QString& folder) {
  QSettings settings(kOrganisation, kApplication);
  if (folder.isEmpty() || settings.value(kLastFolderName).toString() == folder) return;
  settings.setValue(kLastFolderName, folder);
}

void WriteFileSafely(const QString& path, const std::string& bytes) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    const QString shown = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    throw Error("Cannot create file \"" + shown.toStdString() + "\". " +
                file.errorString().toStdString());
  }
  // A full disk can show only at flush; without these checks a truncated file would be
  // committed over a good one.
  const auto size = static_cast<qint64>(bytes.size());
  if (file.write(bytes.data(), size) != size || !file.flush() || !file.commit()) {
    file.cancelWriting();
    throw Error("Stream write error");
  }
}

QString FromSystemText(const std::string& text) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString decoded = utf8(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
  if (!utf8.hasError()) return decoded;
  return FieldFromBytes(text);
}

QString MakerWebAddress() {
  const QSettings settings(kOrganisation, kApplication);
  return settings.value(kMakerWebAddressName, QString::fromLatin1(kDefaultMakerWebAddress))
      .toString();
}

Charset LoadRememberedCharset() {
  const QSettings settings(kOrganisation, kApplication);
  const std::string name = settings.value(kCharsetValueName).toString().toStdString();
  return CharsetFromName(name).value_or(kDefaultCharset);
}

void SaveRememberedCharset(Charset charset) {
  const std::string_view name = CharsetName(charset);
  SaveRememberedText(kCharsetValueName, QString::fromLatin1(name.data(), name.size()));
}

}  // namespace k58
