#include "DamagedProfile.h"

#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <limits>
#include <map>

#include "PellFieldTypes.h"
#include "PellSqliteConnection.h"
#include "PellSqliteDialect.h"

namespace {

QString quoted(const QString& name) { return TSqliteDialect::Instance().QuoteIdentifier(name); }

quint32 be16(const uchar* p) { return quint32(p[0]) << 8 | p[1]; }
quint32 be32(const uchar* p) { return quint32(p[0]) << 24 | quint32(p[1]) << 16 | quint32(p[2]) << 8 | p[3]; }

// SQLite's variable-length integer; Len 0 when it runs past End.
quint64 varint(const uchar* p, const uchar* end, int& len) {
  quint64 v = 0;
  for (int i = 0; i < 9; ++i) {
    if (p + i >= end) break;
    if (i == 8) {
      len = 9;
      return v << 8 | p[i];
    }
    v = v << 7 | (p[i] & 0x7f);
    if (!(p[i] & 0x80)) {
      len = i + 1;
      return v;
    }
  }
  len = 0;
  return 0;
}

using TRowList = std::vector<std::pair<qint64, std::vector<QVariant>>>;

// A torn page reads as zeros past the tear: a text cut there ends in zero bytes,
// which no text of the system holds. The text is kept without them, and without
// the half of a character the tear may have cut.
QVariant withoutTornTail(QVariant value) {
  if (value.typeId() == QMetaType::QString) {
    QString text = value.toString();
    qsizetype end = text.size();
    while (end > 0 && text[end - 1] == QChar(0)) --end;
    if (end < text.size()) {
      if (end > 0 && text[end - 1] == QChar::ReplacementCharacter) --end;
      text.truncate(end);
      return text;
    }
  }
  return value;
}

// The shape of a table's rows as stored: the column count and, per column,
// the kinds of value its type admits and whether it may be NULL.
class TRowShape {
 public:
  explicit TRowShape(const TTableDescriptor& desc) : name_(desc.Name), fields_(desc.Fields) {
    // A single integer primary key column is the rowid, stored as NULL in the record.
    for (const TIndexDef& index : desc.Indexes) {
      if (!(index.Options & ixPrimary)) continue;
      const QStringList keys = index.FieldList();
      const int at = keys.size() == 1 ? fields_.IndexOf(keys.front()) : -1;
      if (at >= 0 && IsIntegerFieldType(fields_[size_t(at)].DataType)) rowidColumn_ = at;
    }
  }
  const QString& Name() const { return name_; }
  int RowidColumn() const { return rowidColumn_; }

  bool Fits(const std::vector<QVariant>& values) const {
    if (values.size() != fields_.size()) return false;
    for (size_t i = 0; i < values.size(); ++i) {
      const QVariant& v = values[i];
      const int type = fields_[i].DataType;
      if (!v.isValid()) {
        if (fields_[i].Required && int(i) != rowidColumn_) return false;
        continue;
      }
      const bool number = v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::Double;
      const bool text = v.typeId() == QMetaType::QString;
      // A memo column is declared MEMO, which SQLite gives numeric affinity: a note
      // that reads as a number is stored as one.
      const bool memo = type == ftMemo || type == ftFmtMemo || type == ftWideMemo;
      if (IsTextFieldType(type) && !text && !(memo && number)) return false;
      if ((IsIntegerFieldType(type) || type == ftBoolean || type == ftFloat) && !number) return false;
      if ((IsDateFieldType(type) || IsMoneyFieldType(type)) && !number && !text) return false;
    }
    return true;
  }

 private:
  QString name_;
  TFieldDefs fields_;
  int rowidColumn_ = -1;
};

// The raw pages of a database file (SQLite's file format), for the rows that
// no b-tree reaches any more. Only what the rows need is read: table leaf
// pages, index pages, their overflow chains and the free list.
//
// Damage is what this reader is for, so a hostile file must not make it slow:
// in a sound file every byte of a page belongs to one cell at most and every
// overflow page to one cell's chain, read once. A cell that overlaps one read
// before it on its page, or whose chain comes back to a page of its own or
// reaches one that another cell holds, is damage and is left out. Each page is
// thus read a bounded number of times per pass, whatever the file holds.
class TPageFile {
 public:
  explicit TPageFile(const QString& fileName) : file_(fileName) {
    if (!file_.open(QIODevice::ReadOnly) || file_.size() < 100) return;
    // Mapped when the system can: the file is only read, and it may be large.
    if (uchar* mapped = file_.map(0, file_.size())) {
      base_ = mapped;
      size_ = file_.size();
    } else {
      copy_ = file_.readAll();
      base_ = reinterpret_cast<const uchar*>(copy_.constData());
      size_ = copy_.size();
    }
    const uchar* h = base_;
    if (size_ < 100 || memcmp(h, "SQLite format 3", 15) != 0) {
      size_ = 0;
      return;
    }
    pageSize_ = int(be16(h + 16) == 1 ? 65536 : be16(h + 16));
    usable_ = pageSize_ - h[20];
    if (pageSize_ < 512 || usable_ < 480 || be32(h + 56) != 1) size_ = 0;  // UTF-8 files only
  }
  TPageFile(const TPageFile&) = delete;
  TPageFile& operator=(const TPageFile&) = delete;

  bool Valid() const { return size_ > 0; }
  // Whole pages only: a torn last page is left out.
  qint64 PageCount() const { return Valid() ? size_ / pageSize_ : 0; }
  // Pages read so far, overflow pages included.
  qint64 PagesRead() const { return pagesRead_; }
  int PageType(qint64 n) const {
    const uchar* p = page(n);
    return p ? p[n == 1 ? 100 : 0] : -1;
  }

  QSet<qint64> FreePages() const {
    QSet<qint64> free;
    qint64 trunk = be32(base_ + 32);
    for (qint64 guard = 0; trunk && guard < PageCount(); ++guard) {
      const uchar* p = page(trunk);
      if (!p || free.contains(trunk)) break;
      free.insert(trunk);
      const quint32 leaves = std::min<quint32>(be32(p + 4), quint32(usable_ / 4 - 2));
      for (quint32 i = 0; i < leaves; ++i) free.insert(be32(p + 8 + 4 * i));
      trunk = be32(p);
    }
    return free;
  }

