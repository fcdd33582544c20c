// What a database product makes of the system's SQL.
//
// The programs and the SQL builder (PellSQL.h) write one dialect: double-quoted
// names, typed literals (DATE'…', TIMESTAMP'…'), TOP n, SUBSTRING(x FROM a FOR b),
// parameters :NAME and :"NAME", DEFAULT LOCALE, IGNORE CASE, per-table index
// names and the time-out directive line "#T n". A TPellSQLDialect turns that
// text into the product's own SQL, with every parameter positional, and says
// how values are stored (dates as day numbers, money exactly) and how the layer
// names row identities, index collations and column types.
//
// Dialect objects are immutable and shared; any thread may use them.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <utility>
#include <vector>

#include "PellDataSet.h"

struct TTranslatedSQL {
  QString Text;            // native SQL, statements separated by ";"
  QStringList Statements;  // the same, one native statement each
  QStringList ParamNames;  // parameter n (from 1) is ParamNames[n - 1], upper-cased
};

// A token of the system's SQL; the tokenizer keeps every character, so joining
// the texts gives the input back.
struct TSQLToken {
  enum Kind { Space, Word, Quoted, String, Number, Param, Punct, Comment };
  Kind kind;
  QString text;
  QString value;  // Word: upper case; Quoted: the name; Param: the name; String: the content
};

class TPellSQLDialect {
 public:
  virtual ~TPellSQLDialect() = default;

  virtual QString Name() const = 0;
  // The system's SQL as the product runs it; the products differ only in the
  // hooks below.
  TTranslatedSQL Translate(const QString& sql) const;
  virtual QString QuoteIdentifier(const QString& name) const;
  // The hidden row identity every table has (the cursor's tie-break).
  virtual QString RowIdName() const = 0;
  // Whether a text column may hold the character U+0000 (a server's texts cannot).
  virtual bool TextHoldsZero() const { return true; }
  // The product's name of a table's index; index names are per table here.
  virtual QString PhysicalIndexName(const QString& table, const QString& index) const = 0;
  // The collation the index or ordering uses for a text field.
  virtual QString CollationName(bool caseInsensitive) const = 0;
  // What follows an ordering term so that NULL sorts below every value (as
  // the layer's cursors expect), in the direction given.
  virtual QString NullsOrder(bool descending) const { (void)descending; return {}; }
  // Rows a cursor's walk reads per statement (0: the product streams rows, a
  // walk reads on as long as it goes).
  virtual int PageRows() const { return 0; }
  // Parameter n (from 1) and the row limit of a SELECT, for the layer's own
  // native statements.
  QString Marker(int n) const { return ParamMarker(n); }
  virtual QString LimitClause(const QString& rows) const { return QStringLiteral(" LIMIT ") + rows; }
  QString LimitClause(int rows) const { return LimitClause(QString::number(rows)); }
  // A row source (for FROM) of key values, numbered from 1 in a column
  // "ordinality" and named Alias, whose columns are named by the key's columns
  // Parts (quoted, with their field types) of Table (quoted) and compare with
  // them through their indexes. The values are parameters from marker First
  // on: one array per part when Arrays is set, else one JSON array of objects
  // named by the columns. Empty when the product has none (tables then read
  // no keys ahead).
  struct TKeyRows {
    QString Source;
    bool Arrays = false;
  };
  virtual TKeyRows KeyRowsSource(const QString& table, const std::vector<std::pair<QString, int>>& parts, int first,
                                 const QString& alias) const {
    (void)table, (void)parts, (void)first, (void)alias;
    return {};
  }
  // A condition that is always true or always false.
  virtual QString Truth(bool value) const { return value ? QStringLiteral("TRUE") : QStringLiteral("FALSE"); }
  // A column in a condition that the product should only check, never search
  // its indexes by (the cursors' secondary bounds).
  virtual QString CheckedOnly(const QString& column) const { return column; }
  // Storage values from held field values and back (TField::Normalize forms).
  virtual QVariant ToStorage(int fieldType, const QVariant& held) const;
  virtual QVariant FromStorage(int fieldType, QVariant stored) const;
  // A declared column type of the system's dialect ("VARCHAR(40)", "DECIMAL(18,4)")
  // as a field type with its size and precision.
  virtual int FieldTypeFromDeclaration(const QString& declaration, int* size, int* precision) const;

  static std::vector<TSQLToken> Tokenize(const QString& sql);
  static QString Join(const std::vector<TSQLToken>& tokens);
  // Removes the time-out directive lines ("#T n").
  static QString RemoveDirectives(const QString& sql);
  // Splits at ";" outside literals; empty statements are dropped.
  static std::vector<std::vector<TSQLToken>> SplitStatements(const std::vector<TSQLToken>& tokens);
  // The index of the next token after i that is not blank or a comment (tokens.size() when none).
  static size_t NextSignificant(const std::vector<TSQLToken>& tokens, size_t i);
  // A text column type of the system's dialect (upper case).
  static bool IsTextTypeName(const QString& upper);

 protected:
  // Parameter n (from 1) in the product's SQL.
  virtual QString ParamMarker(int n) const = 0;
  // Each use of a named parameter gets its own marker: a product that gives a
  // marker one type cannot use one for columns of two types.
  virtual bool MarkerPerUse() const { return false; }
  // A column of CREATE TABLE: tokens [type, after] hold its type (with its
  // size); HasCollate when the column names its collation. The product's type
  // and collation replace or follow them; After moves to the type's last token.
  virtual void RewriteColumnType(std::vector<TSQLToken>& tokens, size_t type, size_t& after, bool hasCollate) const = 0;
  // Columns the product adds to every table it creates (empty: none).
  virtual QString HiddenColumns() const { return {}; }
  // The current day number (with the time of day or without).
  virtual QString CurrentDayExpression(bool withTime) const = 0;
  // The product reads SUBSTRING(x FROM a FOR b) itself.
  virtual bool NativeSubstring() const { return false; }
  // The type CAST(x AS DATE) casts to; empty: trunc(x).
  virtual QString DateCastType() const { return {}; }
  // Last pass over a translated statement (names, index and key definitions).
  virtual void FinishStatement(std::vector<TSQLToken>& tokens) const { (void)tokens; }

 private:
  // One statement of Translate, in the order it is rewritten; Params collects
  // the parameter names of the whole text.
  void TranslateStatement(std::vector<TSQLToken>& tokens, QStringList& params) const;
  QString takeTopLimit(std::vector<TSQLToken>& tokens, size_t first) const;
  void moveSubqueryTops(std::vector<TSQLToken>& tokens) const;
  void renameCreatedIndex(std::vector<TSQLToken>& tokens, size_t first) const;
  void renameDroppedIndex(std::vector<TSQLToken>& tokens, size_t first) const;
  void rewriteCreateTable(std::vector<TSQLToken>& tokens) const;
  size_t rewriteColumn(std::vector<TSQLToken>& tokens, size_t name) const;
  void rewriteToken(std::vector<TSQLToken>& tokens, size_t& i, QStringList& params) const;
  void rewriteSubstring(std::vector<TSQLToken>& tokens, size_t at) const;
  void rewriteDateCast(std::vector<TSQLToken>& tokens, size_t at) const;
};
