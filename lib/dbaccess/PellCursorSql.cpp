#include "PellCursorSql.h"

#include <QStringList>
#include <algorithm>

TPellCursorSql::TPellCursorSql(const TPellSQLDialect& dialect, const QString& physicalName, const TFieldDefs& fields,
                               const std::vector<KeyPart>& key, bool keyUnique, bool rangeActive,
                               const std::vector<QVariant>& rangeStart, const std::vector<QVariant>& rangeEnd,
                               int rangeEqual)
    : dialect_(dialect),
      physicalName_(physicalName),
      fields_(fields),
      key_(key),
      keyUnique_(keyUnique),
      rangeActive_(rangeActive),
      rangeStart_(rangeStart),
      rangeEnd_(rangeEnd),
      rangeEqual_(rangeEqual),
      rangeNotNull_(rangeActive ? RangeNotNull(rangeStart, rangeEnd) : 0) {}

QString TPellCursorSql::selectList() const {
  const TPellSQLDialect& dialect = dialect_;
  QString s = QStringLiteral("SELECT ") + dialect.RowIdName();
  for (const TFieldDef& def : fields_) s += QStringLiteral(", ") + dialect.QuoteIdentifier(def.Name);
  return s + QStringLiteral(" FROM ") + dialect.QuoteIdentifier(physicalName_);
}

// The first Count key parts as conditions compare them, optionally followed by
// the row identity. Parameter numbers: key part i is ?(base + i), the row
// identity ?(3k + 1). The first NotNull parts hold no NULL in the rows asked
// about (the range says so).
std::vector<TPellCursorSql::CondPart> TPellCursorSql::condParts(int count, const std::vector<bool>& nulls, int base,
                                                                bool withRowId, int notNull) const {
  std::vector<CondPart> parts;
  parts.reserve(size_t(count) + 1);
  for (int i = 0; i < count; ++i) {
    const KeyPart& key = key_[size_t(i)];
    const bool required = fields_[size_t(key.field)].Required || i < notNull;
    parts.push_back({key.column, key.collate, key.desc, nulls[size_t(i)], required, base + i});
  }
  if (withRowId && !keyUnique_)
    parts.push_back({dialect_.RowIdName(), QString(), false, false, true, 3 * int(key_.size()) + 1});
  return parts;
}

