#include <QAction>
#include <QPushButton>
#include "PellControlUtilsQt.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QIntValidator>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTreeWidget>

#include "LightControls.h"
#include "PellControlUtils.h"

namespace PellControlUtils {

void Edit_SetText(QLineEdit* edit, const QString& text) {
  const QSignalBlocker block(edit);
  edit->setText(text);
}

void CheckBox_SetChecked(QAbstractButton* checkBox, bool checked) {
  const QSignalBlocker block(checkBox);
  checkBox->setChecked(checked);
}

void SpinEdit_SetValue(QSpinBox* spinEdit, int value) {
  const QSignalBlocker block(spinEdit);
  spinEdit->setValue(value);
}

int ComboBox_ActualNumber(const QComboBox* comboBox, int def) {
  if (comboBox->currentIndex() < 0) return def;
  bool ok = false;
  const int v = comboBox->currentData(PlObjectRole).toInt(&ok);
  return ok ? v : def;
}

int ComboBox_IndexOfNumber(const QComboBox* comboBox, int number) { return comboBox->findData(number, PlObjectRole); }

void ComboBox_SetIndex(QComboBox* comboBox, int index) {
  const QSignalBlocker block(comboBox);
  comboBox->setCurrentIndex(index);
}

void ComboBox_SetNumber(QComboBox* comboBox, int number) {
  ComboBox_SetIndex(comboBox, ComboBox_IndexOfNumber(comboBox, number));
}

void ComboBox_LoadHistory(QComboBox* comboBox, const TIniFile& ini, const QString& section) {
  const QString text = comboBox->currentText();
  const QSignalBlocker block(comboBox);
  comboBox->clear();
  comboBox->addItems(LoadHistory(ini, section));
  if (comboBox->isEditable()) comboBox->setEditText(text);
}

void ComboBox_SaveHistory(const QComboBox* comboBox, TIniFile& ini, const QString& section) {
  SaveHistory(ini, section, comboBox->currentText());
}

void Edit_AcceptIntegers(QLineEdit* edit) { edit->setValidator(new QIntValidator(edit)); }

QList<QMetaObject::Connection> Button_BindAction(QPushButton* button, QAction* action) {
  const auto sync = [button, action] {
    button->setText(action->text());
    button->setToolTip(action->toolTip());
    button->setEnabled(action->isEnabled());
    button->setVisible(action->isVisible());
  };
  sync();
  return {QObject::connect(action, &QAction::changed, button, sync),
          QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger)};
}

}  // namespace PellControlUtils
