#pragma once
// What tool mode remembers for the user between starts: the chip last chosen
// in the CHIP LIST and the folder of the last file loaded. Kept with the
// platform's settings store in the user's configuration folder
// ($XDG_CONFIG_HOME/Zantrel/zantrel-isp.conf on Linux). The password is never
// stored; package mode neither reads nor writes any of it.
#include <QString>

namespace zisp::ui {

class ToolSettings {
 public:
  // The remembered chip when it is still in the chip catalogue, else empty.
  static QString Chip();
  static void SetChip(const QString& chip);
  // The folder of the last file loaded, when it still exists, else empty.
  static QString Folder();
  static void SetFolderOf(const QString& filePath);
};

}  // namespace zisp::ui