// The rows at or after (forward) or before the given values of the first Count
// key parts in index order, optionally including equal ones (a range's ends
// beyond the parts they share).
//
// SQLite searches an index by a row value, (a, b) > (?1, ?2), on all the parts
// the index shares with it only when each left-hand part is a bare column, so the
// collation goes on the parameter. A bound that is not to be searched by (Search
// false) is only checked row by row ("+column"); otherwise SQLite could pick it
// over the seek's own bound and read every row between the two.
QString TPellCursorSql::lexCondition(int count, const std::vector<bool>& nulls, int base, bool forward,
                                     bool inclusive, bool search, int notNull, int from) const {
  std::vector<CondPart> parts = condParts(count, nulls, base, false, notNull);
  // The parts before From are compared for equality by the caller.
  parts.erase(parts.begin(), parts.begin() + std::min<size_t>(size_t(from), parts.size()));
  const TPellSQLDialect& dialect = dialect_;
  if (parts.empty()) return dialect.Truth(inclusive);

  const bool greater = forward != parts.front().desc;
  // A row value compared with NULL is never true, and NULL sorts below every
  // value: a row value is exact over the parts that hold no NULL value, run in
  // the direction of the first part and, towards the start, cannot be NULL.
  size_t exact = 0;
  while (exact < parts.size()) {
    const CondPart& p = parts[exact];
    if (p.null || p.desc != parts.front().desc || !(greater || p.required)) break;
    ++exact;
  }
  auto rowValue = [&](size_t n, bool strict) {
    QString lhs, rhs;
    for (size_t i = 0; i < n; ++i) {
      if (i) {
        lhs += QStringLiteral(", ");
        rhs += QStringLiteral(", ");
      }
      lhs += search ? parts[i].column : dialect.CheckedOnly(parts[i].column);
      rhs += dialect.Marker(parts[i].param) + parts[i].collate;
    }
    QString op = greater ? QStringLiteral(">") : QStringLiteral("<");
    if (!strict) op += '=';
    if (n == 1) return QStringLiteral("%1 %2 %3").arg(lhs, op, rhs);
    return QStringLiteral("(%1) %2 (%3)").arg(lhs, op, rhs);
  };
  if (exact == parts.size()) return rowValue(exact, !inclusive);

  // Lexicographic expansion; NULL sorts below every value. It is only checked
  // ("+"): searched as an OR of index ranges, its rows would have to be sorted.
  auto expr = [&](const CondPart& p) { return dialect.CheckedOnly(p.column) + p.collate; };
  auto eq = [&](const CondPart& p) {
    return p.null ? QStringLiteral("%1 IS NULL").arg(dialect.CheckedOnly(p.column))
                  : QStringLiteral("%1 = %2").arg(expr(p), dialect.Marker(p.param));
  };
  auto after = [&](const CondPart& p) {
    bool greater = forward != p.desc;
    if (greater)
      return p.null ? QStringLiteral("%1 IS NOT NULL").arg(dialect.CheckedOnly(p.column))
                    : QStringLiteral("%1 > %2").arg(expr(p), dialect.Marker(p.param));
    if (p.null) return dialect.Truth(false);
    if (p.required) return QStringLiteral("%1 < %2").arg(expr(p), dialect.Marker(p.param));
    return QStringLiteral("(%1 < %2 OR %3 IS NULL)").arg(expr(p), dialect.Marker(p.param), dialect.CheckedOnly(p.column));
  };
  QStringList terms;
  for (size_t i = 0; i < parts.size(); ++i) {
    QStringList term;
    for (size_t j = 0; j < i; ++j) term << eq(parts[j]);
    term << after(parts[i]);
    terms << term.join(QStringLiteral(" AND "));
  }
  if (inclusive) {
    QStringList term;
    for (const CondPart& p : parts) term << eq(p);
    terms << term.join(QStringLiteral(" AND "));
  }
  QString condition = '(' + terms.join(QStringLiteral(") OR (")).prepend('(') + "))";
  // The exact parts in front, equal ones included, still bound the search.
  if (search && exact > 0) condition.prepend(rowValue(exact, false) + QStringLiteral(" AND "));
  return condition;
}

// The pieces of a walk from a key (all key parts and the row identity), nearest
// rows first. A row after the key differs from it first at some part; the rows
// that differ first at a later part come first in the walk. Parts next to each
// other share one row value when the comparison is exact for them: their values
// are not NULL, they run one way and, walking towards NULL (which sorts below
// every value), only the first of them may hold NULL; the rows holding NULL
// there come in a piece of their own after it. Without a NULL part this is one
// row value over the whole key. Inclusive adds the rows equal to the key in
// front: to the nearest row value when it reaches the last part, else as a
// piece of their own.
std::vector<TPellCursorSql::WalkPiece> TPellCursorSql::walkPieces(const std::vector<CondPart>& parts,
                                                                  bool forward, bool inclusive) const {
  std::vector<WalkPiece> pieces;
  const int size = int(parts.size());
  if (inclusive) pieces.push_back({WalkPiece::Equal, size, size});
  int end = int(parts.size());
  while (end > 0) {
    const CondPart& last = parts[size_t(end - 1)];
    const bool greater = forward != last.desc;
    if (last.null) {
      // Every value sorts above NULL, none below it.
      if (greater) pieces.push_back({WalkPiece::IsNotNull, end - 1, end});
      --end;
      continue;
    }
    int start = end - 1;
    while (start > 0) {
      const CondPart& before = parts[size_t(start - 1)];
      if (before.null || (forward != before.desc) != greater || !(greater || parts[size_t(start)].required)) break;
      --start;
    }
    if (inclusive && end == size && pieces.size() == 1)
      pieces.front() = {WalkPiece::RowValue, start, end, true};
    else
      pieces.push_back({WalkPiece::RowValue, start, end});
    if (!greater && !parts[size_t(start)].required) pieces.push_back({WalkPiece::IsNull, start, start + 1});
    end = start;
  }
  return pieces;
}

QString TPellCursorSql::equalCondition(const CondPart& p) const {
  return p.null ? QStringLiteral("%1 IS NULL").arg(p.column)
                : QStringLiteral("%1 = %2").arg(p.column, dialect_.Marker(p.param) + p.collate);
}

