// Control helpers for Qt widgets: set a value without firing the change signal,
// integers and objects carried by combo-box items, and the field histories.
//
// The windows fill their controls from settings objects; a change signal fired
// while they do would copy the half-filled controls back. Items keep their integer
// or object in the PlObjectRole data. GUI thread only.
#pragma once

#include <QComboBox>
#include <QList>
#include <QListWidget>
#include <QObject>
#include <QString>
#include <QTreeWidget>
#include <functional>

class QAbstractButton;
class QAction;
class QDialog;
class QDialogButtonBox;
class QFormLayout;
class QHBoxLayout;
class QToolButton;
class TPlCheckListBox;
class TPlEdit;
class QPushButton;
class QLineEdit;
class QSpinBox;
class TIniFile;

// Role of the item data that holds an item's integer or object.
constexpr int PlObjectRole = Qt::UserRole;

// The value an item stores for an object: the pointer with its type (an item keeps
// either an integer or an object in the same slot). PlObjectOf gives it back only
// as that type: read as another type, or from an integer, it is null.
template <class T>
QVariant PlObjectData(T* object) {
  return QVariant::fromValue(object);
}
template <class T>
T* PlObjectOf(const QVariant& data) {
  return data.value<T*>();
}

namespace PellControlUtils {

// The object with its name (tests and screenshots find controls by it).
template <class T>
T* Named(T* object, const char* name) {
  object->setObjectName(QLatin1String(name));
  return object;
}

// The wait cursor for the life of a scope: set when made, taken back when the scope
// ends, also through an exception or an early return.
class TWaitCursor {
 public:
  TWaitCursor();
  ~TWaitCursor();
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;
};

void Edit_SetText(QLineEdit* edit, const QString& text);
void CheckBox_SetChecked(QAbstractButton* checkBox, bool checked);
void SpinEdit_SetValue(QSpinBox* spinEdit, int value);
// The integer of the selected item; Default when nothing is selected.
int ComboBox_ActualNumber(const QComboBox* comboBox, int def);
int ComboBox_IndexOfNumber(const QComboBox* comboBox, int number);       // -1 when none
// The first item holding Object; -1 when none.
template <class T>
int ComboBox_IndexOfObject(const QComboBox* comboBox, const T* object) {
  for (int i = 0; i < comboBox->count(); ++i)
    if (PlObjectOf<T>(comboBox->itemData(i, PlObjectRole)) == object) return i;
  return -1;
}
void ComboBox_SetIndex(QComboBox* comboBox, int index);                  // signals blocked
// Selects the item holding Number; no item is selected when none does.
void ComboBox_SetNumber(QComboBox* comboBox, int number);
// The object of the selected item; null when none or when it holds no T.
template <class T>
T* ComboBox_ActualObject(const QComboBox* comboBox) {
  return comboBox->currentIndex() < 0 ? nullptr : PlObjectOf<T>(comboBox->currentData(PlObjectRole));
}
template <class T>
T* ListBox_ActualObject(const QListWidget* listBox) {
  const QListWidgetItem* item = listBox->currentItem();
  return item ? PlObjectOf<T>(item->data(PlObjectRole)) : nullptr;
}
// Replaces the items by the section's history; an editable field keeps its text.
void ComboBox_LoadHistory(QComboBox* comboBox, const TIniFile& ini, const QString& section);
// Puts the current text at the head of the section's history.
void ComboBox_SaveHistory(const QComboBox* comboBox, TIniFile& ini, const QString& section);
// Lets the push button show the action (text, hint, enabled) and trigger it; Qt's
// push buttons take no action of their own. The connections, to undo the binding.
QList<QMetaObject::Connection> Button_BindAction(QPushButton* button, QAction* action);
// A named action of Owner with its caption and hint (without a hint Qt shows the caption).
QAction* NewAction(QObject* owner, const char* name, const QString& caption, const QString& hint = QString());
// Lets the edit take whole numbers only (digits and a leading minus sign).
void Edit_AcceptIntegers(QLineEdit* edit);

// The dialog's OK and Storno pair in a button box on Parent, named BT_OK and
// BT_Cancel, OK the default button. OK runs OnOK (without one it accepts the
// dialog); Storno, like Esc, rejects it. The captions are the dialog's own.
QDialogButtonBox* Dialog_OkCancel(QDialog* dialog, QWidget* parent, const QString& okText, const QString& cancelText,
                                  const std::function<void()>& onOK = {});
// The "..." button of a field that is filled by choosing a file or folder.
QToolButton* BrowseButton(QWidget* parent, const char* name, const QString& hint = QString());
// The field and its browse button on one row, the field taking the width.
QHBoxLayout* BrowseRow(QWidget* field, QToolButton* button);

// The read-only rows of the server a window works with, appended to Form: "Protokol:"
// (ED_ServerProtocol) and NameCaption (ED_ServerName). The edits are made on Parent
// here, so they take this place in the tab order.
void AddServerRows(QFormLayout* form, QWidget* parent, TPlEdit*& protocol, TPlEdit*& name,
                   const QString& nameCaption = QStringLiteral("Server:"));

// A sorted check list of tables whose pop-up menu offers its actions.
TPlCheckListBox* NewTableCheckList(QWidget* parent, const char* name);
// The pop-up actions "Označit tabulky" and "Odoznačit tabulky" (AC_SelectAllTables,
// AC_UnSelectAllTables), owned by Owner, on List.
void AddTableCheckActions(QWidget* list, QObject* owner, QAction*& selectAll, QAction*& unselectAll);
// Checks or unchecks every item of List without its change signals; false (nothing
// changed) while the list is disabled.
bool CheckListBox_CheckAll(TPlCheckListBox* list, bool checked);

}  // namespace PellControlUtils
