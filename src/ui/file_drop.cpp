/*
 * Sorts a drop of URLs into one firmware file with its kind, or a refusal with a sentence for the
 * user. The checks run in order: count, local file, then directory or suffix. The first check that
 * fails returns at once, with the kind still Refused and the path empty.
 */
#include "file_drop.h"

#include <QFileInfo>

namespace zisp::ui {

DroppedFile ClassifyDrop(const QList<QUrl>& urls) {
  DroppedFile dropped;
  const QString only = QStringLiteral("Only a .KX6, .hex or .bin firmware file can be loaded");
  if (urls.size() != 1) {
    // An empty list gets only the general sentence and a full stop; two or more URLs get the
    // one-at-a-time sentence instead.
    dropped.message = urls.isEmpty()
                          ? only + QStringLiteral(".")
                          : QStringLiteral("Drop one firmware file at a time (.KX6, .hex or .bin).");
    return dropped;
  }
  const QUrl& url = urls.first();
  if (!url.isLocalFile()) {
    dropped.message =
        only + QStringLiteral("; %1 is not a file on this computer.").arg(url.toDisplayString());
    return dropped;
  }
  const QString path = url.toLocalFile();
  const QFileInfo info(path);
  // Lower-cased, so "APP.KX6" and "app.kx6" both match; for "a.tar.hex" only the last part, "hex",
  // counts.
  const QString suffix = info.suffix().toLower();
  if (info.isDir() ||
      (suffix != QLatin1String("kx6") && suffix != QLatin1String("hex") && suffix != QLatin1String("bin"))) {
    dropped.message = only + QStringLiteral("; %1 is not one.").arg(info.fileName());
    return dropped;
  }
  dropped.path = path;
  dropped.kind = suffix == QLatin1String("kx6")   ? DroppedKind::Kx6
                 : suffix == QLatin1String("hex") ? DroppedKind::Hex
                                                  : DroppedKind::Bin;
  return dropped;
}

}  // namespace zisp::ui