QString TPellCursorSql::walkCondition(const std::vector<CondPart>& parts, const WalkPiece& piece, bool forward) const {
  const TPellSQLDialect& dialect = dialect_;
  QStringList where;
  for (int i = 0; i < piece.prefix; ++i) where << equalCondition(parts[size_t(i)]);
  if (piece.kind == WalkPiece::Equal) return where.join(QStringLiteral(" AND "));
  const CondPart& head = parts[size_t(piece.prefix)];
  switch (piece.kind) {
    case WalkPiece::Equal:
      break;
    case WalkPiece::IsNull:
      where << QStringLiteral("%1 IS NULL").arg(head.column);
      break;
    case WalkPiece::IsNotNull:
      where << QStringLiteral("%1 IS NOT NULL").arg(head.column);
      break;
    case WalkPiece::RowValue: {
      QStringList lhs, rhs;
      for (int i = piece.prefix; i < piece.end; ++i) {
        lhs << parts[size_t(i)].column;
        rhs << dialect.Marker(parts[size_t(i)].param) + parts[size_t(i)].collate;
      }
      QString op = forward != head.desc ? QStringLiteral(">") : QStringLiteral("<");
      if (piece.inclusive) op += '=';
      if (lhs.size() == 1)
        where << QStringLiteral("%1 %2 %3").arg(lhs.front(), op, rhs.front());
      else
        where << QStringLiteral("(%1) %2 (%3)").arg(lhs.join(QStringLiteral(", ")), op, rhs.join(QStringLiteral(", ")));
      break;
    }
  }
  return where.join(QStringLiteral(" AND "));
}

// The leading key parts no row of the range holds NULL in: a part whose start
// value is not NULL, behind parts whose start and end values are the same.
int TPellCursorSql::RangeNotNull(const std::vector<QVariant>& start, const std::vector<QVariant>& end) {
  size_t n = 0;
  while (n < start.size() && start[n].isValid() && (n == 0 || (n - 1 < end.size() && start[n - 1] == end[n - 1])))
    ++n;
  return int(n);
}

// The leading key parts both ends of the range hold the same value in, or both
// NULL: every row of the range holds it there.
int TPellCursorSql::RangeEqual(const std::vector<QVariant>& start, const std::vector<QVariant>& end) {
  size_t n = 0;
  while (n < start.size() && n < end.size() && start[n].isValid() == end[n].isValid() &&
         (!start[n].isValid() || start[n] == end[n]))
    ++n;
  return int(n);
}

// The range's bounds: equality (or IS NULL) on the parts both ends share, which
// the index always serves, then each end's further parts; a bound not searched
// by is only checked (see lexCondition).
QString TPellCursorSql::rangeCondition(bool searchStart, bool searchEnd) const {
  const int k = int(key_.size());
  const int notNull = rangeNotNull_;
  QStringList where;
  std::vector<bool> nulls;
  for (const QVariant& v : rangeStart_) nulls.push_back(!v.isValid());
  const std::vector<CondPart> shared = condParts(rangeEqual_, nulls, 1, false, notNull);
  for (const CondPart& p : shared) where << equalCondition(p);
  if (int(rangeStart_.size()) > rangeEqual_)
    where << lexCondition(int(rangeStart_.size()), nulls, 1, true, true, searchStart, notNull, rangeEqual_);
  nulls.clear();
  for (const QVariant& v : rangeEnd_) nulls.push_back(!v.isValid());
  if (int(rangeEnd_.size()) > rangeEqual_)
    where << lexCondition(int(rangeEnd_.size()), nulls, 1 + k, false, true, searchEnd, notNull, rangeEqual_);
  return where.join(QStringLiteral(" AND "));
}

