// The raw baseline of the import of a FIRM package: what the import engine does
// for each row, in plain prepared statements of either engine (RawSqlite or
// RawPg TStatement), so that "engine / raw" compares the same logical work. The
// package's table file is read here by hand (one read of the whole file, fields
// decoded in place), not through the system's data-file reader.
// Header only; used by the benchmark programs, one thread.
#pragma once

#include <QFile>
#include <QString>
#include <QStringList>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <vector>

#include "RawPg.h"
#include "RawSqlite.h"

#include "Cp1250.h"
#include "PellDateTime.h"
#include "PellFieldTypes.h"
#include "PellGenerateWords.h"

namespace RawBaseline {

// The first section of a data file (.qsf), which must hold data, read by hand:
// the whole file in memory, each record's values pointed to where they lie. Only
// what the baseline needs is checked (every length stays inside the file).
class TPlainDataFile {
 public:
  struct TColumn {
    QString Name;
    qint32 Type = 0;
    bool Wide = false;  // UTF-16LE text
  };

  bool Open(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) return false;
    bytes_ = file.readAll();
    at_ = bytes_.constData();
    end_ = at_ + bytes_.size();
    qint32 version = 0, sections = 0;
    const char* signature = nullptr;
    if (integer() != 3 || !(signature = take(3)) || std::memcmp(signature, "QSF", 3) != 0) return false;
    if (!(version = integer()) || (version != 1 && version != 2)) return false;
    for (int i = 0; i < 4; ++i) integer();  // reserved, data version
    if ((sections = integer()) < 1 || text() != QLatin1String("DATA")) return false;
    text();  // name
    text();  // description
    const qint32 count = integer();
    if (count <= 0 || !ok_) return false;
    for (qint32 i = 0; i < count && ok_; ++i) {
      TColumn column;
      column.Name = text();
      column.Type = integer();
      integer();  // size
      column.Wide = version > 1 && (byte() & 0x01) != 0;
      Columns.push_back(column);
    }
    RecordCount = integer();
    const qint32 length = integer();
    values_.resize(Columns.size());
    return ok_ && RecordCount >= 0 && length >= 0 && length <= end_ - at_;
  }

  // The next record's values; false after the last one or when the file ends early.
  bool Next() {
    if (read_ >= RecordCount) return false;
    for (size_t c = 0; c < Columns.size() && ok_; ++c) {
      const qint32 size = fixedSize(Columns[c].Type);
      const qint32 length = size > 0 ? size : integer();
      values_[c] = {take(length), length};
    }
    ++read_;
    return ok_;
  }

