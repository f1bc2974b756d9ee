#pragma once
// What a person does at the window in the tests: the chips a run is made
// with, the firmware files they load, and Load File with its CHIP LIST
// answered.
#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QString>
#include <QTest>
#include <QTimer>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/bootloader_model.h"
#include "ui/chip_list.h"
#include "ui/dialog_template.h"
#include "ui/isp_dlg.h"
#include "ui/ui_seams.h"

namespace zisp::uitest {

// A whole run on a simulated device stays far below this.
inline constexpr int kRunTimeoutMs = 120000;

inline sim::BootloaderConfig Family(int code) {
  sim::BootloaderConfig config;
  config.familyCode = code;
  return config;
}

// A device of the family at the tool's default target ids, which a window
// without a package looks for.
inline sim::BootloaderConfig AtToolIds(int family) {
  sim::BootloaderConfig config = Family(family);
  config.vid = 0x0C45;
  config.pid = 0x7903;
  return config;
}

// The data rows of a case run once per chip width: "family" and "chip", an
// 8-bit chip (loaded from a KX6 file) and a 32-bit one (from a HEX file).
inline void OneChipOfEachWidth() {
  QTest::addColumn<int>("family");
  QTest::addColumn<QString>("chip");
  QTest::newRow("8-bit") << 0 << QStringLiteral("KX6P7764");
  QTest::newRow("32-bit") << 9 << QStringLiteral("KX48P72x");
}

// A KX6 file: the chip name right-aligned in the header, then the code part.
inline QByteArray Kx6(const std::string& chip, const std::vector<uint8_t>& code) {
  QByteArray header(256, '\0');
  const QByteArray field = QByteArray(chip.c_str()).rightJustified(15, ' ') + ' ';
  header.replace(0, field.size(), field);
  return header + QByteArray(reinterpret_cast<const char*>(code.data()), qsizetype(code.size()));
}

// The whole image as Intel HEX, 16 data bytes a record.
inline QByteArray Hex(const std::vector<uint8_t>& image) {
  QByteArray text;
  for (size_t at = 0; at < image.size(); at += 16) {
    QByteArray record;
    record.append(char(16)).append(char(at >> 8)).append(char(at & 0xFF)).append(char(0));
    record.append(reinterpret_cast<const char*>(&image[at]), 16);
    uint8_t sum = 0;
    for (char c : record) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    record.append(char(-sum));
    text += ":" + record.toHex().toUpper() + "\n";
  }
  return text + ":00000001FF\n";
}

inline QString WriteFile(const QString& dir, const QString& name, const QByteArray& bytes) {
  const QString path = QDir(dir).filePath(name);
  QFile f(path);
  f.open(QIODevice::WriteOnly);
  f.write(bytes);
  return path;
}

// Answers every CHIP LIST that opens while it lives, with a click on the
// chip's row and OK (or Cancel for an empty chip), and counts them. Gone with
// its scope, so an unexpected list cannot be answered by a later case.
class ChipListAnswer {
 public:
  explicit ChipListAnswer(QString chip) : m_chip(std::move(chip)) {
    QObject::connect(&m_poll, &QTimer::timeout, [this] {
      auto* list = qobject_cast<Chip_List*>(QApplication::activeModalWidget());
      if (!list || list == m_last) return;
      m_last = list;
      ++shown;
      if (m_chip.isEmpty()) {
        list->reject();
        return;
      }
      const auto rows = list->List()->findItems(m_chip, Qt::MatchExactly);
      QVERIFY(!rows.isEmpty());
      QTest::mouseClick(list->List()->viewport(), Qt::LeftButton, {},
                        list->List()->visualItemRect(rows.first()).center());
      QTest::mouseClick(list->OkButton(), Qt::LeftButton);
    });
    m_poll.start(10);
  }
  // The next opening counts as new even though the dialog object is the same.
  void rearm() { m_last = nullptr; }

  int shown = 0;

 private:
  QString m_chip;
  QTimer m_poll;
  Chip_List* m_last = nullptr;
};

// Load File as a person does it: the chip's row in CHIP LIST, then the file.
inline void LoadFile(CKX6P7760_ISPDlg* dlg, const QString& chip, const QString& path) {
  ui::SetOpenFileHandler([path](const ui::OpenFileRequest&) { return std::optional<QString>(path); });
  ChipListAnswer answer(chip);
  QTest::mouseClick(static_cast<QPushButton*>(dlg->GetDlgItem(ui::IDC_BTN_LOADFILE)), Qt::LeftButton);
  QCOMPARE(answer.shown, 1);
}

}  // namespace zisp::uitest
