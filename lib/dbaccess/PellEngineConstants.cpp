/*
 * Maps the operation labels that the database layer reports with to Czech display texts, and
 * builds the user messages for failed table, query and engine operations. OperationToText looks
 * the label up in a static table and returns the label itself when it has no entry. The three
 * message functions compare the label exactly, so case matters. They return an empty string for
 * every label they do not handle, which lets a caller tell that no user text exists.
 */
#include "PellEngineConstants.h"

#include <QHash>

namespace PellEngineConstants {

QString OperationToText(const QString& operation) {
  // The map is a function-local static, built on the first call; lookups are case-sensitive, so
  // "EOF" finds an entry but "eof" does not.
  static const QHash<QString, QString> texts = {
      {"OpenEngine", "PŘIPOJENÍ K SERVERU"},
      {"Open", "OTEVŘENÍ TABULKY"},
      {"Close", "ZAVŘENÍ TABULKY"},
      {"First", "PRVNÍ POLOŽKA"},
      {"Last", "POSLEDNÍ POLOŽKA"},
      {"Post", "ULOŽENÍ TABULKY"},
      {"Delete", "MAZÁNÍ Z TABULKY"},
      {"Rename", "PŘEJMENOVÁNÍ TABULKY"},
      {"FindKey", "HLEDÁNÍ"},
      {"EOF", "KONEC TABULKY"},
      {"Field", "POLE"},
      {"BOF", "ZAČÁTEK TABULKY"},
      {"Next", "DALŠÍ POLOŽKA"},
      {"Prior", "PŘEDCHOZÍ POLOŽKA"},
      {"Edit", "EDITACE TABULKY"},
      {"Refresh", "REFREŠ TABULKY"},
      {"Append", "PŘIDÁNÍ DO TABULKY"},
      {"Cancel", "ZRUŠENÍ ZMĚN"},
      {"MoveBy", "POHYB V TABULCE"},
      {"GotoCurrent", "JDI NA TABULKU"},
      {"EmptyTable", "PRÁZDNÁ TABULKA"},
      {"SetRange", "ROZSAH"},
      {"CancelRange", "ZRUŠENÍ ROZSAHU"},
      {"IndexName", "JMÉNO INDEXU"},
      {"TableName", "JMÉNO TABULKY"},
      {"FindNearest", "HLEDÁNÍ NEJBLIŽŠÍHO"},
      {"Locate", "LOKACE"},
      {"RecordCount", "POČET ZÁZNAMŮ"},
      {"DeleteTable", "SMAZÁNÍ TABULKY"},
      {"IsEmpty", "VYPRÁZDNĚNÍ TABULKY"},
  };
  // A label with no entry, such as "ExecSQL", comes back as it was passed.
  auto it = texts.constFind(operation);
  return it == texts.constEnd() ? operation : it.value();
}

QString OperationMessage(const QString& operation, const QString& tableName, const QString& profilName) {
  // Open, Post and FindKey put the table name in %1 and the profile name in %2; Rename uses only
  // the table name.
  if (operation == "Open") return QStringLiteral("Tabulku %1 v profilu %2 nebylo možné otevřít.").arg(tableName, profilName);
  if (operation == "Rename") return QStringLiteral("Tabulku %1 nelze přejmenovat.").arg(tableName);
  if (operation == "Post") return QStringLiteral("Nepodařilo se zapsat do tabulky %1 v profilu %2.").arg(tableName, profilName);
  if (operation == "FindKey")
    return QStringLiteral("Nepodařilo se vyhledat v tabulce %1 v profilu %2.").arg(tableName, profilName);
  return {};
}

QString QueryOperationMessage(const QString& operation, const QString& sqlText) {
  // Both labels give the same text, with the statement after a carriage return; every other query
  // label gives an empty string.
  if (operation == "Open" || operation == "ExecSQL") return QStringLiteral("Nelze provést SQL: \r%1").arg(sqlText);
  return {};
}

QString EngineOperationMessage(const QString& operation) {
  if (operation == "OpenEngine") return QStringLiteral("Nepodařilo se připojit k serveru");
  return {};
}

}  // namespace PellEngineConstants
