#pragma once
// The DEVICE LIST dialog: every attached device with a check box; the ticked
// rows (0 to 7) form the device mask of a run. The tick rules themselves are
// the core's (zisp::DeviceListSelection); this class shows them.
#include <QDialog>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/device_lookup.h"

class QTreeWidget;
class QTreeWidgetItem;
class QPushButton;

class CDevice_List : public QDialog {
  Q_OBJECT

 public:
  explicit CDevice_List(QWidget* parent = nullptr);
  ~CDevice_List() override;

  // The devices to offer, by serial, in device-table order.
  void SetDevices(std::vector<std::string> serials);
  // Fills the list, ticks every row and runs modally.
  int exec() override;

  uint32_t SelectMask() const { return m_dwSelectMask; }
  int DeviceCount() const { return m_nDeviceCount; }
  // 1 when the next "Select All" ticks every row, 0 when it unticks them.
  int SelectAllState() const { return m_nSelectAll; }
  QTreeWidget* List() const { return m_lstDevice; }
  QPushButton* SelectAllButton() const { return m_btnSelectAll; }
  QPushButton* OkButton() const { return m_btnOk; }
  QPushButton* CancelButton() const { return m_btnCancel; }

 private:
  void FillList();
  void ShowTicks();
  void OnSelectAll();
  void OnItemChanged(QTreeWidgetItem* item, int column);
  void OnOK();

  QTreeWidget* m_lstDevice = nullptr;     // 1009
  QPushButton* m_btnOk = nullptr;         // 1030
  QPushButton* m_btnSelectAll = nullptr;  // 1032
  QPushButton* m_btnCancel = nullptr;     // 1031
  uint32_t m_dwSelectMask = 0;
  int m_nDeviceCount = 0;
  int m_nSelectAll = 0;
  std::vector<std::string> m_serials;
  std::unique_ptr<zisp::DeviceListSelection> m_selection;
  bool m_bFilling = false;
};
