// Damage done to an embedded profile's file as a failing disk or a careless tool
// does it, for the repair tests: rows written straight into its tables, schema
// rows removed, table pages overwritten with crafted ones.
#pragma once

#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <algorithm>

#include "PellSqliteConnection.h"

namespace DamageKit {

// Runs SQL on the file (its log checkpointed into it afterwards).
inline void Execute(const QString& file, const QString& sql) {
  TSqliteConnection c(file, false, false);
  c.Execute(sql);
  c.Execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
}

// The schema rows of Tables removed; with Indexes, those of their indexes too.
inline void RemoveSchemaRows(const QString& file, const QStringList& tables, bool indexes) {
  QStringList names;
  for (const QString& t : tables) names << QLatin1Char('\'') + t + QLatin1Char('\'');
  Execute(file, QStringLiteral("PRAGMA writable_schema=ON; DELETE FROM sqlite_schema WHERE %1 IN (%2)")
                    .arg(indexes ? QStringLiteral("tbl_name") : QStringLiteral("name"), names.join(',')));
}

// The leaf pages of Table in page order, each with its number of rows.
inline QList<std::pair<qint64, qint64>> LeafPages(const QString& file, const QString& table) {
  TSqliteConnection c(file, false, false);
  auto stmt = c.Prepare(QStringLiteral("SELECT pageno, ncell FROM dbstat WHERE name = ?1 AND pagetype = 'leaf' ORDER BY pageno"));
  stmt->Bind(1, table);
  QList<std::pair<qint64, qint64>> pages;
  while (stmt->Step()) pages.append({stmt->ColumnInt64(0), stmt->ColumnInt64(1)});
  return pages;
}

// SQLite's variable-length integer (values below 2^56).
inline QByteArray Varint(quint64 v) {
  QByteArray groups;
  do {
    groups.prepend(char(v & 0x7f));
    v >>= 7;
  } while (v);
  for (qsizetype i = 0; i + 1 < groups.size(); ++i) groups[i] = char(groups[i] | 0x80);
  return groups;
}

inline QByteArray Be32(quint32 v) {
  const char bytes[] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  return QByteArray(bytes, 4);
}

// Each page of Leaves overwritten with a table leaf page whose every cell
// pointer names the same cell: a row whose payload is as long as the file, its
// overflow chain running round the pages of Ring (each pointing at the next,
// the last at the first), which are overwritten too.
inline bool OverflowRing(const QString& file, const QList<qint64>& leaves, const QList<qint64>& ring) {
  QFile f(file);
  if (ring.isEmpty() || !f.open(QIODevice::ReadWrite)) return false;
  const QByteArray header = f.read(100);
  const qint64 pageSize = (uchar(header[16]) << 8 | uchar(header[17])) == 1 ? 65536 : (uchar(header[16]) << 8 | uchar(header[17]));
  const qint64 usable = pageSize - uchar(header[20]);
  const quint64 payload = quint64(f.size()) - 1;
  // The part of the payload a table leaf holds itself (SQLite's file format).
  const qint64 x = usable - 35, m = (usable - 12) * 32 / 255 - 23;
  const qint64 k = m + qint64(payload - quint64(m)) % (usable - 4);
  const qint64 here = k <= x ? k : m;
  const QByteArray cell = Varint(payload) + Varint(1) + QByteArray(int(here), 'r') + Be32(quint32(ring.front()));
  const qint64 start = usable - cell.size();
  const qint64 cells = (start - 8) / 2;
  QByteArray leaf(int(pageSize), '\0');
  leaf[0] = 0x0D;
  leaf[3] = char(cells >> 8);
  leaf[4] = char(cells);
  leaf[5] = char(start >> 8);
  leaf[6] = char(start);
  for (qint64 i = 0; i < cells; ++i) {
    leaf[int(8 + 2 * i)] = char(start >> 8);
    leaf[int(9 + 2 * i)] = char(start);
  }
  leaf.replace(int(start), int(cell.size()), cell);
  for (qint64 n : leaves)
    if (!f.seek((n - 1) * pageSize) || f.write(leaf) != leaf.size()) return false;
  for (qsizetype i = 0; i < ring.size(); ++i) {
    const QByteArray page = Be32(quint32(ring[(i + 1) % ring.size()])) + QByteArray(int(pageSize - 4), 'o');
    if (!f.seek((ring[i] - 1) * pageSize) || f.write(page) != page.size()) return false;
  }
  return true;
}

// Page N (an index leaf) overwritten with an empty, valid index leaf: the
// index walks, and has lost that page's entries.
inline bool EmptyIndexLeaf(const QString& file, qint64 n) {
  QFile f(file);
  if (!f.open(QIODevice::ReadWrite)) return false;
  const QByteArray header = f.read(100);
  const qint64 pageSize = (uchar(header[16]) << 8 | uchar(header[17])) == 1 ? 65536 : (uchar(header[16]) << 8 | uchar(header[17]));
  const qint64 usable = pageSize - uchar(header[20]);
  QByteArray leaf(int(pageSize), '\0');
  leaf[0] = 0x0A;
  leaf[5] = char((usable >> 8) & 0xff);  // no cells: the content area starts at the end
  leaf[6] = char(usable & 0xff);
  return f.seek((n - 1) * pageSize) && f.write(leaf) == leaf.size();
}

}  // namespace DamageKit
