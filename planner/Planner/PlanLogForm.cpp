/*
 * Builds the log viewer: a read-only field with the file's name above a read-only text view
 * without line wrapping, filled from the file decoded by Cp1250::decode.
 */
#include "PlanLogForm.h"

#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QVBoxLayout>

#include "Cp1250.h"

TFM_PlanLog::TFM_PlanLog(const QString& fileName, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("TFM_PlanLog"));
  setWindowTitle(QStringLiteral("Protokol plánovače úloh"));
  auto* layout = new QVBoxLayout(this);
  ED_FileName = new QLineEdit(fileName, this);
  ED_FileName->setObjectName(QStringLiteral("ED_FileName"));
  ED_FileName->setReadOnly(true);
  ME_Log = new QPlainTextEdit(this);
  ME_Log->setObjectName(QStringLiteral("ME_Log"));
  ME_Log->setReadOnly(true);
  ME_Log->setLineWrapMode(QPlainTextEdit::NoWrap);
  layout->addWidget(ED_FileName);
  layout->addWidget(ME_Log, 1);
  QFile file(fileName);
  // A file that cannot be opened leaves the view empty and shows no error.
  if (file.open(QIODevice::ReadOnly)) ME_Log->setPlainText(Cp1250::decode(file.readAll()));
  // Moving the cursor to the end and setting the scroll bar to its maximum shows the last rows
  // first.
  ME_Log->moveCursor(QTextCursor::End);
  ME_Log->verticalScrollBar()->setValue(ME_Log->verticalScrollBar()->maximum());
  resize(760, 480);
}
