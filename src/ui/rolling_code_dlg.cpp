/*
 * Edits the rolling code's start address, word length, rolling value and step value in a modal
 * dialog. exec fills the four edits from the file at m_strIniPath each time it opens. OK gathers
 * the edits back and writes them, with m_nAlignment, to that same file before closing. The
 * alignment line is built but kept hidden.
 */
#include "rolling_code_dlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QValidator>

#include "image/rolling_code.h"

namespace {

// Forces upper case as the user types, as the value and step fields do.
class UpperCaseValidator : public QValidator {
 public:
  using QValidator::QValidator;
  // The text is upper-cased in place and always accepted, so this changes case but rejects
  // nothing; the length limit comes from setMaxLength instead.
  State validate(QString& input, int&) const override {
    input = input.toUpper();
    return Acceptable;
  }
};

QLineEdit* AddEdit(QDialog* dlg, QGridLayout* grid, int row, const QString& label, int id) {
  auto* lbl = new QLabel(label, dlg);
  auto* edit = new QLineEdit(dlg);
  // Each edit is named after its numeric id, so 1037 gives "ctl1037".
  edit->setObjectName(QStringLiteral("ctl%1").arg(id));
  grid->addWidget(lbl, row, 0);
  grid->addWidget(edit, row, 1);
  return edit;
}

}  // namespace

CRollingCodeDlg::CRollingCodeDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Rolling Code"));
  setObjectName(QStringLiteral("RollingCodeDlg"));
  auto* grid = new QGridLayout(this);
  m_edtAddress = AddEdit(this, grid, 0, QStringLiteral("Start Address :"), 1037);
  m_edtWordLength = AddEdit(this, grid, 1, QStringLiteral("Word Length :"), 1038);
  m_edtValue = AddEdit(this, grid, 2, QStringLiteral("Rolling Value :"), 1035);
  m_edtStep = AddEdit(this, grid, 3, QStringLiteral("Step Value :"), 1036);
  m_lblAlignment = new QLabel(QStringLiteral("Word Alignment:"), this);
  m_edtAlignment = new QLineEdit(this);
  m_edtAlignment->setObjectName(QStringLiteral("ctl1041"));
  m_edtAlignment->setReadOnly(true);
  grid->addWidget(m_lblAlignment, 4, 0);
  grid->addWidget(m_edtAlignment, 4, 1);
  m_lblAlignment->hide();
  m_edtAlignment->hide();

  // Only the value and step fields are forced to upper case and set in a fixed-width font, so
  // their characters line up column by column.
  for (QLineEdit* e : {m_edtValue, m_edtStep}) e->setValidator(new UpperCaseValidator(e));
  QFont mono = m_edtValue->font();
  mono.setFamily(QStringLiteral("Monospace"));
  mono.setStyleHint(QFont::TypeWriter);
  m_edtValue->setFont(mono);
  m_edtStep->setFont(mono);
  m_edtValue->setMinimumWidth(190);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("ctl1"));
  buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("ctl2"));
  connect(buttons, &QDialogButtonBox::accepted, this, &CRollingCodeDlg::OnOK);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  grid->addWidget(buttons, 5, 0, 1, 2);
}

// The limits and texts are set on every call, so each opening shows what the file holds at that
// moment; the read values are upper-cased here because setText does not pass through the
// validator.
int CRollingCodeDlg::exec() {
  m_edtValue->setMaxLength(19);
  m_edtStep->setMaxLength(19);
  const zisp::RollingCodeFields fields = zisp::ReadRollingCodeDialog(m_strIniPath.toStdString());
  m_edtAddress->setText(QString::fromStdString(fields.startAddress));
  m_edtWordLength->setText(QString::fromStdString(fields.wordLength));
  m_edtValue->setText(QString::fromStdString(fields.rollingValue).toUpper());
  m_edtStep->setText(QString::fromStdString(fields.stepValue).toUpper());
  return QDialog::exec();
}

// The fields are written exactly as typed, and the dialog closes as accepted only after the write
// call returns.
void CRollingCodeDlg::OnOK() {
  zisp::RollingCodeFields fields;
  fields.startAddress = m_edtAddress->text().toStdString();
  fields.wordLength = m_edtWordLength->text().toStdString();
  fields.rollingValue = m_edtValue->text().toStdString();
  fields.stepValue = m_edtStep->text().toStdString();
  zisp::WriteRollingCodeDialog(m_strIniPath.toStdString(), m_nAlignment, fields);
  accept();
}
