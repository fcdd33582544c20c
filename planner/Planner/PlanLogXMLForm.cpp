/*
 * Builds the XML log viewer: the file's name in a read-only field and a text browser that shows
 * either the given error as plain text or the file, decoded by Cp1250::decode and turned into HTML
 * by XmlLogToHtml.
 */
#include "PlanLogXMLForm.h"

#include <QFile>
#include <QLineEdit>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "Cp1250.h"
#include "OspreyClasses.h"

TFM_PlanLogXML::TFM_PlanLogXML(const QString& xmlFile, const QString& error, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("TFM_PlanLogXML"));
  setWindowTitle(QStringLiteral("Protokol plánovače úloh"));
  auto* layout = new QVBoxLayout(this);
  ED_FileName = new QLineEdit(xmlFile, this);
  ED_FileName->setObjectName(QStringLiteral("ED_FileName"));
  ED_FileName->setReadOnly(true);
  WB_Log = new QTextBrowser(this);
  WB_Log->setObjectName(QStringLiteral("WB_Log"));
  // With open links off, clicking a link in the page does not replace the shown log.
  WB_Log->setOpenLinks(false);
  layout->addWidget(ED_FileName);
  layout->addWidget(WB_Log, 1);
  QFile file(xmlFile);
  // A non-empty error wins even when the file exists; a file that cannot be opened leaves the page
  // blank.
  if (!error.isEmpty())
    WB_Log->setPlainText(error);
  else if (file.open(QIODevice::ReadOnly))
    WB_Log->setHtml(XmlLogToHtml(Cp1250::decode(file.readAll())));
  resize(760, 480);
}
