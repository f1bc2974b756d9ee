/*
 * Builds the fixed-size About dialog as one row: the 32-pixel application icon, a label with the
 * version from the ZISP_VERSION build macro, and an OK button that is the default and accepts the
 * dialog.
 */
#include "about_dlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app_icons.h"

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About Zantrel USB MCU ISP Tool for ICE only"));
  setObjectName(QStringLiteral("AboutDlg"));

  auto* icon = new QLabel(this);
  icon->setPixmap(zisp::ui::AppIconPixmap(32));
  icon->setFixedSize(32, 32);

  m_lblVersion = new QLabel(this);
  m_lblVersion->setObjectName(QStringLiteral("ctl1034"));
  m_lblVersion->setMinimumWidth(180);
  // The version shown here is the one the Debian package and
  // "zantrel-isp-cli --version" carry, so support can match them.
  m_lblVersion->setText(QStringLiteral("Zantrel USB MCU ISP Tool, version " ZISP_VERSION));

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("ctl1"));
  // As the default button, OK also answers the Enter key.
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  auto* row = new QHBoxLayout;
  row->addWidget(icon, 0, Qt::AlignTop);
  row->addWidget(m_lblVersion, 1);
  row->addWidget(ok, 0, Qt::AlignTop);
  setLayout(row);
  // Sized to what the layout asks for but at least 330 by 80, then fixed, so the user cannot
  // resize it.
  setFixedSize(sizeHint().expandedTo(QSize(330, 80)));
}
