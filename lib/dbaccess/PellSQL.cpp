/*
 * Builds SQL statement text as lines in a QStringList. TPellBaseSQLObject gives neutral forms, in
 * which FieldText and TableText return the bare name and ignore alias and database, while
 * TPellSQLObject quotes identifiers in double quotes and adds column types, defaults, index
 * options and whole table scripts. Methods that take a list append to it; the overloads without
 * one write to the attached script_ and do nothing when none is attached. Unsupported field types
 * are reported through message, which uses OnMessage when set and an error dialog otherwise.
 * CreateTableScript and CreateIndexesScript together rebuild a table from a dataset's field and
 * index definitions.
 */
#include "PellSQL.h"

#include "PellDBTables.h"
#include "PellDialogs.h"

namespace {

// A comma text: commas and blanks separate, double quotes group.
QStringList splitCommaText(const QString& text) {
  // Quoted tracks whether the scan is inside double quotes; any records that a quoted group was
  // opened, so an empty pair still yields an entry: `a, "b c",""` gives ["a", "b c", ""].
  QStringList out;
  QString current;
  bool quoted = false, any = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    QChar c = text[i];
    if (quoted) {
      if (c == '"') {
        // Inside a group a doubled quote stands for one literal quote: `"a""b"` gives a"b.
        if (i + 1 < text.size() && text[i + 1] == '"') {
          current += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        current += c;
      }
    } else if (c == '"') {
      quoted = true;
      any = true;
    } else if (c == ',' || c == ' ' || c == '\t') {
      // Runs of separators add no empty entries unless a quoted group was opened since the last
      // separator.
      if (any || !current.isEmpty()) out << current;
      current.clear();
      any = false;
    } else {
      current += c;
    }
  }
  // The text ends without a separator, so the last entry is flushed here.
  if (any || !current.isEmpty()) out << current;
  return out;
}

// An explicit name wins; otherwise the name comes from a TPellBaseTable, and any other dataset
// gives an empty name.
QString tableNameOf(TDataSet* dataSet, const QString& tableName) {
  if (!tableName.isEmpty()) return tableName;
  if (auto* table = dynamic_cast<TPellBaseTable*>(dataSet)) return table->GetTableName();
  return {};
}

}  // namespace

// --- Neutral forms and statement shapes ---------------------------------------------

QString TPellBaseSQLObject::IndexFieldsText(const TIndexDef& index) const {
  QStringList parts;
  // Semicolons and commas both separate fields, blanks are trimmed and empty names skipped:
  // "Name;Code" gives "Name, Code". With ixDescending every field gets the descending word.
  for (const QString& name : QString(index.Fields).replace(';', ',').split(',')) {
    QString field = name.trimmed();
    if (field.isEmpty()) continue;
    QString text = FieldText(field);
    if (index.Options & ixDescending) text += ' ' + DescendingText();
    parts << text;
  }
  return parts.join(QStringLiteral(", "));
}

QString TPellBaseSQLObject::FieldText(const QString& name, const QString&, const QString&) const { return name; }
QString TPellBaseSQLObject::TableText(const QString& name, const QString&, const QString&) const { return name; }

// Single quotes are doubled: O'Brien gives 'O''Brien'.
QString TPellBaseSQLObject::StringLiteral(const QString& s) const {
  QString out = s;
  out.replace('\'', QStringLiteral("''"));
  return '\'' + out + '\'';
}

void TPellBaseSQLObject::UpdateTable(QStringList& list, const QString& table, const QString& alias,
                                     const QString& database) {
  list << QStringLiteral("UPDATE %1").arg(TableText(table, alias, database));
}

void TPellBaseSQLObject::DeleteFrom(QStringList& list, const QString& table, const QString& database,
                                    const QString& alias) {
  list << QStringLiteral("DELETE FROM %1").arg(TableText(table, alias, database));
}

void TPellBaseSQLObject::DropTable(QStringList& list, const QString& table, const QString& database) {
  list << QStringLiteral("DROP TABLE %1;").arg(TableText(table, {}, database));
}

// An empty or blank field list selects everything, as * or, with a table alias t, as t.*.
QString TPellBaseSQLObject::FieldNamesToScript(const QString& fields, const QString& tableAlias) const {
  QStringList parts;
  for (const QString& name : splitCommaText(fields))
    if (!name.isEmpty()) parts << FieldText(name, tableAlias);
  if (parts.isEmpty()) return tableAlias.isEmpty() ? QStringLiteral("*") : tableAlias + QStringLiteral(".*");
  return parts.join(QStringLiteral(", "));
}

