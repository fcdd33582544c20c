// The raw baseline of the import of a FIRM package: what the import engine does
// for each row, in plain prepared statements of either engine (RawSqlite or
// RawPg TStatement), so that "engine / raw" compares the same logical work.
// Header only; used by the benchmark programs, one thread.
#pragma once

#include <QString>
#include <QStringList>
#include <algorithm>

#include "RawPg.h"
#include "RawSqlite.h"

#include "PellDateTime.h"
#include "PellGenerateWords.h"
#include "ScriptFiles.h"

namespace RawBaseline {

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
  TScriptFile file;
  file.FileName = workFolder + QStringLiteral("/FIRM.qsf");
  if (!file.OpenFromFile()) return false;
  auto* section = dynamic_cast<TScriptDataSection*>(file.Sections.GetItem(0));
  if (!section) return false;
  const TScriptFieldList& fields = section->Fields;
  auto quoted = [](const QString& name) { return '"' + name + '"'; };
  QStringList names, marks, sets;
  for (int i = 0; i < fields.Count(); ++i) {
    names << quoted(fields.GetItem(i)->Name);
    marks << QStringLiteral("?%1").arg(i + 1);
    sets << QStringLiteral("%1 = ?%2").arg(quoted(fields.GetItem(i)->Name)).arg(i + 1);
  }
  const int n = fields.Count();
  const int cpcfAt = names.indexOf(quoted(QStringLiteral("CPCF"))), cfAt = names.indexOf(quoted(QStringLiteral("CF")));
  const int edAt = names.indexOf(quoted(QStringLiteral("EDDATE")));
  const int synAt = names.indexOf(quoted(QStringLiteral("SYNDATE")));
  const QByteArray insertSql =
      QStringLiteral("INSERT INTO \"FIRM\" (%1) VALUES (%2)").arg(names.join(','), marks.join(',')).toUtf8();
  const QByteArray updateSql = QStringLiteral("UPDATE \"FIRM\" SET %1 WHERE \"CPCF\" = ?%2 AND \"CF\" = ?%3")
                                   .arg(sets.join(','))
                                   .arg(n + 1)
                                   .arg(n + 2)
                                   .toUtf8();
  TGenerateWords splitter;
  TGenWordsFirm* item = splitter.Firm();
  QStringList textColumns;
  for (const auto& column : item->Columns) textColumns << quoted(column.Name);

  TStatement local(db, qPrintable(QStringLiteral("SELECT \"EDDATE\", %1 FROM \"FIRM\" WHERE \"CPCF\" = ?1 AND \"CF\" = ?2")
                                      .arg(textColumns.join(','))));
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
  section->SeekDataFirst();
  for (int r = 0; r < section->RecordCount; ++r) {
    section->LoadNextRecord();
    const int cpcf = fields.GetItem(cpcfAt)->GetAsInteger(), cf = fields.GetItem(cfAt)->GetAsInteger();
    const double incoming = fields.GetItem(edAt)->GetAsDateTime();
    local.integer(1, cpcf).integer(2, cf);
    const bool found = local.step();
    const double localEd = found ? local.columnReal(0) : 0;
    oldTexts.clear();
    for (int i = 0; i < textColumns.size(); ++i) oldTexts << (found ? local.columnText(i + 1) : QString());
    local.reset();
    deleted.integer(1, cpcf).integer(2, cf);
    const bool deletedLater = deleted.step() && deleted.columnReal(0) > incoming;
    deleted.reset();
    if (deletedLater || (found && !(incoming > localEd))) continue;

    TStatement& write = found ? update : insert;
    for (int i = 0; i < n; ++i) {
      const TScriptField* f = fields.GetItem(i);
      switch (f->FieldType) {
        case ftSmallint:
        case ftInteger:
        case ftWord:
        case ftBoolean:
          write.integer(i + 1, f->FieldType == ftBoolean ? f->GetAsBoolean() : f->GetAsInteger());
          break;
        case ftFloat:
          write.real(i + 1, f->GetAsFloat());
          break;
        case ftDate:
        case ftDateTime: {
          const double value = i == synAt ? stamp : f->GetAsDateTime();
          if (value == 0)
            write.null(i + 1);
          else
            write.real(i + 1, value);
          break;
        }
        default:
          write.text(i + 1, f->GetAsString());
      }
    }
    if (found) write.integer(n + 1, cpcf).integer(n + 2, cf);
    write.run();

    for (int c = 0; c < textColumns.size(); ++c) {
      const auto& column = item->Columns[size_t(c)];
      const TScriptField* f = fields.FieldByName(column.Name);
      const QString incomingText = f ? f->GetAsString() : QString();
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

// The baseline on the embedded profile file of Folder, in one transaction.
inline bool ImportFirmsIntoSqlite(const QString& folder, const QString& workFolder) {
  sqlite3* db = RawSqlite::OpenProfile(folder + QStringLiteral("/profile.db"));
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
