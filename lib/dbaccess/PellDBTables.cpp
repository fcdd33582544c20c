/*
 * Opens any data set through its own open routine and shows table errors in a message box. A lost
 * connection goes instead to a handler kept in a function-local static, which
 * SetConnectionLostHandler replaces.
 */
#include "PellDBTables.h"

#include "PellDialogs.h"

// While set, ShowTableError shows no box, but a lost connection is still passed on.
bool vQuitMode = false;

namespace {

std::function<void(int)>& connectionLostHandler() {
  static std::function<void(int)> handler;
  return handler;
}

}  // namespace

bool ST_Open(TDataSet* dataSet) {
  if (!dataSet) return false;
  if (auto* table = dynamic_cast<TPellBaseTable*>(dataSet)) return table->OpenTable();
  if (auto* query = dynamic_cast<TPellBaseQuery*>(dataSet)) return query->OpenQuery();
  return dataSet->Open();
}

void SetConnectionLostHandler(std::function<void(int)> handler) { connectionLostHandler() = std::move(handler); }

void ShowTableError(int code, const QString& text, TDataSet* dataSet) {
  if (code == PellDBErrors::ConnectionLost) {
    if (connectionLostHandler()) connectionLostHandler()(0);
    return;
  }
  if (vQuitMode) return;
  QString table, index, profil;
  if (auto* t = dynamic_cast<TPellBaseTable*>(dataSet)) {
    table = t->GetTableName();
    index = t->GetIndexName();
    profil = t->GetProfilName();
  }
  // The code is shown as eight upper-case hex digits of its unsigned form, so -1 reads FFFFFFFF.
  // Table, index and profile stay empty for a data set that is not a table.
  ShowMessageError(QStringLiteral("%1: Err=%2 %3 / %4 / %5")
                       .arg(text, QStringLiteral("%1").arg(quint32(code), 8, 16, QLatin1Char('0')).toUpper(), table,
                            index, profil));
}
