// TPellCursorSql: the text of a table cursor's statements (TPellBaseTable). It
// turns a seek over the cursor's index (the first or last row, the rows after
// or before a key, the row equal to a key prefix, ...) and the cursor's range
// into one SELECT per piece of the seek, with the conditions that let the
// database search the index by every key part they compare; and it writes the
// INSERT and UPDATE of a record's changed columns.
//
// It is a view: it holds references to the cursor's dialect, table, fields,
// key and range, built for a statement and dropped after it. It touches no
// database. Parameter numbers: the range's start is ?1.., its end ?(1 + k)..,
// the values sought ?(2k + 1).., the row identity ?(3k + 1) (k key parts).
#pragma once

#include <QString>
#include <QVariant>
#include <vector>

#include "PellDBConnection.h"
#include "PellDataSet.h"
#include "PellSQLDialect.h"

class TPellCursorSql {
 public:
  // One part of the cursor's index.
  struct KeyPart {
    int field;        // index into the fields
    QString column;   // quoted column
    QString collate;  // " COLLATE name" of a text part, else empty
    QString expr;     // column with its collation
    bool desc;
    bool caseInsensitive = false;
  };
  enum class Seek { First, Last, After, Before, Equal, AtOrAfter, RowId, Count };

  // REQUIRES: every argument outlives this object. RangeStart and RangeEnd
  // (storage values) count only when RangeActive; RangeEqual is RangeEqual()
  // of them, 0 without a range.
  TPellCursorSql(const TPellSQLDialect& dialect, const QString& physicalName, const TFieldDefs& fields,
                 const std::vector<KeyPart>& key, bool keyUnique, bool rangeActive,
                 const std::vector<QVariant>& rangeStart, const std::vector<QVariant>& rangeEnd, int rangeEqual);
  TPellCursorSql(const TPellCursorSql&) = delete;
  TPellCursorSql& operator=(const TPellCursorSql&) = delete;

  // The SQL of one piece of a seek over the first Count key parts, Nulls
  // telling which of their values are NULL (piece 0 for the seeks that are one
  // statement); empty when the seek has no such piece.
  QString SeekSql(Seek seek, int count, const std::vector<bool>& nulls, int piece) const;
  // The INSERT (Insert) or UPDATE by row identity of the columns Changed marks,
  // and its statement.
  TWriteShape WriteShape(bool insert, const std::vector<bool>& changed) const;
  QString WriteSql(const TWriteShape& shape) const;

  // The leading key parts no row of a range holds NULL in.
  static int RangeNotNull(const std::vector<QVariant>& start, const std::vector<QVariant>& end);
  // The leading key parts both ends of a range hold the same value in, or both NULL.
  static int RangeEqual(const std::vector<QVariant>& start, const std::vector<QVariant>& end);

 private:
  // A part of the key as a condition compares it: its column and collation,
  // whether it may hold NULL and is NULL in the values compared, its parameter.
  struct CondPart {
    QString column;
    QString collate;
    bool desc;
    bool null;
    bool required;
    int param;
  };
  // A walk from a key reads the rows after it in pieces, one statement each,
  // one after another, so that each piece searches the index by every part it
  // compares: the parts before Prefix equal the key's, then the parts Prefix to
  // End - 1 as a row value beyond the key's (RowValue; at or beyond it when
  // Inclusive), or part Prefix NULL (IsNull) or not NULL (IsNotNull); Equal
  // has only the equal parts.
  struct WalkPiece {
    enum Kind { RowValue, IsNull, IsNotNull, Equal } kind;
    int prefix;
    int end;
    bool inclusive = false;
  };

  QString selectList() const;
  QString rangeCondition(bool searchStart, bool searchEnd) const;
  std::vector<CondPart> condParts(int count, const std::vector<bool>& nulls, int base, bool withRowId, int notNull) const;
  QString lexCondition(int count, const std::vector<bool>& nulls, int base, bool forward, bool inclusive,
                       bool search, int notNull, int from) const;
  std::vector<WalkPiece> walkPieces(const std::vector<CondPart>& parts, bool forward, bool inclusive) const;
  QString walkCondition(const std::vector<CondPart>& parts, const WalkPiece& piece, bool forward) const;
  QString equalCondition(const CondPart& part) const;  // "= ?" or "IS NULL", searched

  const TPellSQLDialect& dialect_;
  const QString& physicalName_;
  const TFieldDefs& fields_;
  const std::vector<KeyPart>& key_;
  const bool keyUnique_;
  const bool rangeActive_;
  const std::vector<QVariant>& rangeStart_;
  const std::vector<QVariant>& rangeEnd_;
  const int rangeEqual_;
  const int rangeNotNull_;
};
