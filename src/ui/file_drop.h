#pragma once
// Which files dropped on the tool-mode window are taken: exactly one local
// .KX6, .hex or .bin file (any letter case). Anything else is refused with a
// sentence for the user.
#include <QList>
#include <QString>
#include <QUrl>

namespace zisp::ui {

enum class DroppedKind { Refused, Kx6, Hex, Bin };

struct DroppedFile {
  DroppedKind kind = DroppedKind::Refused;
  QString path;     // the local file, when taken
  QString message;  // why it is refused
};

DroppedFile ClassifyDrop(const QList<QUrl>& urls);

// The kind belongs to the 32-bit chips (HEX, BIN) rather than the 8-bit ones.
inline bool IsKind32(DroppedKind kind) { return kind == DroppedKind::Hex || kind == DroppedKind::Bin; }

}  // namespace zisp::ui
