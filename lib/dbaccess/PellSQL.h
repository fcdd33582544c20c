// The SQL builder: statement lines of the system's SQL dialect.
//
// Programs do not write SQL by hand: they point the builder at a query's SQL
// list for a scope (TScriptScope), or pass a list, and call operations that
// append lines or give texts. Names are passed unquoted and quoted here; values from outside
// travel as parameters (FieldParam) or through StringLiteral. The text is the
// system's dialect (double-quoted names, DATE'…' and TIMESTAMP'…' literals,
// DEFAULT LOCALE, IGNORE CASE, "#T 0"); the engine's dialect
// (PellSQLDialect.h) turns it into the database product's SQL when it runs.
//
// TPellBaseSQLObject holds the statement shapes and the neutral forms;
// TPellSQLObject the dialect. Owned by its creator (a database manager owns
// one); not thread-safe.
#pragma once

#include <QString>
#include <QStringList>

#include "PellBaseClasses.h"
#include "PellDataSet.h"

class TPellBaseTable;

class TPellBaseSQLObject {
 public:
  TPellBaseSQLObject() = default;
  virtual ~TPellBaseSQLObject() = default;
  TPellBaseSQLObject(const TPellBaseSQLObject&) = delete;
  TPellBaseSQLObject& operator=(const TPellBaseSQLObject&) = delete;

  virtual QString IndexFieldsText(const TIndexDef& index) const;
  virtual QString QuoteIdentifier(const QString& name) const { return name; }
  virtual QString FieldText(const QString& name, const QString& tableAlias = {}, const QString& fieldAlias = {}) const;
  virtual QString TableText(const QString& name, const QString& alias = {}, const QString& database = {}) const;
  virtual QString IndexNameText(const QString& name) const { return name; }
  virtual QString ColumnType(const TFieldDef& field) = 0;
  virtual bool ColumnDefault(const TFieldDef& field, QString& text) = 0;
  virtual QString BooleanText(bool value) const { return value ? QStringLiteral("True") : QStringLiteral("False"); }
  virtual QString StringLiteral(const QString& s) const;
  // Only tests call DateLiteral, DateOfField, VarcharColumn, DecimalColumn, the Add…Column
  // builders, CreateIndex and DropIndex: the dialect keeps its whole set.
  virtual QString DateLiteral(TDateTime date) const = 0;
  virtual QString DateTimeLiteral(bool withMilliseconds, TDateTime value) const = 0;
  virtual QString DescendingText() const { return QStringLiteral("DESC"); }
  virtual QString CurrentDateText() const { return {}; }
  virtual QString DateOfField(const QString& name, const QString& tableAlias = {}) const {
    return FieldText(name, tableAlias);
  }
  virtual void UpdateTable(QStringList& list, const QString& table, const QString& alias = {},
                           const QString& database = {});
  virtual void DeleteFrom(QStringList& list, const QString& table, const QString& database = {},
                          const QString& alias = {});
  virtual void AddLongTimeOut(QStringList& list) { (void)list; }
  virtual void LeftJoin(QStringList& list, const QString& table, const QString& condition, const QString& alias = {},
                        const QString& database = {}) {
    (void)list, (void)table, (void)condition, (void)alias, (void)database;
  }
  virtual QString VarcharColumn(const QString& name, int size) = 0;
  virtual QString NVarcharColumn(const QString& name, int size) = 0;
  virtual QString IntegerColumn(const QString& name, int def) = 0;
  virtual QString SmallintColumn(const QString& name, int def) = 0;
  virtual QString DecimalColumn(const QString& name, int precision, int scale) = 0;
  virtual QString BooleanColumn(const QString& name, bool value) = 0;
  virtual QString DateColumn(const QString& name) = 0;
  virtual QString DateTimeColumn(const QString& name) = 0;
  virtual QString TextColumn(const QString& name) = 0;
  virtual QString NClobColumn(const QString& name) = 0;
  virtual QString ImageColumn(const QString& name) = 0;
  virtual void AddNVarcharColumn(const QString& name, int size, bool isLast) = 0;
  virtual void AddNVarcharColumn2(const QString& name, int size, bool isLast) = 0;
  virtual void AddIntegerColumn(const QString& name, int def, bool isLast) = 0;
  virtual void AddBooleanColumn(const QString& name, bool value, bool isLast) = 0;
  virtual void AddDateTimeColumn(const QString& name, bool isLast) = 0;
  virtual void CreateIndex(const QString& indexName, const QString& table, const QString& fields) = 0;
  virtual void DropTable(QStringList& list, const QString& table, const QString& database = {});
  // Drops and creates the data set's table from its FieldDefs (a table's own
  // name, or TableName when given).
  virtual void CreateTableScript(QStringList& list, TDataSet* dataSet, const QString& tableName = {}) = 0;
  virtual void DropIndex(const QString& indexName, const QString& table) = 0;
  virtual bool CreateIndexesScript(QStringList& list, TDataSet* dataSet, const QString& tableName = {}) = 0;

