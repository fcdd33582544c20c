/*
 * Small helpers for Qt controls. Setters block the control's signals, so that a value set by code
 * does not run its change handlers. Combo boxes are addressed by a number stored under
 * PlObjectRole. The rest build actions, button bindings, OK/Cancel boxes, browse rows, read-only
 * server rows and table check lists.
 */
#include <QAction>
#include <QPushButton>
#include "PellControlUtilsQt.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QToolButton>
#include <QTreeWidget>

#include "LightControls.h"
#include "PellControlUtils.h"

namespace PellControlUtils {

// Qt stacks override cursors, so nested instances restore correctly as long as each one is
// destroyed in reverse order.
TWaitCursor::TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
TWaitCursor::~TWaitCursor() { QApplication::restoreOverrideCursor(); }

// The blocker is released at the end of the scope, after setText has emitted nothing, so handlers
// connected to the edit see no change made by code.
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

// Returns def when nothing is selected (index -1) or when the item's PlObjectRole data does not
// convert to int.
int ComboBox_ActualNumber(const QComboBox* comboBox, int def) {
  if (comboBox->currentIndex() < 0) return def;
  bool ok = false;
  const int v = comboBox->currentData(PlObjectRole).toInt(&ok);
  return ok ? v : def;
}

// Returns -1 when no item carries that number.
int ComboBox_IndexOfNumber(const QComboBox* comboBox, int number) { return comboBox->findData(number, PlObjectRole); }

void ComboBox_SetIndex(QComboBox* comboBox, int index) {
  const QSignalBlocker block(comboBox);
  comboBox->setCurrentIndex(index);
}

// A number that is absent gives index -1, which leaves the combo box with no selection.
void ComboBox_SetNumber(QComboBox* comboBox, int number) {
  ComboBox_SetIndex(comboBox, ComboBox_IndexOfNumber(comboBox, number));
}

// The current text is taken before clear() wipes it, and it is put back only for an editable box,
// where it may be text that is not in the list.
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

// The validator is parented to the edit, so it is deleted along with it.
void Edit_AcceptIntegers(QLineEdit* edit) { edit->setValidator(new QIntValidator(edit)); }

QAction* NewAction(QObject* owner, const char* name, const QString& caption, const QString& hint) {
  auto* action = Named(new QAction(caption, owner), name);
  if (!hint.isEmpty()) action->setToolTip(hint);
  return action;
}

// Runs sync once at once, so the button matches the action before any changed signal arrives.
QList<QMetaObject::Connection> Button_BindAction(QPushButton* button, QAction* action) {
  const auto sync = [button, action] {
    button->setText(action->text());
    button->setToolTip(action->toolTip());
    button->setEnabled(action->isEnabled());
    button->setVisible(action->isVisible());
  };
  sync();
  // The two connections are returned so the caller can disconnect them before binding the same
  // button to another action.
  return {QObject::connect(action, &QAction::changed, button, sync),
          QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger)};
}

QDialogButtonBox* Dialog_OkCancel(QDialog* dialog, QWidget* parent, const QString& okText, const QString& cancelText,
                                  const std::function<void()>& onOK) {
  auto* box = Named(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, parent), "BB_Buttons");
  QPushButton* ok = box->button(QDialogButtonBox::Ok);
  ok->setText(okText);
  ok->setObjectName(QStringLiteral("BT_OK"));
  ok->setDefault(true);
  QPushButton* cancel = box->button(QDialogButtonBox::Cancel);
  cancel->setText(cancelText);
  cancel->setObjectName(QStringLiteral("BT_Cancel"));
  // A given onOK replaces accept, so the dialog stays open unless onOK closes it itself.
  if (onOK)
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, onOK);
  else
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return box;
}

QToolButton* BrowseButton(QWidget* parent, const char* name, const QString& hint) {
  auto* button = Named(new QToolButton(parent), name);
  button->setText(QStringLiteral("..."));
  button->setToolTip(hint);
  return button;
}

QHBoxLayout* BrowseRow(QWidget* field, QToolButton* button) {
  auto* row = new QHBoxLayout;
  row->addWidget(field, 1);
  row->addWidget(button);
  return row;
}

void AddServerRows(QFormLayout* form, QWidget* parent, TPlEdit*& protocol, TPlEdit*& name, const QString& nameCaption) {
  protocol = Named(new TPlEdit(parent), "ED_ServerProtocol");
  name = Named(new TPlEdit(parent), "ED_ServerName");
  // Both fields are only displayed, never typed into.
  for (TPlEdit* e : {protocol, name}) e->setReadOnly(true);
  form->addRow(QStringLiteral("Protokol:"), protocol);
  form->addRow(nameCaption, name);
}

TPlCheckListBox* NewTableCheckList(QWidget* parent, const char* name) {
  auto* list = Named(new TPlCheckListBox(parent), name);
  list->setSortingEnabled(true);
  // The context menu lists the actions added to the widget, such as those added by
  // AddTableCheckActions.
  list->setContextMenuPolicy(Qt::ActionsContextMenu);
  return list;
}

// The actions are only created and added to the list; the caller connects their triggered signals.
void AddTableCheckActions(QWidget* list, QObject* owner, QAction*& selectAll, QAction*& unselectAll) {
  selectAll = Named(new QAction(QStringLiteral("Označit tabulky"), owner), "AC_SelectAllTables");
  unselectAll = Named(new QAction(QStringLiteral("Odoznačit tabulky"), owner), "AC_UnSelectAllTables");
  list->addAction(selectAll);
  list->addAction(unselectAll);
}

// A disabled list is left untouched and returns false. With the list's signals blocked, checking
// every item emits no per-item change.
bool CheckListBox_CheckAll(TPlCheckListBox* list, bool checked) {
  if (!list->isEnabled()) return false;
  const QSignalBlocker quiet(list);
  for (int i = 0; i < list->count(); ++i) list->item(i)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
  return true;
}

}  // namespace PellControlUtils