void TPellBaseSQLObject::SelectFromTable(QStringList& list, const QString& table, const QString& fields,
                                         const QString& alias, bool distinct, const QString& database) {
  list << QStringLiteral("SELECT %1%2 FROM %3")
              .arg(distinct ? QStringLiteral("DISTINCT ") : QString(), FieldNamesToScript(fields, alias),
                   TableText(table, alias, database));
}

void TPellBaseSQLObject::InsertIntoTable(QStringList& list, const QString& table, const QString& database) {
  list << QStringLiteral("INSERT INTO %1").arg(TableText(table, {}, database));
}

// Columns and parameters come from the same split, so their order matches position by position.
void TPellBaseSQLObject::InsertIntoTableWithParams(QStringList& list, const QString& table, const QString& fields) {
  InsertIntoTable(list, table);
  QStringList columns, params;
  for (const QString& name : splitCommaText(fields)) {
    if (name.isEmpty()) continue;
    columns << FieldText(name);
    params << FieldParam(name);
  }
  list << QStringLiteral("(%1)").arg(columns.join(QStringLiteral(", ")));
  list << QStringLiteral("VALUES (%1);").arg(params.join(QStringLiteral(", ")));
}

void TPellBaseSQLObject::Where(QStringList& list, const QString& condition) {
  if (!condition.isEmpty()) list << QStringLiteral("WHERE %1").arg(condition);
}

// This overload and the ones that follow act on script_ and do nothing when no script is attached.
void TPellBaseSQLObject::Where(const QString& condition) {
  if (script_) Where(*script_, condition);
}

void TPellBaseSQLObject::Delete(const QString& table, const QString& database, const QString& alias) {
  if (script_) DeleteFrom(*script_, table, database, alias);
}

void TPellBaseSQLObject::ClearScript() {
  if (script_) script_->clear();
}

void TPellBaseSQLObject::LongTimeOut() {
  if (script_) AddLongTimeOut(*script_);
}

// Every line except the last gets a trailing comma, as column lists inside parentheses need.
void TPellBaseSQLObject::AddLine(const QString& text, bool isLast) { addToScript(isLast ? text : text + ','); }

void TPellBaseSQLObject::addToScript(const QString& line) {
  if (script_) *script_ << line;
}

void TPellBaseSQLObject::message(const QString& text) {
  if (OnMessage)
    OnMessage(text);
  else
    ShowMessageError(text);
}

// --- The dialect ----------------------------------------------------------------

QString TPellSQLObject::QuoteIdentifier(const QString& name) const {
  // Embedded double quotes are doubled: my"col gives "my""col".
  QString s = name;
  s.replace('"', QStringLiteral("\"\""));
  return '"' + s + '"';
}

// Unlike the neutral form, case-insensitive fields get IGNORE CASE, and a field is descending
// either through the whole-index flag or through DescFields; IsDescending is asked only when
// DescFields is not empty.
QString TPellSQLObject::IndexFieldsText(const TIndexDef& index) const {
  QStringList parts;
  for (const QString& name : QString(index.Fields).replace(';', ',').split(',')) {
    QString field = name.trimmed();
    if (field.isEmpty()) continue;
    QString text = FieldText(field);
    if (index.IsCaseInsensitive(field)) text += QStringLiteral(" IGNORE CASE");
    if ((index.Options & ixDescending) || (!index.DescFields.isEmpty() && index.IsDescending(field)))
      text += ' ' + DescendingText();
    parts << text;
  }
  return parts.join(QStringLiteral(", "));
}

// FieldText("Id", "t", "Key") gives t."Id" AS "Key"; the table alias is written unquoted.
QString TPellSQLObject::FieldText(const QString& name, const QString& tableAlias, const QString& fieldAlias) const {
  QString text = QuoteIdentifier(name);
  if (!tableAlias.isEmpty()) text = tableAlias + '.' + text;
  if (!fieldAlias.isEmpty()) text += QStringLiteral(" AS ") + QuoteIdentifier(fieldAlias);
  return text;
}

// TableText("Orders", "o", "db") gives "db"."Orders" AS o.
QString TPellSQLObject::TableText(const QString& name, const QString& alias, const QString& database) const {
  QString text = QuoteIdentifier(name);
  if (!database.isEmpty()) text = QuoteIdentifier(database) + '.' + text;
  if (!alias.isEmpty()) text += QStringLiteral(" AS ") + alias;
  return text;
}

