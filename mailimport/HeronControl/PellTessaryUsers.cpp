/*
 * Loads the users of one CRM profile through a data source. It first reads the site-wide switches
 * of four access areas from SITESET, then reads the USERSET rows and keeps only those with
 * ACCESS_TOTAL 1. A user gets an area only where the site has it, and the list is then sorted by
 * full name. The combo helpers store each user's list index as the entry's data, and SelectedUser
 * maps the selection back through Item. The field helpers give an empty string, 0 or false for a
 * missing column or a NULL value.
 */
#include "PellTessaryUsers.h"

#include <QCollator>
#include <QComboBox>

#include "PellDBTables.h"
#include "PellDataSourceNX.h"
#include "PellDebug.h"

namespace {

const QString kNoUser = QStringLiteral("<Vyberte uživatele>");
const QStringList kAccessColumns = {QStringLiteral("ACCESS_FIRM"), QStringLiteral("ACCESS_PERSON"),
                                    QStringLiteral("ACCESS_DIAR"), QStringLiteral("ACCESS_NOTE")};

QString text(TDataSet* rows, const char* column) {
  TField* f = rows->FindField(QString::fromLatin1(column));
  return f && !f->IsNull() ? f->AsString() : QString();
}
int integer(TDataSet* rows, const QString& column) {
  TField* f = rows->FindField(column);
  return f && !f->IsNull() ? f->AsInteger() : 0;
}
bool boolean(TDataSet* rows, const QString& column) {
  TField* f = rows->FindField(column);
  return f && !f->IsNull() && f->AsBoolean();
}
TDateTime dateTime(TDataSet* rows, const char* column) {
  TField* f = rows->FindField(QString::fromLatin1(column));
  return f && !f->IsNull() ? f->AsDateTime() : 0;
}

}  // namespace

void TPlUserList::SortByFullName(QList<TPlUser>& users) {
  // stable_sort keeps the database order among users with equal full names.
  const QCollator collator{QLocale(QLocale::Czech, QLocale::CzechRepublic)};
  std::stable_sort(users.begin(), users.end(),
                   [&](const TPlUser& a, const TPlUser& b) { return collator.compare(a.FullName, b.FullName) < 0; });
}

bool TPlUserList::Load(const QString& profilePath) {
  // The list is emptied first and refilled only at the very end, so every early return leaves it
  // empty.
  items_.clear();
  TPlDataSourceNX source(true);
  int errorCode = 0;
  if (!source.Connect(profilePath, errorCode)) return false;
  // The site's switches of the four areas; a user has an area when the site has it
  // and the user's own value is above 0.
  bool site[4] = {false, false, false, false};
  if (!source.ExecuteQuery(QStringLiteral("SELECT \"ACCESS_FIRM\", \"ACCESS_PERSON\", \"ACCESS_DIAR\", "
                                          "\"ACCESS_NOTE\" FROM \"SITESET\"")))
    return false;
  // Only the first SITESET row counts. An empty table leaves all four switches off, so no user
  // gets any area.
  if (TDataSet* rows = source.Query(); rows && !rows->IsEmpty()) {
    rows->First();
    for (int i = 0; i < 4; ++i) site[i] = boolean(rows, kAccessColumns[i]);
  }
  if (!source.ExecuteQuery(QStringLiteral(
          "SELECT U.\"DOMNAME\", U.\"LOGNAME\", U.\"FULLNAME\", U.\"SUPERVISOR\", U.\"LASTLOGIN\", U.\"LASTLOGOUT\", "
          "U.\"LOGGED\", U.\"ACCESS_TOTAL\", U.\"ACCESS_FIRM\", U.\"ACCESS_PERSON\", U.\"ACCESS_DIAR\", "
          "U.\"ACCESS_NOTE\" FROM \"USERSET\" U")))
    return false;
  QList<TPlUser> users;
  TDataSet* rows = source.Query();
  for (rows->First(); !rows->Eof(); rows->Next()) {
    if (integer(rows, QStringLiteral("ACCESS_TOTAL")) != 1) continue;
    TPlUser u;
    u.DomName = text(rows, "DOMNAME");
    u.LogName = text(rows, "LOGNAME");
    u.FullName = text(rows, "FULLNAME");
    u.Supervisor = boolean(rows, QStringLiteral("SUPERVISOR"));
    bool* access[4] = {&u.AccessFirm, &u.AccessPerson, &u.AccessDiar, &u.AccessNote};
    // For example, with the site's ACCESS_DIAR true and the user's value 2, AccessDiar is true;
    // with the site's switch off it is false whatever the user holds.
    for (int i = 0; i < 4; ++i) *access[i] = site[i] && integer(rows, kAccessColumns[i]) > 0;
    u.LastLogin = dateTime(rows, "LASTLOGIN");
    u.LastLogout = dateTime(rows, "LASTLOGOUT");
    u.Logged = boolean(rows, QStringLiteral("LOGGED"));
    users.append(u);
  }
  SortByFullName(users);
  items_ = users;
  return true;
}

const TPlUser* TPlUserList::Find(const QString& text, bool byId) const {
  for (const TPlUser& u : items_)
    if ((byId ? u.DomName : u.LogName).compare(text, Qt::CaseInsensitive) == 0) return &u;
  return nullptr;
}

bool TPlUserList::SaveToComboBox(QComboBox* combo, const QString& text, bool byId) const {
  if (!combo) {
    PellDebug::LogError(QStringLiteral("No combo box"), QStringLiteral("TPlUserList"), QStringLiteral("SaveToComboBox"));
    return false;
  }
  combo->clear();
  // The placeholder's data is -1, which Item rejects, so choosing it yields no user.
  combo->addItem(kNoUser, -1);
  int selected = 0;
  for (int i = 0; i < Count(); ++i) {
    combo->addItem(items_[i].FullName, i);
    // Later matches overwrite earlier ones, so the last match is selected. The combo index is i +
    // 1 because of the placeholder.
    if ((byId ? items_[i].DomName : items_[i].LogName).compare(text, Qt::CaseInsensitive) == 0) selected = i + 1;
  }
  combo->setCurrentIndex(selected);
  return selected > 0;
}

const TPlUser* TPlUserList::SelectedUser(const QComboBox* combo) const {
  if (!combo || combo->currentIndex() < 0) return nullptr;
  // The entry's data is the index into items_, so the lookup goes through Item's bounds check.
  return Item(combo->currentData().toInt());
}