  // Free pages whose list lost its head (the header's pointer or count damaged):
  // the trunk pages still list them. A page of no b-tree kind is taken for a
  // trunk when its next trunk is none or a page of the file, its count of leaves
  // fits the page, and every leaf it lists is a page of the file that Owned does
  // not hold and no trunk listed before; the trunks and their leaves.
  QSet<qint64> FreePagesOfLostList(const QSet<qint64>& owned) const {
    QSet<qint64> free;
    const quint32 most = quint32(usable_ / 4 - 2);
    auto inFile = [&](qint64 n) { return n >= 2 && n <= PageCount(); };
    for (qint64 n = 2; n <= PageCount(); ++n) {
      const int type = PageType(n);
      if (owned.contains(n) || free.contains(n) || type == kTableLeaf || type == kTableInterior || type == kIndexLeaf ||
          type == kIndexInterior)
        continue;
      const uchar* p = page(n);
      const qint64 next = be32(p);
      const quint32 count = be32(p + 4);
      if ((next != 0 && !inFile(next)) || count == 0 || count > most) continue;
      QSet<qint64> leaves;
      for (quint32 i = 0; i < count; ++i) {
        const qint64 leaf = be32(p + 8 + 4 * i);
        if (!inFile(leaf) || leaf == n || owned.contains(leaf) || free.contains(leaf) || leaves.contains(leaf)) break;
        leaves.insert(leaf);
      }
      if (leaves.size() != qsizetype(count)) continue;
      free.insert(n);
      free.unite(leaves);
    }
    return free;
  }

  // The table leaf pages the tree rooted at Root still reaches through the
  // interior pages that are of its kind, past any that are not. Pages in Seen
  // (reached before, from another root) are not read again; Seen gains those read.
  QSet<qint64> LeavesReached(qint64 root, QSet<qint64>& seen) {
    QSet<qint64> leaves;
    QList<qint64> todo{root};
    while (!todo.isEmpty()) {
      const qint64 n = todo.takeLast();
      if (!page(n) || seen.contains(n)) continue;
      seen.insert(n);
      if (PageType(n) == kTableLeaf)
        leaves.insert(n);
      else
        Children(n, todo);
    }
    return leaves;
  }

  // The rows of table leaf page N: each with its rowid and its values, a record
  // of more than MaxColumns values (no table has them) left out like any cell
  // that does not parse.
  void LeafRows(qint64 n, TRowList& out, size_t maxColumns) {
    cells(n, kTableLeaf, maxColumns, [&](qint64 rowid, std::vector<QVariant>&& values) { out.emplace_back(rowid, std::move(values)); });
  }
  // The entries of index page N (leaf or interior): the key's values, then the rowid.
  void IndexEntries(qint64 n, std::vector<std::vector<QVariant>>& out, size_t maxColumns) {
    const int type = PageType(n);
    if (type != kIndexLeaf && type != kIndexInterior) return;
    cells(n, type, maxColumns, [&](qint64, std::vector<QVariant>&& values) { out.push_back(std::move(values)); });
  }

  // The child pages a table interior page points to.
  void Children(qint64 n, QList<qint64>& out) {
    const uchar* p = page(n);
    if (!p || PageType(n) != kTableInterior) return;
    ++pagesRead_;
    const int h = n == 1 ? 100 : 0;
    const uchar* end = p + usable_;
    out << be32(p + h + 8);  // the right-most child
    const quint32 count = be16(p + h + 3);
    for (quint32 i = 0; i < count; ++i) {
      const uchar* ptr = p + h + 12 + 2 * i;
      if (ptr + 2 > end) return;
      const quint32 offset = be16(ptr);
      if (offset >= quint32(h + 12) && offset + 4 <= quint32(usable_)) out << be32(p + offset);
    }
  }

  // Walks the b-tree rooted at Root as a reader descends it: true when every page
  // is of the tree's kind, reached once, with its cell pointers inside the page.
  // Its pages go to Pages; Cells counts its cells (for an index, its entries).
  // Only page headers and cell pointers are read, never a cell's payload, so a
  // cell that claims a long overflow chain costs nothing here.
  bool Walk(qint64 root, bool index, QSet<qint64>& pages, qint64& cells) {
    const int interior = index ? kIndexInterior : kTableInterior;
    const int leaf = index ? kIndexLeaf : kTableLeaf;
    QSet<qint64> seen;
    QList<qint64> todo{root};
    qint64 counted = 0;
    while (!todo.isEmpty()) {
      const qint64 n = todo.takeLast();
      const uchar* p = page(n);
      if (!p || seen.contains(n)) return false;
      seen.insert(n);
      ++pagesRead_;
      const int h = n == 1 ? 100 : 0;
      const int type = p[h];
      if (type != leaf && type != interior) return false;
      const int header = type == interior ? 12 : 8;
      const quint32 count = be16(p + h + 3);
      const quint32 first = quint32(h + header) + 2 * count;
      if (first > quint32(usable_)) return false;
      for (quint32 i = 0; i < count; ++i) {
        const quint32 offset = be16(p + h + header + 2 * i);
        if (offset < first || offset + 4 > quint32(usable_)) return false;
        if (type == interior) todo << be32(p + offset);
      }
      if (type == interior) todo << be32(p + h + 8);  // the right-most child
      if (type == leaf || index) counted += count;
    }
    pages.unite(seen);
    cells = counted;
    return true;
  }

  static constexpr int kTableInterior = 0x05;
  static constexpr int kTableLeaf = 0x0D;
  static constexpr int kIndexLeaf = 0x0A;
  static constexpr int kIndexInterior = 0x02;

 private:
  const uchar* page(qint64 n) const { return n >= 1 && n <= PageCount() ? base_ + (n - 1) * pageSize_ : nullptr; }

  template <typename Take>
  void cells(qint64 n, int type, size_t maxColumns, Take take) {
    const uchar* p = page(n);
    if (!p) return;
    ++pagesRead_;
    const int h = n == 1 ? 100 : 0;
    const int header = type == kIndexInterior ? 12 : 8;
    const uchar* end = p + usable_;
    const quint32 count = be16(p + h + 3);
    std::map<quint32, quint32> taken;  // the cells' byte ranges read so far: start -> end
    for (quint32 i = 0; i < count; ++i) {
      const uchar* ptr = p + h + header + 2 * i;
      if (ptr + 2 > end) return;
      const quint32 offset = be16(ptr);
      if (offset < quint32(h + header) || offset >= quint32(usable_)) continue;
      const quint64 cellId = quint64(n) << 16 | i;
      QByteArray record;
      qint64 rowid = 0;
      std::vector<QVariant> values;
      if (!cellPayload(cellId, type, p + offset, end, quint32(offset), taken, rowid, record)) continue;
      if (!decodeRecord(record, values, maxColumns)) continue;
      if (type != kTableLeaf) {
        if (values.empty() || values.back().typeId() != QMetaType::LongLong) continue;
        rowid = values.back().toLongLong();
      }
      take(rowid, std::move(values));
    }
  }

