// TFM_PlanLog: the planner's CSV log shown as text, read only and scrolled to its
// end, with the file's name. Opened modally by the planner window; Esc closes it.
// GUI thread.
#pragma once

#include <QDialog>

class QLineEdit;
class QPlainTextEdit;

class TFM_PlanLog : public QDialog {
  Q_OBJECT
 public:
  explicit TFM_PlanLog(const QString& fileName, QWidget* parent = nullptr);

  QLineEdit* ED_FileName;
  QPlainTextEdit* ME_Log;
};