QString TPellCursorSql::SeekSql(Seek seek, int count, const std::vector<bool>& nulls, int piece) const {
  const TPellSQLDialect& dialect = dialect_;
  const int k = int(key_.size());
  QStringList where;
  if (seek == Seek::After || seek == Seek::Before || seek == Seek::AtOrAfter) {
    // A move from a key (all parts and the row identity) or FindNearest (its parts, equal rows included).
    const bool forward = seek != Seek::Before;
    const bool inclusive = seek == Seek::AtOrAfter;
    std::vector<CondPart> parts = condParts(inclusive ? count : k, nulls, 2 * k + 1, !inclusive, rangeNotNull_);
    // Inside a range a move compares only the parts after those its ends share
    // (their equality, from the range, leads the search): a record moved out of
    // the range by a write goes on as if it held the shared values.
    if (!inclusive) parts.erase(parts.begin(), parts.begin() + rangeEqual_);
    const std::vector<WalkPiece> pieces = walkPieces(parts, forward, inclusive);
    if (size_t(piece) >= pieces.size()) return {};
    const QString condition = walkCondition(parts, pieces[size_t(piece)], forward);
    if (!condition.isEmpty()) where << condition;
  } else if (piece > 0) {
    return {};
  }
  if (rangeActive_ && seek != Seek::RowId) {
    // A seek from a key searches by the key; the range's bound on that side is checked.
    const bool searchStart = seek != Seek::After && seek != Seek::AtOrAfter && seek != Seek::Equal;
    const bool searchEnd = seek != Seek::Before && seek != Seek::Equal;
    QString r = rangeCondition(searchStart, searchEnd);
    if (!r.isEmpty()) where << r;
  }
  switch (seek) {
    case Seek::Equal:
      for (int i = 0; i < count; ++i)
        where << (nulls[size_t(i)] ? QStringLiteral("%1 IS NULL").arg(key_[size_t(i)].expr)
                                   : QStringLiteral("%1 = %2").arg(key_[size_t(i)].expr, dialect.Marker(2 * k + 1 + i)));
      break;
    case Seek::RowId:
      where << QStringLiteral("%1 = %2").arg(dialect.RowIdName(), dialect.Marker(3 * k + 1));
      break;
    default:
      break;
  }
  QString sql;
  if (seek == Seek::Count)
    sql = QStringLiteral("SELECT count(*) FROM ") + dialect.QuoteIdentifier(physicalName_);
  else
    sql = selectList();
  if (!where.isEmpty()) sql += QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
  if (seek == Seek::Count || seek == Seek::RowId) return sql;
  bool backward = seek == Seek::Last || seek == Seek::Before;
  QStringList order;
  for (const KeyPart& part : key_) {
    bool descending = part.desc != backward;
    order << part.expr + (descending ? QStringLiteral(" DESC") : QString()) + dialect.NullsOrder(descending);
  }
  if (!keyUnique_) order << dialect.RowIdName() + (backward ? QStringLiteral(" DESC") : QString());
  sql += QStringLiteral(" ORDER BY ") + order.join(QStringLiteral(", "));
  // A product that reads whole results reads a walk by pages and an end by its row.
  const int page = dialect.PageRows();
  if (seek == Seek::Equal || seek == Seek::AtOrAfter || (page > 0 && (seek == Seek::First || seek == Seek::Last)))
    sql += dialect.LimitClause(1);
  else if (page > 0 && (seek == Seek::After || seek == Seek::Before))
    sql += dialect.LimitClause(page);
  return sql;
}

TWriteShape TPellCursorSql::WriteShape(bool insert, const std::vector<bool>& changed) const {
  TWriteShape shape;
  shape.Kind = insert ? TWriteShape::TKind::Insert : TWriteShape::TKind::Update;
  shape.Table = physicalName_;
  for (size_t i = 0; i < fields_.size(); ++i)
    if (changed[i]) shape.Columns << fields_[i].Name;
  if (!insert) shape.Key = dialect_.RowIdName();
  return shape;
}

QString TPellCursorSql::WriteSql(const TWriteShape& shape) const {
  const TPellSQLDialect& dialect = dialect_;
  const QString table = dialect.QuoteIdentifier(shape.Table);
  QStringList names, params;
  for (const QString& column : shape.Columns) {
    names << dialect.QuoteIdentifier(column);
    params << dialect.Marker(int(params.size() + 1));
  }
  if (shape.Kind == TWriteShape::TKind::Insert) {
    if (names.isEmpty()) return QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(table);
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(table, names.join(", "), params.join(", "));
  }
  QStringList sets;
  for (qsizetype j = 0; j < names.size(); ++j) sets << QStringLiteral("%1 = %2").arg(names[j], params[j]);
  return QStringLiteral("UPDATE %1 SET %2 WHERE %3 = %4")
      .arg(table, sets.join(", "), shape.Key, dialect.Marker(int(names.size() + 1)));
}
