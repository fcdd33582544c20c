// The users of a CRM profile (table USERSET) that may become the creator of the rows an
// IMAP account imports. Only users with full access (ACCESS_TOTAL 1) are listed,
// sorted by full name in Czech order. The password column is never read: the panel
// has no use for it.
//
// The list owns its users; main thread (the combo box helpers touch widgets).
#pragma once

#include <QList>
#include <QString>

#include "PellDateTime.h"

class QComboBox;

struct TPlUser {
  QString DomName;  // the identifier, stored as an account's Creator
  QString LogName;
  QString FullName;
  bool Supervisor = false;
  bool AccessFirm = false, AccessPerson = false, AccessDiar = false, AccessNote = false;
  TDateTime LastLogin = 0, LastLogout = 0;
  bool Logged = false;
};

class TPlUserList {
 public:
  // False when the profile cannot be opened or read; the list is then empty.
  bool Load(const QString& profilePath);

  int Count() const { return int(items_.size()); }
  const TPlUser* Item(int index) const { return index >= 0 && index < Count() ? &items_[index] : nullptr; }
  // The first user whose DomName (byId) or LogName equals Text without regard to case.
  const TPlUser* Find(const QString& text, bool byId) const;
  // Fills Combo with "<Vyberte uživatele>" and the users' full names; selects the last
  // user matching Text as Find does, else the first entry. True when a user is selected.
  bool SaveToComboBox(QComboBox* combo, const QString& text, bool byId) const;
  // The user of the combo's selected entry (filled by SaveToComboBox); null for the
  // first entry or no selection.
  const TPlUser* SelectedUser(const QComboBox* combo) const;

  // Czech order of full names (ICU through QCollator), as the list is sorted.
  static void SortByFullName(QList<TPlUser>& users);

 private:
  QList<TPlUser> items_;
};