  QString FieldNamesToScript(const QString& fields, const QString& tableAlias = {}) const;
  QString FieldParam(const QString& name) const { return ':' + FieldText(name); }
  void SelectFromTable(QStringList& list, const QString& table, const QString& fields = {}, const QString& alias = {},
                       bool distinct = false, const QString& database = {});
  void InsertIntoTable(QStringList& list, const QString& table, const QString& database = {});
  void InsertIntoTableWithParams(QStringList& list, const QString& table, const QString& fields);
  void Where(QStringList& list, const QString& condition);
  void Where(const QString& condition);
  void Delete(const QString& table, const QString& database = {}, const QString& alias = {});
  void ClearScript();
  void LongTimeOut();
  void AddLine(const QString& text, bool isLast);
  QString Field(const QString& name, const QString& tableAlias = {}, const QString& fieldAlias = {}) const {
    return FieldText(name, tableAlias, fieldAlias);
  }
  QString Table(const QString& name, const QString& alias = {}, const QString& database = {}) const {
    return TableText(name, alias, database);
  }

  // The two type messages; without a handler they go to a message box.
  TTextEvent OnMessage;

  // Points the operations that take no list at List while it lives; the list
  // written into before comes back afterwards (none: those operations write nothing).
  class TScriptScope {
   public:
    TScriptScope(TPellBaseSQLObject& sql, QStringList& list) : sql_(sql), previous_(sql.script_) { sql.script_ = &list; }
    ~TScriptScope() { sql_.script_ = previous_; }
    TScriptScope(const TScriptScope&) = delete;
    TScriptScope& operator=(const TScriptScope&) = delete;

   private:
    TPellBaseSQLObject& sql_;
    QStringList* const previous_;
  };

 protected:
  void addToScript(const QString& line);
  void message(const QString& text);

 private:
  QStringList* script_ = nullptr;  // set by a TScriptScope only
};

class TPellSQLObject : public TPellBaseSQLObject {
 public:
  QString IndexFieldsText(const TIndexDef& index) const override;
  QString QuoteIdentifier(const QString& name) const override;
  QString FieldText(const QString& name, const QString& tableAlias = {}, const QString& fieldAlias = {}) const override;
  QString TableText(const QString& name, const QString& alias = {}, const QString& database = {}) const override;
  QString IndexNameText(const QString& name) const override { return QuoteIdentifier(name); }
  QString ColumnType(const TFieldDef& field) override;
  bool ColumnDefault(const TFieldDef& field, QString& text) override;
  QString DateLiteral(TDateTime date) const override;
  QString DateTimeLiteral(bool withMilliseconds, TDateTime value) const override;
  QString CurrentDateText() const override { return QStringLiteral("CURRENT_DATE"); }
  QString DateOfField(const QString& name, const QString& tableAlias = {}) const override;
  void AddLongTimeOut(QStringList& list) override { list << QStringLiteral("#T 0"); }
  void LeftJoin(QStringList& list, const QString& table, const QString& condition, const QString& alias = {},
                const QString& database = {}) override;
  QString VarcharColumn(const QString& name, int size) override;
  QString NVarcharColumn(const QString& name, int size) override;
  QString IntegerColumn(const QString& name, int def) override;
  QString SmallintColumn(const QString& name, int def) override;
  QString DecimalColumn(const QString& name, int precision, int scale) override;
  QString BooleanColumn(const QString& name, bool value) override;
  QString DateColumn(const QString& name) override;
  QString DateTimeColumn(const QString& name) override;
  QString TextColumn(const QString& name) override;
  QString NClobColumn(const QString& name) override;
  QString ImageColumn(const QString& name) override;
  void AddNVarcharColumn(const QString& name, int size, bool isLast) override;
  void AddNVarcharColumn2(const QString& name, int size, bool isLast) override;
  void AddIntegerColumn(const QString& name, int def, bool isLast) override;
  void AddBooleanColumn(const QString& name, bool value, bool isLast) override;
  void AddDateTimeColumn(const QString& name, bool isLast) override;
  void CreateIndex(const QString& indexName, const QString& table, const QString& fields) override;
  void DropTable(QStringList& list, const QString& table, const QString& database = {}) override;
  void CreateTableScript(QStringList& list, TDataSet* dataSet, const QString& tableName = {}) override;
  void DropIndex(const QString& indexName, const QString& table) override;
  bool CreateIndexesScript(QStringList& list, TDataSet* dataSet, const QString& tableName = {}) override;
};