  // The payload of the cell at Offset; false when it does not parse, overlaps a
  // cell in Taken, or its overflow chain loops or reaches another cell's page.
  bool cellPayload(quint64 cellId, int type, const uchar* cell, const uchar* end, quint32 offset,
                   std::map<quint32, quint32>& taken, qint64& rowid, QByteArray& out) {
    const uchar* at = cell + (type == kIndexInterior ? 4 : 0);  // the left child
    if (at >= end) return false;
    int a = 0, b = 0;
    const quint64 size = varint(at, end, a);
    if (!a || size > quint64(size_)) return false;
    if (type == kTableLeaf) {
      rowid = qint64(varint(at + a, end, b));
      if (!b) return false;
    }
    const uchar* local = at + a + b;
    // How much of the payload the page holds (SQLite's file format).
    const qint64 u = usable_;
    const qint64 x = type == kTableLeaf ? u - 35 : (u - 12) * 64 / 255 - 23;
    qint64 here = qint64(size);
    if (here > x) {
      const qint64 m = (u - 12) * 32 / 255 - 23;
      const qint64 k = m + (qint64(size) - m) % (u - 4);
      here = k <= x ? k : m;
    }
    const bool overflows = here < qint64(size);
    const uchar* cellEnd = local + here + (overflows ? 4 : 0);
    if (cellEnd > end) return false;
    // One byte, one cell: a cell that overlaps one already read is not read.
    const quint32 last = offset + quint32(cellEnd - cell);
    auto after = taken.lower_bound(offset);
    if (after != taken.end() && after->first < last) return false;
    if (after != taken.begin() && std::prev(after)->second > offset) return false;
    taken.emplace(offset, last);

    out = QByteArray(reinterpret_cast<const char*>(local), here);
    if (!overflows) return true;
    qint64 next = be32(local + here);
    QSet<qint64> chain;
    while (out.size() < qint64(size)) {
      const uchar* p = page(next);
      if (!p || chain.contains(next)) return false;
      chain.insert(next);
      // The first cell that reaches an overflow page holds it; any other is damage.
      const auto owner = overflowOwner_.constFind(next);
      if (owner == overflowOwner_.constEnd())
        overflowOwner_.insert(next, cellId);
      else if (*owner != cellId)
        return false;
      ++pagesRead_;
      const qint64 take = std::min<qint64>(usable_ - 4, qint64(size) - out.size());
      out.append(reinterpret_cast<const char*>(p + 4), take);
      next = be32(p);
    }
    return true;
  }

  static bool decodeRecord(const QByteArray& record, std::vector<QVariant>& values, size_t maxColumns) {
    const uchar* p = reinterpret_cast<const uchar*>(record.constData());
    const uchar* end = p + record.size();
    int len = 0;
    const quint64 headerSize = varint(p, end, len);
    if (!len || headerSize > quint64(record.size()) || headerSize < quint64(len)) return false;
    const uchar* type = p + len;
    const uchar* body = p + headerSize;
    while (type < p + headerSize) {
      if (values.size() >= maxColumns) return false;
      const quint64 t = varint(type, p + headerSize, len);
      if (!len) return false;
      type += len;
      static constexpr int kIntBytes[] = {0, 1, 2, 3, 4, 6, 8};
      if (t == 0) {
        values.emplace_back();
      } else if (t <= 6) {
        const int n = kIntBytes[t];
        if (body + n > end) return false;
        qint64 v = (body[0] & 0x80) ? -1 : 0;
        for (int i = 0; i < n; ++i) v = qint64(quint64(v) << 8 | body[i]);
        values.emplace_back(v);
        body += n;
      } else if (t == 7) {
        if (body + 8 > end) return false;
        quint64 bits = 0;
        for (int i = 0; i < 8; ++i) bits = bits << 8 | body[i];
        double d;
        memcpy(&d, &bits, sizeof d);
        values.emplace_back(d);
        body += 8;
      } else if (t == 8 || t == 9) {
        values.emplace_back(qint64(t - 8));
      } else if (t >= 12) {
        const quint64 n = (t - 12) / 2;
        if (n > quint64(end - body)) return false;
        const char* s = reinterpret_cast<const char*>(body);
        if (t % 2)
          values.push_back(withoutTornTail(QString::fromUtf8(s, qsizetype(n))));
        else
          values.emplace_back(QByteArray(s, qsizetype(n)));
        body += n;
      } else {
        return false;  // reserved types: not a record
      }
    }
    return true;
  }

  QFile file_;
  QByteArray copy_;  // when the file cannot be mapped
  const uchar* base_ = nullptr;
  qint64 size_ = 0;
  int pageSize_ = 0;
  int usable_ = 0;
  qint64 pagesRead_ = 0;
  QHash<qint64, quint64> overflowOwner_;  // overflow page -> the cell that holds it
};

// A value as bytes that compare equal only for the same stored value.
void appendKey(QByteArray& key, const QVariant& v) {
  if (!v.isValid()) {
    key += 'N';
    return;
  }
  switch (v.typeId()) {
    case QMetaType::LongLong: {
      const qint64 n = v.toLongLong();
      key += 'I';
      key.append(reinterpret_cast<const char*>(&n), sizeof n);
      return;
    }
    case QMetaType::Double: {
      const double d = v.toDouble();
      key += 'R';
      key.append(reinterpret_cast<const char*>(&d), sizeof d);
      return;
    }
    default: {
      const QByteArray bytes = v.typeId() == QMetaType::QString ? v.toString().toUtf8() : v.toByteArray();
      const qint32 n = qint32(bytes.size());
      key += v.typeId() == QMetaType::QString ? 'T' : 'B';
      key.append(reinterpret_cast<const char*>(&n), sizeof n);
      key += bytes;
    }
  }
}

// The columns of CREATE INDEX text, as named there; empty when it does not parse.
QStringList indexColumns(const QString& sql) {
  const qsizetype on = sql.indexOf(QLatin1String(" ON "), 0, Qt::CaseInsensitive);
  const qsizetype open = on < 0 ? -1 : sql.indexOf('(', on);
  if (open < 0) return {};
  QStringList columns;
  QString current;
  bool quoted = false, skipping = false;
  for (qsizetype i = open + 1; i < sql.size(); ++i) {
    const QChar c = sql[i];
    if (quoted) {
      if (c == '"' && i + 1 < sql.size() && sql[i + 1] == '"') {
        current += c;
        ++i;
      } else if (c == '"') {
        quoted = false;
        skipping = true;
      } else {
        current += c;
      }
    } else if (c == '"' && current.isEmpty() && !skipping) {
      quoted = true;
    } else if (c == ',' || c == ')') {
      if (current.isEmpty()) return {};
      columns << current;
      current.clear();
      skipping = false;
      if (c == ')') return columns;
    } else if (c.isSpace()) {
      if (!current.isEmpty()) skipping = true;  // COLLATE, ASC, DESC follow the name
    } else if (!skipping) {
      current += c;
    }
  }
  return {};
}

}  // namespace

