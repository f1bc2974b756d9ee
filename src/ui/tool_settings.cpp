#include "tool_settings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include "image/chip_catalogue.h"

namespace zisp::ui {
namespace {

// One file per user: the organisation and program names make its path.
QSettings Store() {
  return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Zantrel"),
                   QStringLiteral("zantrel-isp"));
}

const QString kChipKey = QStringLiteral("tool/chip");
const QString kFolderKey = QStringLiteral("tool/folder");

}  // namespace

QString ToolSettings::Chip() {
  const QString chip = Store().value(kChipKey).toString();
  // A chip the catalogue no longer has (another version wrote it) is ignored.
  return FindFamilyCode(chip.toStdString()) ? chip : QString();
}

void ToolSettings::SetChip(const QString& chip) {
  if (FindFamilyCode(chip.toStdString())) Store().setValue(kChipKey, chip);
}

QString ToolSettings::Folder() {
  const QString folder = Store().value(kFolderKey).toString();
  return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

void ToolSettings::SetFolderOf(const QString& filePath) {
  Store().setValue(kFolderKey, QFileInfo(filePath).absolutePath());
}

}  // namespace zisp::ui
