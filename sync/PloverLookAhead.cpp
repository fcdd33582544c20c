#include "PloverLookAhead.h"

#include <utility>

#include "PellDBClasses.h"
#include "PellExceptions.h"
#include "PellGenerateWords.h"

TPloverLookAhead::TPloverLookAhead(TPellTable& table, TPellTable& deletions, TGenerateWords& words,
                                   TBaseGenWordsSubject* subject, TRowOf rowOf)
    : table_(table), deletions_(deletions), words_(words), subject_(subject), rowOf_(std::move(rowOf)) {}

std::unique_ptr<TPloverLookAhead> TPloverLookAhead::Open(TPellTable& table, TPellTable& deletions, TGenerateWords& words,
                                                         TBaseGenWordsSubject* subject, const QString& tableFile,
                                                         TRowOf rowOf) {
  TDBConnection* conn = table.Connection();
  if (!conn || !conn->CostlyRoundTrips()) return nullptr;
  std::unique_ptr<TPloverLookAhead> ahead(new TPloverLookAhead(table, deletions, words, subject, std::move(rowOf)));
  ahead->file_.FileName = tableFile;
  if (!ahead->file_.OpenFromFile() || ahead->file_.Sections.Count() == 0) return nullptr;
  ahead->section_ = dynamic_cast<TScriptDataSection*>(ahead->file_.Sections.GetItem(0));
  if (!ahead->section_) return nullptr;
  // The rows are read once, in order: a block of the file at a time costs
  // less than a read of the file's stream per field.
  try {
    ahead->section_->ReadInBlocks();
  } catch (const EStreamError&) {
    return nullptr;
  }
  return ahead;
}

// At the start of each stretch of rows: their keys, read ahead while the rows
// before were written (or now, when that read could not be trusted), and the
// keys of the next stretch sent to the server ahead of this one's writes, so
// that neither side waits for the other between stretches. The words of the
// next stretch go with its keys while rows look words up: read when their
// stretch starts, they would wait for every write before.
void TPloverLookAhead::ReadAhead() {
  if (!deletions_.GetIndexName().isEmpty()) deletions_.SetIndexName(QString());
  bool wordsSent = false;
  const auto sendAhead = [&](const TStretch& stretch) {
    table_.PrefetchKeysAhead(stretch.local);
    deletions_.PrefetchKeysAhead(stretch.deleted);
    wordsSent = subject_ && wordsAhead_ && words_.PrefetchWordsAhead(stretchWords(stretch, nullptr));
  };
  const bool first = !started_;
  if (first) {
    readStretch(next_);
    sendAhead(next_);
    started_ = true;
  }
  const bool dueWordsSent = std::exchange(nextWordsSent_, false) || wordsSent;
  const TStretch due = std::exchange(next_, {});
  // Read while the server still works on the writes before.
  readStretch(next_);
  const bool localRead = table_.TakePrefetchedAhead();
  deletions_.TakePrefetchedAhead();
  if (subject_) {
    const bool wordsRead = dueWordsSent && words_.TakeWordsAhead();
    // Rows that looked up about a word each (new rows, new words) are likely
    // to go on doing so; rows whose words stay, or are known, look up none.
    const int sought = words_.TakeWordsSought();
    if (!first) wordsAhead_ = size_t(sought) * 2 >= size_t(kRows);
    if (!wordsRead) prefetchChangedWords(due, localRead, wordsAhead_);
  }
  sendAhead(next_);
  nextWordsSent_ = wordsSent;
}

QStringList TPloverLookAhead::stretchWords(const TStretch& stretch, const std::vector<bool>* texts) {
  TWordList wanted;
  const size_t columns = subject_->Columns.size();
  for (size_t r = 0; r < stretch.texts.size(); ++r) {
    const QStringList& row = stretch.texts[r];
    for (size_t c = 0; c < columns; ++c) {
      if (texts && !(*texts)[r * columns + c]) continue;
      const TBaseGenWordsSubject::TColumn& column = subject_->Columns[c];
      const QString& text = row[qsizetype(c)];
      words_.SplitWords(column.PlainText ? TBaseGenWordsSubject::PlainText(text) : text, wanted, column.ID);
    }
  }
  return wanted.Words();
}

void TPloverLookAhead::prefetchChangedWords(const TStretch& stretch, bool localRead, bool readNow) {
  // A text that is its local row's changes no word (the import compares the
  // old text with the new one and looks up words only when they differ): the
  // words of an import over older rows are not looked for at all, and of a
  // row that changed one text only that text's. The local rows are compared
  // only when they were read ahead (no search of its own); a row without one
  // has all its texts looked for.
  const size_t columns = subject_->Columns.size();
  std::vector<bool> changed(stretch.texts.size() * columns, false);
  for (size_t r = 0; r < stretch.texts.size() && r < stretch.local.size(); ++r) {
    const QStringList& texts = stretch.texts[r];
    const bool found = localRead && table_.FindKey(stretch.local[r]);
    for (size_t c = 0; c < columns; ++c) {
      const TField* local = found ? table_.FindField(subject_->Columns[c].Name) : nullptr;
      changed[r * columns + c] = !(local && local->AsString() == texts[qsizetype(c)]);
    }
  }
  words_.PrefetchWords(stretchWords(stretch, &changed));
  if (readNow) words_.ReadWordsNow();
}

void TPloverLookAhead::readStretch(TStretch& stretch) {
  for (int n = 0; n < kRows && read_ < section_->RecordCount; ++n, ++read_) {
    try {
      section_->LoadNextRecord();
    } catch (const EStreamError&) {
      read_ = section_->RecordCount;  // the import meets it in its turn
      break;
    }
    TRow row = rowOf_(*section_);
    stretch.local.push_back(std::move(row.Local));
    stretch.deleted.push_back(std::move(row.Deleted));
    if (subject_) stretch.texts.push_back(std::move(row.Texts));
  }
}
