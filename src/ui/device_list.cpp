/*
 * Shows the serials given to SetDevices as a one-column list of check boxes and keeps the ticks in
 * a zisp::DeviceListSelection that is built afresh on each exec. Ticks pass both ways. ShowTicks
 * copies the selection's state into the rows, and OnItemChanged copies a tick the user changes
 * back into the selection. m_bFilling keeps the itemChanged signals raised by the code's own
 * writes from echoing back. OK stores the selection's mask before accepting; Cancel leaves the 0
 * that FillList set.
 */
#include "device_list.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
// Each row carries its index into m_serials, so OnItemChanged can find the device without
// depending on the row's position.
constexpr int kDeviceIndexRole = Qt::UserRole;
}

CDevice_List::CDevice_List(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("DEVICE LIST"));
  setObjectName(QStringLiteral("DeviceListDlg"));

  m_lstDevice = new QTreeWidget(this);
  m_lstDevice->setObjectName(QStringLiteral("ctl1009"));
  m_lstDevice->setRootIsDecorated(false);
  m_lstDevice->setColumnCount(1);
  m_lstDevice->setHeaderLabels({QStringLiteral("Device Name")});
  m_lstDevice->header()->setStretchLastSection(true);
  m_lstDevice->setSelectionMode(QAbstractItemView::SingleSelection);
  // itemChanged also fires when the code sets a check state, hence the m_bFilling guard in the
  // slot.
  connect(m_lstDevice, &QTreeWidget::itemChanged, this, &CDevice_List::OnItemChanged);

  m_btnOk = new QPushButton(QStringLiteral("OK"), this);
  m_btnOk->setObjectName(QStringLiteral("ctl1030"));
  m_btnSelectAll = new QPushButton(QStringLiteral("Select All"), this);
  m_btnSelectAll->setObjectName(QStringLiteral("ctl1032"));
  m_btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  m_btnCancel->setObjectName(QStringLiteral("ctl1031"));
  m_btnOk->setDefault(true);
  connect(m_btnOk, &QPushButton::clicked, this, &CDevice_List::OnOK);
  connect(m_btnSelectAll, &QPushButton::clicked, this, &CDevice_List::OnSelectAll);
  connect(m_btnCancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(m_btnSelectAll);
  buttons->addStretch(1);
  buttons->addWidget(m_btnOk);
  buttons->addWidget(m_btnCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_lstDevice, 1);
  layout->addLayout(buttons);
  resize(360, 240);
}

CDevice_List::~CDevice_List() = default;

void CDevice_List::SetDevices(std::vector<std::string> serials) { m_serials = std::move(serials); }

int CDevice_List::exec() {
  FillList();
  return QDialog::exec();
}

void CDevice_List::FillList() {
  m_bFilling = true;
  // Cleared on each opening, so a rejected dialog reports an empty mask.
  m_dwSelectMask = 0;
  m_nDeviceCount = static_cast<int>(m_serials.size());
  // A new selection for each opening: ticks from an earlier opening are not carried over.
  m_selection = std::make_unique<zisp::DeviceListSelection>(m_serials);
  m_nSelectAll = 0;  // every row starts ticked, so the first press unticks
  m_lstDevice->clear();
  for (int i = 0; i < m_nDeviceCount; ++i) {
    auto* row = new QTreeWidgetItem(m_lstDevice);
    // Serial numbers are 8-bit text in the local code page.
    row->setText(0, QString::fromLocal8Bit(m_serials[i].c_str()));
    row->setData(0, kDeviceIndexRole, i);
    // The box only appears once a check state is set, which ShowTicks does for every row.
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
  }
  ShowTicks();
  m_bFilling = false;
}

void CDevice_List::ShowTicks() {
  // Restored rather than cleared, so a call from inside FillList leaves the flag set until
  // FillList itself ends.
  const bool wasFilling = m_bFilling;
  m_bFilling = true;
  for (int i = 0; i < m_lstDevice->topLevelItemCount(); ++i) {
    m_lstDevice->topLevelItem(i)->setCheckState(
        0, m_selection->ticked(static_cast<size_t>(i)) ? Qt::Checked : Qt::Unchecked);
  }
  m_bFilling = wasFilling;
}

void CDevice_List::OnSelectAll() {
  m_selection->pressSelectAll();
  m_nSelectAll = m_nSelectAll == 1 ? 0 : 1;
  ShowTicks();
}

void CDevice_List::OnItemChanged(QTreeWidgetItem* item, int column) {
  // Skips writes made by the code, other columns, and any change before the first exec has built a
  // selection.
  if (m_bFilling || column != 0 || !m_selection) return;
  const int row = item->data(0, kDeviceIndexRole).toInt();
  m_selection->setTicked(static_cast<size_t>(row), item->checkState(0) == Qt::Checked);
}

void CDevice_List::OnOK() {
  // Without a selection (exec never ran) the mask is 0.
  m_dwSelectMask = m_selection ? m_selection->mask() : 0;
  accept();
}