// The table pages that no intact b-tree owns, each given to the table whose rows
// it holds: a lost table of the script, or a table whose b-tree does not walk.
// A page goes to a table when its rows fit that table's shape and the entries
// of the table's surviving indexes hold them; without such indexes, when they
// fit that table's shape and no other's. What cannot be told apart is listed,
// never guessed; the rows of a page that no known table takes are counted,
// unless a broken tree of their own table reaches it or it is a free page.
struct TDamagedProfile::TSurvey {
  struct TEvidence {
    std::vector<int> positions;  // the key's columns in the table's shape
    QSet<size_t> entries;        // key values and rowid as appendKey writes them, hashed (64 bits)
    QSet<qint64> rowids;         // the rowids it holds an entry for
  };
  struct TCandidate {
    TTableDescriptor desc;
    TRowShape shape;
    std::vector<TEvidence> evidence;
    std::vector<qint64> pages;
    QHash<qint64, size_t> rowids;  // rowid -> the hash of its row, to find one rowid held twice
    bool lost = false;
    bool mixed = false;
    QSet<qint64> roots;  // the trees its pages hang in (a table has one)
    std::vector<std::vector<int>> ownKeys;  // the columns of each index its shape gives it
  };
  // Entries of index pages no intact tree owns (indexes whose schema rows are
  // gone with their table's): key values, then the rowid; by rowid.
  QMultiHash<qint64, std::vector<QVariant>> strayEntries;
  TPageFile* file = nullptr;  // the profile's raw pages
  std::vector<TCandidate> candidates;
  QList<QStringList> untold;
  qint64 foreignRows = 0;
  static constexpr size_t maxColumns = 2000;  // SQLite's own limit: a record of more is no row
  QSet<qint64> owned;        // pages of the intact b-trees and of the free list
  QList<qint64> brokenRoots;  // the roots of the tables whose b-tree does not walk
  // Pages whose rows, when no table takes them, are still no other table's:
  // leaves a broken tree of their own table reaches, free pages of a lost list.
  QSet<qint64> accounted;
  QHash<qint64, qint64> parent;     // the trees the unowned pages still form: each page's parent
  QHash<qint64, qint64> rootCache;  // each page's root, once found

  TCandidate* find(const QString& table) {
    for (TCandidate& c : candidates)
      if (c.desc.Name.compare(table, Qt::CaseInsensitive) == 0) return &c;
    return nullptr;
  }
  // Desc's table among those whose rows are sought, with the columns of each
  // index its shape gives it.
  void addCandidate(const TTableDescriptor& desc, bool lost) {
    TCandidate c{desc, TRowShape(desc), {}, {}, {}, lost, false, {}, {}};
    for (const TIndexDef& index : desc.Indexes) {
      std::vector<int> positions;
      for (const QString& column : index.FieldList()) positions.push_back(desc.Fields.IndexOf(column));
      if (!positions.empty() && std::count(positions.begin(), positions.end(), -1) == 0) c.ownKeys.push_back(std::move(positions));
    }
    candidates.push_back(std::move(c));
  }
  void noteUntold(QStringList names) {
    names.sort();
    if (!untold.contains(names)) untold << names;
  }

  // The root of page N's tree. Each page's root is found once (a path walked up
  // is remembered), so a damaged file's long or looping chains of interior pages
  // cost no more than their pages.
  qint64 rootOf(qint64 n) {
    QList<qint64> path;
    QSet<qint64> seen;
    qint64 at = n;
    while (!rootCache.contains(at) && parent.contains(at) && !seen.contains(at)) {
      seen.insert(at);
      path << at;
      at = parent.value(at);
    }
    const qint64 root = rootCache.value(at, at);
    for (qint64 p : std::as_const(path)) rootCache.insert(p, root);
    rootCache.insert(at, root);
    return root;
  }

  // The tables that may own a page of Rows. A page holds the rows of one table.
  // It is a table's when a surviving index of it holds its rows and none holds
  // one of their rowids under another key; two such tables are indexes that disagree.
  std::vector<TCandidate*> takersOf(const TRowList& rows) {
    std::vector<TCandidate*> takers, shapeOnly, unknowing;
    for (TCandidate& c : candidates) {
      if (!std::all_of(rows.begin(), rows.end(), [&](const auto& row) { return c.shape.Fits(row.second); })) continue;
      if (c.evidence.empty()) {
        shapeOnly.push_back(&c);
        continue;
      }
      int holds = 0;
      bool refuted = false;
      for (const auto& [rowid, values] : rows) judge(c, rowid, values, holds, refuted);
      if (refuted) continue;  // its indexes know these rowids as other rows
      (holds > 0 ? takers : unknowing).push_back(&c);
    }
    // Without an index that knows them, the shape alone decides; a table whose
    // indexes do not know them but whose shape fits may have lost those entries,
    // so beside a table known by its shape alone it makes the page uncertain.
    if (takers.empty() && !shapeOnly.empty()) {
      takers = shapeOnly;
      takers.insert(takers.end(), unknowing.begin(), unknowing.end());
    }
    return takers;
  }

  // Leaf page N with its Rows given to its table; counted as foreign when none
  // takes it, noted as untold when it may be more than one table's.
  void place(qint64 n, const TRowList& rows) {
    const std::vector<TCandidate*> takers = takersOf(rows);
    // An index entry left behind that the taker's shape does not give points at
    // another table's rows (a table the script does not make).
    if (takers.size() == 1 && takers.front()->evidence.empty() &&
        std::any_of(rows.begin(), rows.end(), [&](const auto& row) { return strangerIndexes(*takers.front(), row.first, row.second); })) {
      noteUntold({takers.front()->desc.Name});
      return;
    }
    if (takers.empty()) {
      if (!accounted.contains(n)) foreignRows += qint64(rows.size());
      return;
    }
    if (takers.size() > 1) {
      QStringList names;
      for (const TCandidate* c : takers) names << c->desc.Name;
      noteUntold(names);
      return;
    }
    TCandidate& c = *takers.front();
    c.pages.push_back(n);
    c.roots.insert(rootOf(n));
    // One rowid with two different rows: pages of another table (or an old copy) among its own.
    for (const auto& [rowid, values] : rows) {
      QByteArray whole;
      for (const QVariant& v : values) appendKey(whole, v);
      const size_t hash = qHash(whole);
      const auto seen = c.rowids.constFind(rowid);
      if (seen == c.rowids.constEnd())
        c.rowids.insert(rowid, hash);
      else if (*seen != hash)
        c.mixed = true;
    }
  }

