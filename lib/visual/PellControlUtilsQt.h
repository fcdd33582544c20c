// Control helpers for Qt widgets: set a value without firing the change signal,
// integers and objects carried by combo-box items, and the field histories.
//
// The windows fill their controls from settings objects; a change signal fired
// while they do would copy the half-filled controls back. Items keep their integer
// or object in the PlObjectRole data (LightControls.h). GUI thread only.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QAbstractButton;
class QAction;
class QPushButton;
class QComboBox;
class QLineEdit;
class QListWidget;
class QSpinBox;
class QTreeWidget;
class TIniFile;

namespace PellControlUtils {

void Edit_SetText(QLineEdit* edit, const QString& text);
void CheckBox_SetChecked(QAbstractButton* checkBox, bool checked);
void SpinEdit_SetValue(QSpinBox* spinEdit, int value);
// The integer of the selected item; Default when nothing is selected.
int ComboBox_ActualNumber(const QComboBox* comboBox, int def);
int ComboBox_IndexOfNumber(const QComboBox* comboBox, int number);       // -1 when none
int ComboBox_IndexOfObject(const QComboBox* comboBox, const void* object);
void ComboBox_SetIndex(QComboBox* comboBox, int index);                  // signals blocked
// Selects the item holding Number; no item is selected when none does.
void ComboBox_SetNumber(QComboBox* comboBox, int number);
void* ComboBox_ActualObject(const QComboBox* comboBox);
void* ListBox_ActualObject(const QListWidget* listBox);
int ListView_IndexOfObject(const QTreeWidget* listView, const void* object);
// Replaces the items by the section's history; an editable field keeps its text.
void ComboBox_LoadHistory(QComboBox* comboBox, const TIniFile& ini, const QString& section);
// Puts the current text at the head of the section's history.
void ComboBox_SaveHistory(const QComboBox* comboBox, TIniFile& ini, const QString& section);
// Lets the push button show the action (text, hint, enabled) and trigger it; Qt's
// push buttons take no action of their own. The connections, to undo the binding.
QList<QMetaObject::Connection> Button_BindAction(QPushButton* button, QAction* action);
// Lets the edit take whole numbers only (digits and a leading minus sign).
void Edit_AcceptIntegers(QLineEdit* edit);

}  // namespace PellControlUtils