  int Index(const QString& name) const {
    for (size_t c = 0; c < Columns.size(); ++c) {
      if (Columns[c].Name == name) return int(c);
    }
    return -1;
  }
  qint32 Integer(int c) const { return values_[c].second == 4 ? qFromLittleEndian<qint32>(values_[c].first) : 0; }
  bool Boolean(int c) const { return values_[c].second == 1 && values_[c].first[0] != 0; }
  double Real(int c) const {
    if (values_[c].second != 8) return 0;
    const quint64 bits = qFromLittleEndian<quint64>(values_[c].first);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  qint64 Currency(int c) const { return values_[c].second == 8 ? qFromLittleEndian<qint64>(values_[c].first) : 0; }
  QString Text(int c) const {
    const auto& [data, length] = values_[c];
    if (Columns[c].Wide) return QString::fromUtf16(reinterpret_cast<const char16_t*>(data), length / 2);
    return Cp1250::decode(data, length);
  }

  std::vector<TColumn> Columns;
  qint32 RecordCount = 0;

 private:
  static qint32 fixedSize(qint32 type) {
    switch (type) {
      case ftSmallint:
      case ftInteger:
      case ftWord:
        return 4;
      case ftBoolean:
        return 1;
      case ftFloat:
      case ftBCD:
      case ftDate:
      case ftDateTime:
        return 8;
      default:
        return 0;  // a 32-bit length, then the bytes
    }
  }
  const char* take(qint32 length) {
    if (!ok_ || length < 0 || length > end_ - at_) {
      ok_ = false;
      return nullptr;
    }
    const char* data = at_;
    at_ += length;
    return data;
  }
  qint32 integer() {
    const char* data = take(4);
    return data ? qFromLittleEndian<qint32>(data) : 0;
  }
  quint8 byte() {
    const char* data = take(1);
    return data ? quint8(*data) : 0;
  }
  QString text() {
    const qint32 length = integer();
    const char* data = take(length);
    return data ? Cp1250::decode(data, length) : QString();
  }

  QByteArray bytes_;
  const char* at_ = nullptr;
  const char* end_ = nullptr;
  bool ok_ = true;
  qint32 read_ = 0;
  std::vector<std::pair<const char*, qint32>> values_;
};

// Applies the extracted FIRM.qsf of WorkFolder through Db, inside the caller's
// transaction: the local row by its key (with the texts the word index had),
// the newest local deletion of the row, insert or update when the incoming row
// wins (SYNDATE the import's time), and the word index of the changed texts
// (old links and unheld words removed, new words numbered after the highest
// one, links added with an insert that ignores one already there). Names are
// quoted as the database layer stores them, so the same text serves both
// engines; the profile's Czech collations come with its columns.
template <class TStatement, class TDb>
bool ImportFirms(TDb* db, const QString& workFolder) {
  TPlainDataFile file;
  if (!file.Open(workFolder + QStringLiteral("/FIRM.qsf"))) return false;
  const std::vector<TPlainDataFile::TColumn>& fields = file.Columns;
  auto quoted = [](const QString& name) { return '"' + name + '"'; };
  QStringList names, marks, sets;
  for (size_t i = 0; i < fields.size(); ++i) {
    names << quoted(fields[i].Name);
    marks << QStringLiteral("?%1").arg(i + 1);
    sets << QStringLiteral("%1 = ?%2").arg(quoted(fields[i].Name)).arg(i + 1);
  }
  const int n = int(fields.size());
  const int cpcfAt = names.indexOf(quoted(QStringLiteral("CPCF"))), cfAt = names.indexOf(quoted(QStringLiteral("CF")));
  const int edAt = names.indexOf(quoted(QStringLiteral("EDDATE")));
  const int synAt = names.indexOf(quoted(QStringLiteral("SYNDATE")));
  const QByteArray insertSql =
      QStringLiteral("INSERT INTO \"FIRM\" (%1) VALUES (%2)").arg(names.join(','), marks.join(',')).toUtf8();
  // The row found is updated by its row identity, as the import's cursor does.
  const QByteArray updateSql = QStringLiteral("UPDATE \"FIRM\" SET %1 WHERE %2 = ?%3")
                                   .arg(sets.join(','))
                                   .arg(QLatin1String(TStatement::kRowId))
                                   .arg(n + 1)
                                   .toUtf8();
  TGenerateWords splitter;
  TGenWordsFirm* item = splitter.Firm();
  QStringList textColumns;
  std::vector<int> textAt;
  for (const auto& column : item->Columns) {
    textColumns << quoted(column.Name);
    textAt.push_back(file.Index(column.Name));
  }

  TStatement local(db, qPrintable(QStringLiteral("SELECT \"EDDATE\", %1, %2 FROM \"FIRM\" WHERE \"CPCF\" = ?1 AND \"CF\" = ?2")
                                      .arg(textColumns.join(','), QLatin1String(TStatement::kRowId))));
  TStatement deleted(db, "SELECT MAX(\"EDDATE\") FROM \"DELETED\" WHERE \"ID\" = 1 AND \"CPCX\" = ?1 AND \"CX\" = ?2");
  TStatement insert(db, insertSql.constData());
  TStatement update(db, updateSql.constData());
  TStatement findWord(db, "SELECT \"CW\" FROM \"WORDS\" WHERE \"STRING\" = ?1");
  TStatement insertWord(db, "INSERT INTO \"WORDS\" (\"CW\", \"STRING\") VALUES (?1, ?2)");
  TStatement link(db,
                  "INSERT INTO \"WORDLINK\" (\"ID\", \"CPCX\", \"CX\", \"CW\", \"IDPA\", \"CPCXPA\", \"CXPA\") "
                  "VALUES (?1, ?2, ?3, ?4, 1, ?2, ?3) ON CONFLICT DO NOTHING");
  TStatement unlink(db, "DELETE FROM \"WORDLINK\" WHERE \"ID\" = ?1 AND \"CPCX\" = ?2 AND \"CX\" = ?3 AND \"CW\" = ?4");
  TStatement held(db, "SELECT 1 FROM \"WORDLINK\" WHERE \"CW\" = ?1 LIMIT 1");
  TStatement dropWord(db, "DELETE FROM \"WORDS\" WHERE \"CW\" = ?1");
  int last = std::max(TStatement(db, "SELECT COALESCE(MAX(\"CW\"), 0) FROM \"WORDS\"").run(),
                      TStatement(db, "SELECT \"LASTCW\" FROM \"SITESET\"").run());
  const double stamp = PellDateTime::now();
  TWordList oldWords, newWords;
  QStringList oldTexts;
  for (int r = 0; r < file.RecordCount; ++r) {
    if (!file.Next()) return false;
    const int cpcf = file.Integer(cpcfAt), cf = file.Integer(cfAt);
    const double incoming = file.Real(edAt);
    local.integer(1, cpcf).integer(2, cf);
    const bool found = local.step();
    const double localEd = found ? local.columnReal(0) : 0;
    const qint64 rowId = found ? local.columnInteger(int(textColumns.size()) + 1) : 0;
    oldTexts.clear();
    for (int i = 0; i < textColumns.size(); ++i) oldTexts << (found ? local.columnText(i + 1) : QString());
    local.reset();
    deleted.integer(1, cpcf).integer(2, cf);
    const bool deletedLater = deleted.step() && deleted.columnReal(0) > incoming;
    deleted.reset();
    if (deletedLater || (found && !(incoming > localEd))) continue;

    TStatement& write = found ? update : insert;
    for (int i = 0; i < n; ++i) {
      switch (fields[size_t(i)].Type) {
        case ftSmallint:
        case ftInteger:
        case ftWord:
          write.integer(i + 1, file.Integer(i));
          break;
        case ftBoolean:
          write.integer(i + 1, file.Boolean(i));
          break;
        case ftFloat:
          write.real(i + 1, file.Real(i));
          break;
        case ftBCD:
          write.real(i + 1, double(file.Currency(i)) / 10000.0);
          break;
        case ftDate:
        case ftDateTime: {
          const double value = i == synAt ? stamp : file.Real(i);
          if (value == 0)
            write.null(i + 1);
          else
            write.real(i + 1, value);
          break;
        }
        default:
          write.text(i + 1, file.Text(i));
      }
    }
    if (found) write.integer(n + 1, rowId);
    write.run();

    for (int c = 0; c < textColumns.size(); ++c) {
      const auto& column = item->Columns[size_t(c)];
      const QString incomingText = textAt[size_t(c)] >= 0 ? file.Text(textAt[size_t(c)]) : QString();
      const QString newText = column.PlainText ? TBaseGenWordsSubject::PlainText(incomingText) : incomingText;
      const QString oldText = column.PlainText ? TBaseGenWordsSubject::PlainText(oldTexts[c]) : oldTexts[c];
      if (newText == oldText) continue;
      oldWords.Clear();
      newWords.Clear();
      splitter.SplitWords(oldText, oldWords, column.ID);
      splitter.SplitWords(newText, newWords, column.ID);
      for (const QString& word : oldWords.Words()) {
        if (newWords.Contains(word)) continue;
        const int cw = findWord.text(1, word).run();
        if (cw < 0) continue;
        unlink.integer(1, column.ID).integer(2, cpcf).integer(3, cf).integer(4, cw).run();
        if (held.integer(1, cw).run() < 0) dropWord.integer(1, cw).run();
      }
      for (const QString& word : newWords.Words()) {
        if (oldWords.Contains(word)) continue;
        int cw = findWord.text(1, word).run();
        if (cw < 0) insertWord.integer(1, cw = ++last).text(2, word).run();
        link.integer(1, column.ID).integer(2, cpcf).integer(3, cf).integer(4, cw).run();
      }
    }
  }
  TStatement(db, "UPDATE \"SITESET\" SET \"LASTCW\" = ?1 WHERE \"LASTCW\" < ?1").integer(1, last).run();
  return true;
}

// The baseline on the embedded profile file of Folder, in one transaction,
// committed as durably as the import commits its own.
inline bool ImportFirmsIntoSqlite(const QString& folder, const QString& workFolder) {
  sqlite3* db = RawSqlite::OpenProfile(folder + QStringLiteral("/profile.db"), true);
  bool ok = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK &&
            ImportFirms<RawSqlite::TStatement>(db, workFolder);
  ok = sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
  sqlite3_close(db);
  return ok;
}

// The baseline on the server database that ConnInfo names, in one transaction.
inline bool ImportFirmsIntoPg(const QByteArray& connInfo, const QString& workFolder) {
  PGconn* db = PQconnectdb(connInfo.constData());
  bool ok = PQstatus(db) == CONNECTION_OK && RawPg::Exec(db, "BEGIN") && ImportFirms<RawPg::TStatement>(db, workFolder);
  ok = RawPg::Commit(db, ok) && ok;
  PQfinish(db);
  return ok;
}

}  // namespace RawBaseline