  // After every page is placed: the tables whose pages may hold another's rows.
  void finish() {
    for (TCandidate& c : candidates) {
      // A lost table known by its shape alone whose pages hang in two trees: the
      // other may be a table the script does not make (or its own root is gone).
      if (c.mixed || (c.lost && c.evidence.empty() && c.roots.size() > 1)) untold << QStringList{c.desc.Name};
      c.rowids.clear();
    }
  }
  static QByteArray rowKey(const TCandidate& c, const std::vector<int>& positions, qint64 rowid, const std::vector<QVariant>& values) {
    QByteArray key;
    for (int at : positions) {
      const QVariant& v = values[size_t(at)];
      appendKey(key, at == c.shape.RowidColumn() && !v.isValid() ? QVariant(rowid) : v);
    }
    appendKey(key, QVariant(rowid));
    return key;
  }
  // What the surviving indexes of C say of a row: Holds counts those that hold
  // it; Refuted is set when one holds its rowid under another key. An index
  // without the rowid (its leaf emptied or torn) says nothing either way.
  static void judge(const TCandidate& c, qint64 rowid, const std::vector<QVariant>& values, int& holds, bool& refuted) {
    for (const TEvidence& e : c.evidence) {
      if (e.entries.contains(qHash(rowKey(c, e.positions, rowid, values))))
        ++holds;
      else if (e.rowids.contains(rowid))
        refuted = true;
    }
  }
  static QByteArray valueKey(const QVariant& v) {
    QByteArray key;
    appendKey(key, v);
    return key;
  }
  // Whether a left-behind index entry for the row's rowid is of an index that C
  // does not have but that another table's shape would: the entry's values,
  // enough of them to be no chance (a text, or three values), stand in the row
  // in order, and no index of C's shape gives them.
  bool strangerIndexes(const TCandidate& c, qint64 rowid, const std::vector<QVariant>& values) const {
    for (auto it = strayEntries.constFind(rowid); it != strayEntries.constEnd() && it.key() == rowid; ++it) {
      const std::vector<QVariant>& entry = *it;
      const size_t keys = entry.size() - 1;
      auto value = [&](size_t at) {
        const QVariant& v = values[at];
        return valueKey(int(at) == c.shape.RowidColumn() && !v.isValid() ? QVariant(rowid) : v);
      };
      const bool own = std::any_of(c.ownKeys.begin(), c.ownKeys.end(), [&](const std::vector<int>& positions) {
        if (positions.size() != keys) return false;
        for (size_t i = 0; i < keys; ++i)
          if (valueKey(entry[i]) != value(size_t(positions[i]))) return false;
        return true;
      });
      if (own) continue;
      size_t texts = 0, known = 0, at = 0, matched = 0;
      for (size_t i = 0; i < keys; ++i) {
        if (!entry[i].isValid()) continue;
        ++known;
        if (entry[i].typeId() == QMetaType::QString && !entry[i].toString().isEmpty()) ++texts;
        const QByteArray wanted = valueKey(entry[i]);
        while (at < values.size() && value(at) != wanted) ++at;
        if (at == values.size()) break;
        ++matched;
        ++at;
      }
      if (matched == known && (texts > 0 || known >= 3)) return true;
    }
    return false;
  }
};

// The file's raw pages, mapped once, and the b-trees walked so far.
struct TDamagedProfile::TRaw {
  explicit TRaw(const QString& fileName) : file(fileName) {}
  TPageFile file;
  std::map<QString, TWalk> walks;  // by upper-case name
};

TDamagedProfile::TRaw& TDamagedProfile::raw() {
  if (!raw_) raw_ = std::make_unique<TRaw>(fileName_);
  return *raw_;
}

bool TDamagedProfile::goingOn() {
  if (stopped_) return false;
  if (!goOn_) return true;
  // The hook serves the window too: asked a few times a second, not per row.
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  if (now - lastAsked_ < 100) return true;
  lastAsked_ = now;
  if (!goOn_()) stopped_ = true;
  return !stopped_;
}

