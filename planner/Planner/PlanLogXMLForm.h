// TFM_PlanLogXML: the XML log of one planner task (the CSV log's rows of that task
// in their XML form) shown as a formatted page, with the XML file's name. Opened
// modally by the planner window; Esc closes it. GUI thread.
#pragma once

#include <QDialog>

class QLineEdit;
class QTextBrowser;

class TFM_PlanLogXML : public QDialog {
  Q_OBJECT
 public:
  // Shows XmlFile; Error (when not empty) stands instead, e.g. why it was not written.
  TFM_PlanLogXML(const QString& xmlFile, const QString& error, QWidget* parent = nullptr);

  QLineEdit* ED_FileName;
  QTextBrowser* WB_Log;
};
