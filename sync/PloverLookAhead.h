// The import's read-ahead for slow backends (TPloverLookAhead).
//
// Where every statement of the import is a round trip to a database server, the
// import of an ordinary table waits for the server at each row: the search for
// the local row, for its deletion and for the words of its texts. The read-ahead
// is a second reader of the table file being applied that stays a stretch of
// rows ahead of the import: at the start of each stretch it has the keys of the
// local rows, the deletions and the words of the next stretch read in a few
// statements, which the server answers while the import writes the stretch at
// work. The import then finds them without a statement of its own.
//
// It only reads ahead: what the import writes and decides is the same with it
// and without it. Owned by the table run of the import (TPloverProfil); the
// tables and the word index are the import's. Main thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <memory>
#include <vector>

#include "ScriptFiles.h"

class TBaseGenWordsSubject;
class TGenerateWords;
class TPellTable;

class TPloverLookAhead {
 public:
  static constexpr int kRows = 100;  // rows read ahead at a time

  // One row of the table file as the import will look it up: its key in the
  // table, its key in the history of deletions (DELETED) and its texts of the
  // word source's columns (none without a word source).
  struct TRow {
    QVariantList Local, Deleted;
    QStringList Texts;
  };
  // The row of Section's record loaded last.
  using TRowOf = std::function<TRow(TScriptDataSection& section)>;

  // A read-ahead of the table file TableFile for the import into Table, whose
  // rows' deletions are in Deletions and whose words (of Subject, none when null)
  // are in Words; null where a statement is no round trip to a server (nothing
  // would be gained) or the file does not open as a data file.
  static std::unique_ptr<TPloverLookAhead> Open(TPellTable& table, TPellTable& deletions, TGenerateWords& words,
                                                TBaseGenWordsSubject* subject, const QString& tableFile, TRowOf rowOf);

  // At the start of each stretch of kRows rows of the import (the first one too).
  void ReadAhead();

 private:
  // What the import will ask of a stretch of rows.
  struct TStretch {
    std::vector<QVariantList> local, deleted;  // their keys in the table and in DELETED
    std::vector<QStringList> texts;            // their texts of the word source's columns
  };

  TPloverLookAhead(TPellTable& table, TPellTable& deletions, TGenerateWords& words, TBaseGenWordsSubject* subject,
                   TRowOf rowOf);
  // The next rows of the table file, up to kRows, into Stretch.
  void readStretch(TStretch& stretch);
  // The words of the stretch's rows' texts (of those marked in Texts when
  // given, row by row, a mark per word source's column).
  QStringList stretchWords(const TStretch& stretch, const std::vector<bool>* texts);
  // Has the words read of the stretch's texts that differ from their local
  // rows' (every text unless LocalRead: its local rows were read ahead):
  // when the first unknown word number is wanted, or now (ReadNow).
  void prefetchChangedWords(const TStretch& stretch, bool localRead, bool readNow);

  TPellTable& table_;
  TPellTable& deletions_;
  TGenerateWords& words_;
  TBaseGenWordsSubject* const subject_;
  const TRowOf rowOf_;
  TScriptFile file_;
  TScriptDataSection* section_ = nullptr;
  int read_ = 0;
  bool started_ = false;
  TStretch next_;  // the stretch after the one at work
  // The words of the next stretch go out with its keys while the rows of
  // the stretch at work look words up (new rows, new words).
  bool wordsAhead_ = true;
  bool nextWordsSent_ = false;  // the words of Next went out with its keys
};
