/*
 * Builds the chip-choice dialog and runs it modally. Each exec refills the list from
 * zisp::ShownChipNames, disables OK and, when the preselected name is found, selects it. Mouse
 * events on the list's viewport reach the dialog through its event filter. A left-button release
 * copies the selected row's text into m_strSelChip and enables OK; a left double click does the
 * same and then accepts. m_strSelChip is only written while a row is selected, so a click on empty
 * space leaves the earlier name, which also outlives a cancelled opening.
 */
#include "chip_list.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "image/chip_catalogue.h"

Chip_List::Chip_List(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("CHIP LIST"));
  setObjectName(QStringLiteral("ChipListDlg"));

  m_lstChip = new QListWidget(this);
  m_lstChip->setObjectName(QStringLiteral("ctl1009"));
  // List mode: names flow down a column, then into the next column.
  m_lstChip->setViewMode(QListView::ListMode);
  m_lstChip->setFlow(QListView::TopToBottom);
  m_lstChip->setWrapping(true);
  // Adjust lays the items out again whenever the view is resized, so the number of columns follows
  // the dialog's size.
  m_lstChip->setResizeMode(QListView::Adjust);
  m_lstChip->setSpacing(1);
  m_lstChip->setSelectionMode(QAbstractItemView::SingleSelection);
  // Mouse events go to the viewport, not to the list widget, so the filter is installed there.
  m_lstChip->viewport()->installEventFilter(this);

  m_btnOk = new QPushButton(QStringLiteral("OK"), this);
  m_btnOk->setObjectName(QStringLiteral("ctl1"));
  m_btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
  m_btnCancel->setObjectName(QStringLiteral("ctl2"));
  m_btnOk->setDefault(true);
  connect(m_btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(m_btnCancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(m_btnOk);
  buttons->addWidget(m_btnCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_lstChip, 1);
  layout->addLayout(buttons);
  resize(430, 300);
}

int Chip_List::exec() {
  // OK only becomes enabled through OnClickList, so an opening with nothing selected starts with
  // OK disabled.
  m_btnOk->setEnabled(false);
  m_lstChip->clear();
  for (const char* name : zisp::ShownChipNames()) m_lstChip->addItem(QString::fromLatin1(name));
  if (!m_strPreselect.isEmpty()) {
    // Only a row whose text equals the preselected name is chosen; with no such row the list opens
    // with nothing selected and OK disabled.
    const auto rows = m_lstChip->findItems(m_strPreselect, Qt::MatchExactly);
    if (!rows.isEmpty()) {
      m_lstChip->setCurrentItem(rows.first());
      m_lstChip->scrollToItem(rows.first());
      // Copies the name and enables OK, as a click on the row would.
      OnClickList();
    }
  }
  return QDialog::exec();
}

bool Chip_List::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_lstChip->viewport()) {
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
      // A press on empty space leaves no item selected, as in a list view.
      auto* me = static_cast<QMouseEvent*>(event);
      if (!m_lstChip->indexAt(me->position().toPoint()).isValid()) m_lstChip->clearSelection();
    }
    // By the release the list has already handled the press and updated its selection, so
    // OnClickList reads the row under the click.
    if (event->type() == QEvent::MouseButtonRelease) {
      auto* me = static_cast<QMouseEvent*>(event);
      if (me->button() == Qt::LeftButton) OnClickList();
    } else if (event->type() == QEvent::MouseButtonDblClick) {
      auto* me = static_cast<QMouseEvent*>(event);
      if (me->button() == Qt::LeftButton) {
        OnDblclkList();
        // Consuming the event keeps the list's own double-click handling from running once the
        // dialog has been accepted.
        return true;
      }
    }
  }
  return QDialog::eventFilter(watched, event);
}

void Chip_List::OnClickList() {
  const QList<QListWidgetItem*> selected = m_lstChip->selectedItems();
  // No selection leaves m_strSelChip and the OK button as they were.
  if (selected.isEmpty()) return;
  m_strSelChip = selected.first()->text();
  m_btnOk->setEnabled(true);
}

void Chip_List::OnDblclkList() {
  OnClickList();
  // Closes whether or not an item is selected; the name is then the old one.
  accept();
}