// An unsupported type is reported and yields an empty type, so the column line still goes out
// without one.
QString TPellSQLObject::ColumnType(const TFieldDef& field) {
  switch (field.DataType) {
    case ftString:
    case ftFixedChar:
      return QStringLiteral("VARCHAR(%1)").arg(field.Size);
    case ftSmallint:
      return QStringLiteral("SMALLINT");
    case ftInteger:
      return QStringLiteral("INTEGER");
    case ftWord:
      return QStringLiteral("BYTE");
    case ftLargeint:
      return QStringLiteral("BIGINT");
    case ftAutoInc:
      return QStringLiteral("AUTOINC");
    case ftBoolean:
      return QStringLiteral("BOOLEAN");
    case ftFloat:
      return QStringLiteral("REAL");
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
      // Precision falls back to 18 when it is zero or less, and Size gives the scale: Precision 0,
      // Size 2 gives DECIMAL(18,2).
      return QStringLiteral("DECIMAL(%1,%2)").arg(field.Precision > 0 ? field.Precision : 18).arg(field.Size);
    case ftDate:
      return QStringLiteral("DATE");
    case ftTime:
      return QStringLiteral("TIME");
    case ftDateTime:
    case ftTimeStamp:
      return QStringLiteral("DATETIME");
    case ftBlob:
    case ftGraphic:
      return QStringLiteral("BLOB");
    case ftMemo:
    case ftFmtMemo:
      return QStringLiteral("TEXT");
    case ftWideMemo:
      return QStringLiteral("NCLOB");
    case ftWideString:
    case ftFixedWideChar:
      return QStringLiteral("NVARCHAR(%1)").arg(field.Size);
    default:
      message(QStringLiteral("FieldTypeToScript: Nepodporovaný typ %1.").arg(field.DataType));
      return {};
  }
}

// True only for the string types (the empty literal '') and Boolean (FALSE); false tells
// CreateTableScript to fall back to the field's DefaultExpression.
bool TPellSQLObject::ColumnDefault(const TFieldDef& field, QString& text) {
  switch (field.DataType) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftFixedWideChar:
      text = StringLiteral(QString());
      return true;
    case ftBoolean:
      text = QStringLiteral("FALSE");
      return true;
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftLargeint:
    case ftAutoInc:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftFMTBcd:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftTimeStamp:
    case ftBlob:
    case ftGraphic:
    case ftMemo:
    case ftFmtMemo:
    case ftWideMemo:
      return false;
    default:
      message(QStringLiteral("FieldTypeToDefaultValue: Nepodporovaný typ %1.").arg(field.DataType));
      return false;
  }
}

QString TPellSQLObject::DateLiteral(TDateTime date) const {
  return QStringLiteral("DATE'%1'").arg(PellDateTime::format(QStringLiteral("yyyy-MM-dd"), date));
}

// With milliseconds the value carries a .zzz part after the seconds.
QString TPellSQLObject::DateTimeLiteral(bool withMilliseconds, TDateTime value) const {
  return QStringLiteral("TIMESTAMP'%1'")
      .arg(PellDateTime::format(withMilliseconds ? QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")
                                                 : QStringLiteral("yyyy-MM-dd HH:mm:ss"),
                                value));
}

QString TPellSQLObject::DateOfField(const QString& name, const QString& tableAlias) const {
  return QStringLiteral("CAST(%1 AS DATE)").arg(FieldText(name, tableAlias));
}

void TPellSQLObject::LeftJoin(QStringList& list, const QString& table, const QString& condition, const QString& alias,
                              const QString& database) {
  list << QStringLiteral("LEFT JOIN %1").arg(TableText(table, alias, database));
  list << QStringLiteral("ON %1").arg(condition);
}

QString TPellSQLObject::VarcharColumn(const QString& name, int size) {
  return QStringLiteral("%1 VARCHAR(%2) DEFAULT ''").arg(FieldText(name)).arg(size);
}
QString TPellSQLObject::NVarcharColumn(const QString& name, int size) {
  return QStringLiteral("%1 NVARCHAR(%2) DEFAULT ''").arg(FieldText(name)).arg(size);
}
QString TPellSQLObject::IntegerColumn(const QString& name, int def) {
  return QStringLiteral("%1 INTEGER DEFAULT %2").arg(FieldText(name)).arg(def);
}
QString TPellSQLObject::SmallintColumn(const QString& name, int def) {
  return QStringLiteral("%1 SMALLINT DEFAULT %2").arg(FieldText(name)).arg(def);
}
QString TPellSQLObject::DecimalColumn(const QString& name, int precision, int scale) {
  return QStringLiteral("%1 DECIMAL (%2,%3)").arg(FieldText(name)).arg(precision).arg(scale);
}
// The default is the opposite of Value; callers rely on this.
QString TPellSQLObject::BooleanColumn(const QString& name, bool value) {
  return QStringLiteral("%1 BOOLEAN DEFAULT %2").arg(FieldText(name), value ? QStringLiteral("FALSE") : QStringLiteral("TRUE"));
}
QString TPellSQLObject::DateColumn(const QString& name) { return QStringLiteral("%1 DATE").arg(FieldText(name)); }
QString TPellSQLObject::DateTimeColumn(const QString& name) { return QStringLiteral("%1 DATETIME").arg(FieldText(name)); }
QString TPellSQLObject::TextColumn(const QString& name) { return QStringLiteral("%1 TEXT").arg(FieldText(name)); }
QString TPellSQLObject::NClobColumn(const QString& name) { return QStringLiteral("%1 NCLOB").arg(FieldText(name)); }
QString TPellSQLObject::ImageColumn(const QString& name) { return QStringLiteral("%1 IMAGE").arg(FieldText(name)); }