TDamagedProfile::TDamagedProfile(const QString& databaseFile) : fileName_(databaseFile) {
  conn_ = std::make_unique<TSqliteConnection>(databaseFile, false, false);
  // A writer is waited for a while; a program that keeps the profile open is not.
  conn_->Execute(QStringLiteral("PRAGMA busy_timeout=%1").arg(std::min(TSqliteConnection::BusyTimeoutMs(), 10000)));
  // Schema faults (an index whose table's row is gone) must not stop the schema
  // from loading, and the first statement that needs the schema loads it.
  conn_->Execute(QStringLiteral("PRAGMA writable_schema=ON"));
  // Leaving WAL needs the file to itself; the log's pages go into the file on the way.
  // Still in WAL, another program has the file open and may write it meanwhile:
  // nothing read from it would be one state of the profile.
  {
    auto mode = conn_->Prepare(QStringLiteral("PRAGMA journal_mode=DELETE"));
    if (mode->Step() && mode->Column(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0)
      throw EDatabaseError(5 /* busy */, QStringLiteral("Chyba databáze: soubor %1 má otevřený jiný program").arg(databaseFile));
  }
  conn_->Execute(QStringLiteral("PRAGMA main.locking_mode=EXCLUSIVE"));
  conn_->Execute(QStringLiteral("BEGIN EXCLUSIVE; COMMIT"));
}

TDamagedProfile::~TDamagedProfile() = default;

QStringList TDamagedProfile::TableNames() {
  QStringList names;
  auto stmt = conn_->Prepare(QStringLiteral(
      "SELECT name FROM main.sqlite_schema WHERE type='table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name"));
  while (stmt->Step()) names << stmt->Column(0).toString();
  return names;
}

void TDamagedProfile::AddLostTable(const TTableDescriptor& shape) {
  lost_[shape.Name.toUpper()] = shape;
  survey_.reset();  // surveyed again with this table among the others
}

bool TDamagedProfile::IsLost(const QString& table) const { return lost_.count(table.toUpper()) > 0; }

bool TDamagedProfile::Describe(const QString& table, TTableDescriptor& out) {
  const auto lost = lost_.find(table.toUpper());
  if (lost == lost_.end()) return conn_->Describe(table, out);
  out = lost->second;
  return true;
}

bool TDamagedProfile::readFrom(const QString& sql, qint64 from, TRowList& rows, int columns, qint64& last, bool& any) {
  any = false;
  try {
    auto stmt = conn_->Prepare(sql);
    stmt->Bind(1, from);
    while (stmt->Step()) {
      // Rowids only go forward: one at or before the last read (a damaged page
      // whose cells repeat, or lead back) is a fault, so no row is read twice.
      const qint64 rowid = stmt->ColumnInt64(0);
      if (any ? rowid <= last : rowid < from) return false;
      last = rowid;
      any = true;
      std::vector<QVariant> values;
      values.reserve(size_t(columns));
      for (int c = 1; c <= columns; ++c) values.push_back(withoutTornTail(stmt->Column(c)));
      rows.emplace_back(last, std::move(values));
      if (rows.size() % 1024 == 0 && !goingOn()) return true;
    }
    return true;
  } catch (const EDatabaseError&) {
    return false;
  }
}

bool TDamagedProfile::seeks(const QString& table, qint64 from) {
  try {
    auto stmt = conn_->Prepare(QStringLiteral("SELECT rowid FROM main.%1 NOT INDEXED WHERE rowid >= ?1 ORDER BY rowid LIMIT 1")
                                   .arg(quoted(table)));
    stmt->Bind(1, from);
    // A row before From is a damaged page's, not a place to read from.
    return !stmt->Step() || stmt->ColumnInt64(0) >= from;
  } catch (const EDatabaseError&) {
    return false;
  }
}

void TDamagedProfile::readPastDamage(const QString& table, const QString& sql, TRowList& rows, int columns) {
  // Rows are read in rowid order until a fault; the next rowid from which the
  // table can be read again is found by doubling steps, then halving back, so
  // each damaged stretch costs some 130 probes. A budget bounds a ruined table.
  int budget = 20000;
  qint64 from = std::numeric_limits<qint64>::min();
  while (budget-- > 0 && goingOn()) {
    qint64 last = from;
    bool any = false;
    if (readFrom(sql, from, rows, columns, last, any)) return;
    if (any && last == std::numeric_limits<qint64>::max()) return;
    if (any) {
      // Read again right after the last good row: the fault may have been a cell
      // of another rowid, and the next row's own place may read.
      from = last + 1;
      continue;
    }
    const qint64 bad = from;
    qint64 failed = bad, good = 0;
    bool found = false;
    for (int k = 0; k < 64 && budget > 0; ++k, --budget) {
      const quint64 step = quint64(1) << k;
      if (quint64(std::numeric_limits<qint64>::max()) - quint64(bad) < step) break;
      const qint64 at = qint64(quint64(bad) + step);
      if (seeks(table, at)) {
        good = at;
        found = true;
        break;
      }
      failed = at;
    }
    if (!found) return;
    while (good - failed > 1 && budget-- > 0) {
      const qint64 mid = qint64(quint64(failed) + (quint64(good) - quint64(failed)) / 2);
      if (seeks(table, mid))
        good = mid;
      else
        failed = mid;
    }
    from = good;
  }
}

const TDamagedProfile::TWalk& TDamagedProfile::walk(const QString& name) {
  TRaw& r = raw();
  const QString key = name.toUpper();
  if (const auto known = r.walks.find(key); known != r.walks.end()) return known->second;
  TWalk& w = r.walks[key];
  qint64 root = 0;
  bool index = false;
  if (key == QLatin1String("SQLITE_SCHEMA") || key == QLatin1String("SQLITE_MASTER")) {
    root = 1;
  } else {
    try {
      auto stmt = conn_->Prepare(QStringLiteral("SELECT rootpage, type, sql FROM main.sqlite_schema WHERE name = ?1 COLLATE NOCASE AND rootpage > 0"));
      stmt->Bind(1, name);
      if (stmt->Step()) {
        root = stmt->ColumnInt64(0);
        index = stmt->Column(1).toString() == QLatin1String("index") ||
                stmt->Column(2).toString().contains(QLatin1String("WITHOUT ROWID"), Qt::CaseInsensitive);
      }
    } catch (const EDatabaseError&) {
    }
  }
  // SQLite's own page statistics would follow every cell's overflow chain: on a
  // page whose cells all claim a chain as long as the file, that is the file
  // read once per cell. The headers tell whether the tree decodes.
  if (root > 0 && r.file.Valid()) w.ok = r.file.Walk(root, index, w.pages, w.cells);
  if (!w.ok) w.pages.clear();
  return w;
}

bool TDamagedProfile::walks(const QString& name, QSet<qint64>* pages) {
  const TWalk& w = walk(name);
  if (w.ok && pages) pages->unite(w.pages);
  return w.ok;
}

TDamagedProfile::TRows TDamagedProfile::ReadRows(const QString& table, const QStringList& columns) {
  TTableDescriptor desc;
  if (!Describe(table, desc)) throw EDatabaseError(-1, QStringLiteral("Tabulka %1 neexistuje").arg(table));
  if (IsLost(table)) {
    // No b-tree of its own is known: its rows are on the pages nobody else owns.
    std::map<qint64, std::vector<QVariant>> byRowid;
    addOrphans(desc, columns, byRowid);
    TRows result;
    for (auto& [rowid, values] : byRowid) result.Rows.push_back(std::move(values));
    result.Expected = std::max(qint64(result.Rows.size()), indexEntries(desc.Name));
    return result;
  }
  QStringList cols;
  for (const QString& c : columns) cols << quoted(c);
  const QString sql = QStringLiteral("SELECT rowid, %1 FROM main.%2 NOT INDEXED WHERE rowid >= ?1 ORDER BY rowid")
                          .arg(cols.join(", "), quoted(desc.Name));
  TRowList walked;
  readPastDamage(desc.Name, sql, walked, int(columns.size()));
  std::map<qint64, std::vector<QVariant>> byRowid;
  for (auto& [rowid, values] : walked) byRowid.emplace(rowid, std::move(values));

  if (!walks(desc.Name)) addOrphans(desc, columns, byRowid);

  TRows result;
  for (auto& [rowid, values] : byRowid) result.Rows.push_back(std::move(values));
  // An intact index counts the rows of pages that are gone: they are known of.
  result.Expected = std::max(qint64(result.Rows.size()), indexEntries(desc.Name));
  for (const QString& form : {QStringLiteral("SELECT count(*) FROM main.%1"), QStringLiteral("SELECT count(*) FROM main.%1 NOT INDEXED")}) {
    try {
      auto stmt = conn_->Prepare(form.arg(quoted(desc.Name)));
      if (stmt->Step()) result.Expected = std::max(result.Expected, stmt->ColumnInt64(0));
    } catch (const EDatabaseError&) {
    }
  }
  return result;
}

TDamagedProfile::TSurvey& TDamagedProfile::survey() {
  if (survey_) return *survey_;
  survey_ = std::make_unique<TSurvey>();
  TSurvey& s = *survey_;
  surveyTrees(s);
  for (const auto& [key, shape] : lost_)
    if (!s.find(shape.Name)) s.addCandidate(shape, true);
  s.file = &raw().file;
  if (!s.file->Valid()) return s;
  // Pages an intact b-tree owns, or the free list, belong to no lost table.
  s.owned.unite(s.file->FreePages());
  // Rows that no table takes are a table's the script does not make only where
  // nothing else accounts for their page: a leaf that its own table's broken tree
  // still reaches (its rows are read through that tree), or a free page whose
  // list lost its head.
  s.accounted = s.file->FreePagesOfLostList(s.owned);
  {
    QSet<qint64> seen = s.owned;
    for (qint64 root : std::as_const(s.brokenRoots)) s.accounted.unite(s.file->LeavesReached(root, seen));
  }
  surveyIndexes(s);
  // A stop leaves the survey half-way: what it found so far is incomplete.
  if (!surveyUnowned(s)) return s;
  for (qint64 n = 2; n <= s.file->PageCount(); ++n) {
    if (s.owned.contains(n) || s.file->PageType(n) != TPageFile::kTableLeaf) continue;
    if (n % 256 == 0 && !goingOn()) return s;
    TRowList rows;
    s.file->LeafRows(n, rows, s.maxColumns);
    if (!rows.empty()) s.place(n, rows);
  }
  s.finish();
  return s;
}

void TDamagedProfile::surveyTrees(TSurvey& s) {
  auto trees = conn_->Prepare(QStringLiteral("SELECT name, type, rootpage FROM main.sqlite_schema WHERE rootpage > 0"));
  struct TTree {
    QString name, type;
    qint64 root;
  };
  QList<TTree> names{{QStringLiteral("sqlite_schema"), QStringLiteral("table"), 1}};
  while (trees->Step()) names.append({trees->Column(0).toString(), trees->Column(1).toString(), trees->ColumnInt64(2)});
  for (const TTree& tree : names) {
    if (walks(tree.name, &s.owned) || tree.type != QLatin1String("table")) continue;
    s.brokenRoots << tree.root;
    TTableDescriptor other;
    if (conn_->Describe(tree.name, other)) s.addCandidate(other, false);
  }
}

void TDamagedProfile::surveyIndexes(TSurvey& s) {
  // What the surviving indexes of each table hold: its rows' keys and rowids.
  // A page is read for one index only (in a sound file no two trees share one).
  QSet<qint64> indexPages;
  auto indexes = conn_->Prepare(QStringLiteral("SELECT name, tbl_name, sql FROM main.sqlite_schema WHERE type = 'index' AND rootpage > 0"));
  while (indexes->Step()) {
    TSurvey::TCandidate* c = s.find(indexes->Column(1).toString());
    if (!c) continue;
    const QVariant sql = indexes->Column(2);
    QStringList columns;
    if (!sql.isValid() || sql.isNull()) {
      if (const TIndexDef* primary = c->desc.Indexes.Primary()) columns = primary->FieldList();  // the key's own index
    } else {
      columns = indexColumns(sql.toString());
    }
    TSurvey::TEvidence e;
    for (const QString& column : columns) e.positions.push_back(c->desc.Fields.IndexOf(column));
    QSet<qint64> pages;
    if (e.positions.empty() || std::count(e.positions.begin(), e.positions.end(), -1) > 0 ||
        !walks(indexes->Column(0).toString(), &pages))
      continue;
    for (qint64 n : std::as_const(pages)) {
      if (indexPages.contains(n)) continue;
      indexPages.insert(n);
      std::vector<std::vector<QVariant>> entries;
      s.file->IndexEntries(n, entries, e.positions.size() + 1);
      for (const auto& entry : entries) {
        if (entry.size() != e.positions.size() + 1) continue;
        QByteArray key;
        for (const QVariant& v : entry) appendKey(key, v);
        e.entries.insert(qHash(key));
        if (entry.back().typeId() == QMetaType::LongLong) e.rowids.insert(entry.back().toLongLong());
      }
    }
    c->evidence.push_back(std::move(e));
  }
}

bool TDamagedProfile::surveyUnowned(TSurvey& s) {
  // The trees the pages nobody owns still form: each page's parent.
  // The entries of index pages nobody owns are kept for the rows they point at.
  for (qint64 n = 2; n <= s.file->PageCount(); ++n) {
    if (s.owned.contains(n)) continue;
    if (n % 256 == 0 && !goingOn()) return false;
    if (const int type = s.file->PageType(n); type == TPageFile::kIndexLeaf || type == TPageFile::kIndexInterior) {
      std::vector<std::vector<QVariant>> entries;
      s.file->IndexEntries(n, entries, s.maxColumns);
      for (auto& entry : entries)
        if (entry.size() > 1) s.strayEntries.insert(entry.back().toLongLong(), std::move(entry));
      continue;
    }
    QList<qint64> children;
    s.file->Children(n, children);
    for (qint64 child : std::as_const(children))
      if (child != n && !s.parent.contains(child)) s.parent.insert(child, n);
  }
  return true;
}

void TDamagedProfile::addOrphans(const TTableDescriptor& desc, const QStringList& columns,
                                 std::map<qint64, std::vector<QVariant>>& rows) {
  TSurvey& s = survey();
  TSurvey::TCandidate* c = s.find(desc.Name);
  if (!c || !s.file) return;
  std::vector<int> positions;
  for (const QString& column : columns) positions.push_back(c->desc.Fields.IndexOf(column));
  const int rowidColumn = c->shape.RowidColumn();
  for (qint64 n : c->pages) {
    TRowList found;
    s.file->LeafRows(n, found, s.maxColumns);
    for (auto& [rowid, values] : found) {
      if (rowidColumn >= 0 && !values[size_t(rowidColumn)].isValid()) values[size_t(rowidColumn)] = rowid;
      std::vector<QVariant> asked;
      for (int at : positions) asked.push_back(at >= 0 ? values[size_t(at)] : QVariant());
      rows.emplace(rowid, std::move(asked));
    }
  }
}

QList<QStringList> TDamagedProfile::UntoldApart() { return survey().untold; }

qint64 TDamagedProfile::ForeignRows() { return survey().foreignRows; }

qint64 TDamagedProfile::PagesRead() const { return raw_ ? raw_->file.PagesRead() : 0; }

qint64 TDamagedProfile::indexEntries(const QString& table) {
  qint64 most = 0;
  QStringList indexes;
  {
    auto stmt = conn_->Prepare(QStringLiteral("SELECT name FROM main.sqlite_schema WHERE type = 'index' AND rootpage > 0 AND tbl_name = ?1"));
    stmt->Bind(1, table);
    while (stmt->Step()) indexes << stmt->Column(0).toString();
  }
  // Every cell of an index b-tree, interior ones too, is one entry.
  for (const QString& index : indexes)
    if (const TWalk& w = walk(index); w.ok) most = std::max(most, w.cells);
  return most;
}

qint64 TDamagedProfile::CopyWhole(const QString& table, const QString& schema, const QString& target, const QStringList& columns) {
  QStringList cols;
  for (const QString& c : columns) cols << quoted(c);
  const QString into = quoted(schema) + '.' + quoted(target);
  conn_->Execute(QStringLiteral("DELETE FROM %1").arg(into));
  conn_->Execute(QStringLiteral("INSERT INTO %1 (%2) SELECT %2 FROM main.%3 NOT INDEXED ORDER BY rowid")
                     .arg(into, cols.join(", "), quoted(table)));
  return conn_->ChangedRows();
}

void TDamagedProfile::Attach(const QString& fileName, const QString& schema) {
  conn_->Execute(QStringLiteral("ATTACH DATABASE ?1 AS %1").arg(quoted(schema)), {fileName});
}

void TDamagedProfile::Detach(const QString& schema) { conn_->Execute(QStringLiteral("DETACH DATABASE %1").arg(quoted(schema))); }

QString TDamagedProfile::IntegrityCheck(const QString& schema) {
  auto stmt = conn_->Prepare(QStringLiteral("PRAGMA %1.integrity_check").arg(quoted(schema)));
  QStringList lines;
  while (stmt->Step()) lines << stmt->Column(0).toString();
  return lines.join('\n');
}

qint64 TDamagedProfile::CountRows(const QString& schema, const QString& table) {
  auto stmt = conn_->Prepare(QStringLiteral("SELECT count(*) FROM %1.%2").arg(quoted(schema), quoted(table)));
  return stmt->Step() ? stmt->ColumnInt64(0) : 0;
}

QString TDamagedProfile::DifferenceFrom(const QString& schema) {
  try {
    if (const QString check = IntegrityCheck(QStringLiteral("main")); check != QLatin1String("ok"))
      return QStringLiteral("kontrola celistvosti původního souboru: %1").arg(check.simplified().left(400));
    auto tablesOf = [this](const QString& of) {
      QStringList names;
      auto stmt = conn_->Prepare(QStringLiteral("SELECT name FROM %1.sqlite_schema WHERE type='table' AND name NOT LIKE "
                                                "'sqlite\\_%' ESCAPE '\\'")
                                     .arg(quoted(of)));
      while (stmt->Step()) names << stmt->Column(0).toString();
      return names;
    };
    auto columnsOf = [this](const QString& of, const QString& table) {
      QStringList names;
      auto stmt = conn_->Prepare(QStringLiteral("SELECT name FROM pragma_table_info(?1, ?2)"));
      stmt->Bind(1, table);
      stmt->Bind(2, of);
      while (stmt->Step()) names << stmt->Column(0).toString().toUpper();
      return names;
    };
    const QStringList mine = tablesOf(QStringLiteral("main"));
    QSet<QString> mineUpper;
    for (const QString& t : mine) mineUpper.insert(t.toUpper());
    const QStringList theirs = tablesOf(schema);
    for (const QString& t : theirs)
      if (!mineUpper.contains(t.toUpper()) && CountRows(schema, t) > 0)
        return QStringLiteral("tabulka %1 s větami je jen v novém souboru").arg(t);
    for (const QString& table : mine) {
      QString target;
      for (const QString& t : theirs)
        if (t.compare(table, Qt::CaseInsensitive) == 0) target = t;
      if (target.isEmpty()) return QStringLiteral("tabulka %1 v novém souboru chybí").arg(table);
      const QStringList columns = columnsOf(QStringLiteral("main"), table);
      const QStringList targetColumns = columnsOf(schema, target);
      QStringList values;
      for (const QString& c : columns) {
        if (!targetColumns.contains(c)) return QStringLiteral("sloupec %1 tabulky %2 v novém souboru chybí").arg(c, table);
        // Exactly: a collation that ignores case would hide a changed letter.
        values << quoted(c) + QStringLiteral(" COLLATE BINARY");
      }
      if (values.isEmpty()) return QStringLiteral("tabulka %1 nemá v původním souboru sloupce").arg(table);
      const qint64 before = CountRows(QStringLiteral("main"), table), after = CountRows(schema, target);
      if (before != after)
        return QStringLiteral("tabulka %1: vět v původním souboru %2, v novém %3").arg(table).arg(before).arg(after);
      // Each row with how often it occurs: the same multiset on both sides.
      const QString grouped = QStringLiteral("SELECT %1, count(*) FROM %2.%3 GROUP BY %1").arg(values.join(", "));
      auto stmt = conn_->Prepare(QStringLiteral("SELECT 1 FROM (%1 EXCEPT %2) LIMIT 1")
                                     .arg(grouped.arg(QStringLiteral("main"), quoted(table)),
                                          grouped.arg(quoted(schema), quoted(target))));
      if (stmt->Step()) return QStringLiteral("tabulka %1: věty v novém souboru se liší od původních").arg(table);
    }
    return {};
  } catch (const EDatabaseError& e) {
    return QStringLiteral("původní soubor nelze přečíst celý: %1").arg(e.Message.simplified());
  }
}

bool TDamagedProfile::KeepCopy(const QString& target) const {
  QFile::remove(target);
  // The bytes as they are, torn pages and all: this connection holds the file out
  // of WAL against every other, so they are one state of the profile.
  // The copy holds the profile's data: readable by no more accounts than the file.
  return QFile::copy(fileName_, target) && QFile::setPermissions(target, QFile::permissions(fileName_));
}

void TDamagedProfile::Replace(const QString& freshFile) {
  survey_.reset();  // lets go of the old file's pages
  raw_.reset();
  conn_->ReplaceDatabaseFrom(freshFile);
}