void TPellSQLObject::AddNVarcharColumn(const QString& name, int size, bool isLast) { AddLine(NVarcharColumn(name, size), isLast); }
void TPellSQLObject::AddNVarcharColumn2(const QString& name, int size, bool isLast) { AddLine(NVarcharColumn(name, size), isLast); }
void TPellSQLObject::AddIntegerColumn(const QString& name, int def, bool isLast) { AddLine(IntegerColumn(name, def), isLast); }
void TPellSQLObject::AddBooleanColumn(const QString& name, bool value, bool isLast) { AddLine(BooleanColumn(name, value), isLast); }
void TPellSQLObject::AddDateTimeColumn(const QString& name, bool isLast) { AddLine(DateTimeColumn(name), isLast); }

void TPellSQLObject::CreateIndex(const QString& indexName, const QString& table, const QString& fields) {
  addToScript(QStringLiteral("CREATE INDEX %1 ON %2 (%3);")
                  .arg(IndexNameText(indexName), TableText(table), FieldNamesToScript(fields)));
}

// IF EXISTS lets CreateTableScript start with a drop even when the table has never been made.
void TPellSQLObject::DropTable(QStringList& list, const QString& table, const QString& database) {
  list << QStringLiteral("DROP TABLE IF EXISTS %1;").arg(TableText(table, {}, database));
}

// The index name is qualified by the quoted table name.
void TPellSQLObject::DropIndex(const QString& indexName, const QString& table) {
  addToScript(QStringLiteral("DROP INDEX IF EXISTS %1.%2;").arg(TableText(table), IndexNameText(indexName)));
}

// The lines go out in a fixed order: drop, CREATE TABLE, the locale line, "(", one line per field
// and ");".
void TPellSQLObject::CreateTableScript(QStringList& list, TDataSet* dataSet, const QString& tableName) {
  QString table = tableNameOf(dataSet, tableName);
  DropTable(list, table);
  list << QStringLiteral("CREATE TABLE %1").arg(TableText(table));
  list << QStringLiteral("DEFAULT LOCALE %1").arg(1029);
  list << QStringLiteral("(");
  const TFieldDefs& defs = dataSet->FieldDefs;
  for (size_t i = 0; i < defs.size(); ++i) {
    const TFieldDef& def = defs[i];
    QString defaultText;
    QString dflt;
    // A type default from ColumnDefault wins over the field's DefaultExpression, so a string field
    // always gets DEFAULT ''.
    if (ColumnDefault(def, dflt))
      defaultText = QStringLiteral(" DEFAULT ") + dflt;
    else if (!def.DefaultExpression.isEmpty())
      defaultText = QStringLiteral(" DEFAULT ") + def.DefaultExpression;
    // Every field line but the last ends in a comma: for three fields, the first two do.
    list << QStringLiteral("%1 %2%3%4")
                .arg(FieldText(def.Name), ColumnType(def), defaultText, i + 1 < defs.size() ? QStringLiteral(",") : QString());
  }
  list << QStringLiteral(");");
}

// A dataset that is not a TPellBaseTable adds nothing and still returns true.
bool TPellSQLObject::CreateIndexesScript(QStringList& list, TDataSet* dataSet, const QString& tableName) {
  auto* table = dynamic_cast<TPellBaseTable*>(dataSet);
  if (!table) return true;
  QString name = tableNameOf(dataSet, tableName);
  for (const TIndexDef& index : table->IndexDefs) {
    // Index definitions without fields are skipped.
    if (index.Fields.trimmed().isEmpty()) continue;
    QString indexName = index.Name;
    // An unnamed primary index takes the table's primary index name.
    if ((index.Options & ixPrimary) && indexName.isEmpty()) indexName = table->GetPrimaryIndexName();
    // Both ixUnique and ixPrimary make the index UNIQUE.
    bool unique = (index.Options & (ixUnique | ixPrimary)) != 0;
    list << QStringLiteral("CREATE %1INDEX %2 ON %3 (%4);")
                .arg(unique ? QStringLiteral("UNIQUE ") : QString(), IndexNameText(indexName), TableText(name),
                     IndexFieldsText(index));
  }
  return true;
}
