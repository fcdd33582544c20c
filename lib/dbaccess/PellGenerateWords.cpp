/*
 * Keeps a full-text word index: item texts are split into words, each word has a number (CW) in
 * WORDS, and WORDLINK rows tie a word number to the item (kind, CPCX, CX) that holds it. One
 * subject object per item kind reads the item's key and column texts from a data set, and its
 * Generate hands each column's old and new text to TGenerateWords::updateText. Depending on Mode,
 * updateText compares the old and new words, compares the stored links with the new words, or only
 * appends links. New word numbers come from nextWordNumber, which reserves them in SITESET.LASTCW.
 * Between BeginBatch and EndBatch, word numbers are cached, links may wait and be sent as
 * multi-row or bulk inserts, and per-word link counts spare lookups when words are unlinked.
 */
#include "PellGenerateWords.h"

#include <QScopeGuard>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "Cp1250.h"
#include "HTMLParser.h"
#include "PellDBTables.h"
#include "PellDataConstants.h"
#include "PellSysUtils.h"

namespace {

const QString kProgressText = QStringLiteral("Generuji slova");

// Texts up to this length are scanned; longer ones are taken apart first.
constexpr qsizetype kScanLength = 32;

// Trim as the texts were always trimmed: every character up to the blank goes.
void trimRange(const QString& text, qsizetype& begin, qsizetype& end) {
  while (begin < end && text[begin].unicode() <= ' ') ++begin;
  while (end > begin && text[end - 1].unicode() <= ' ') --end;
}

// The separators of one split: the characters in their order, with a quick
// lookup for the Latin-1 range.
class TSplitSet {
 public:
  // The caller's separators are extended with space, tab, no-break space, CR and LF, so white
  // space always splits words.
  explicit TSplitSet(const QString& separators)
      : chars_(separators + QStringLiteral(" \t") + QChar(0x00A0) + QStringLiteral("\r\n")) {
    // The table is filled from the end of chars_, so a character listed twice maps to its first
    // position, which is the same answer chars_.indexOf gives outside the table.
    index_.fill(-1);
    for (qsizetype i = chars_.size() - 1; i >= 0; --i) {
      if (chars_[i].unicode() < index_.size()) index_[chars_[i].unicode()] = int(i);
    }
  }
  // Position of C in the set, -1 when it is no separator.
  int indexOf(QChar c) const {
    // Characters below 256 use the table; any other character falls back to a linear search of
    // chars_.
    if (c.unicode() < index_.size()) return index_[c.unicode()];
    return int(chars_.indexOf(c));
  }
  int size() const { return int(chars_.size()); }

 private:
  QString chars_;
  // Position in chars_ for each code below 256, or -1 for a character that is no separator.
  std::array<int, 256> index_;
};

// A write transaction of our own around a read-and-write of SITESET, unless the
// caller runs one already (an import holds one for the whole package): the
// connection's guard, with its failures reported by the table given to Begin.
class TSiteSetTransaction {
 public:
  // Returns true without a guard when the table has no connection or the connection is already in
  // a transaction; End then does nothing, because guard_ stays empty.
  bool Begin(TPellBaseTable* table) {
    TDBConnection* connection = table->Connection();
    if (!connection || connection->InTransaction()) return true;
    table_ = table;
    // The guard is built on the connection inside RunReported, so a failure there is reported
    // under "Post" through the table, and Begin returns false.
    return reported([&] { guard_.emplace(*connection); });
  }

  // Commits (or rolls back) a transaction of our own; false when that failed.
  bool End(bool commit) {
    if (!guard_) return true;
    // Commit or rollback runs under the same report as Begin.
    const bool ok = reported([&] { commit ? guard_->Commit() : guard_->Rollback(); });
    guard_.reset();  // rolls back what a failed commit left open
    return ok;
  }

 private:
  // table_ is set only by a Begin that goes on to build a guard, and End calls this only while
  // guard_ is set, so table_ is not null here.
  bool reported(const std::function<void()>& step) { return RunReported(*table_, QStringLiteral("Post"), step); }

  std::optional<TTransactionGuard> guard_;
  TPellBaseTable* table_ = nullptr;
};

// Puts the table on an index (empty: the primary one) and clears its range.
// Choosing an index costs fresh statements, so the current one is kept.
void useIndex(TPellTable* table, const QString& index) {
  // The range is cancelled even when the index stays, so every caller starts on an unrestricted
  // table.
  table->CancelRange();
  if (table->GetIndexName().compare(index, Qt::CaseInsensitive) != 0) table->SetIndexName(index);
}

}  // namespace

// --- TWordList -------------------------------------------------------------------

bool TWordList::Add(const QString& word, int kind) {
  // The key is the Cp1250 upper case of the word, so "Word" and "WORD" are one entry; the first
  // spelling added is the one kept.
  const QString key = Cp1250::upper(word);
  // A duplicate returns false and leaves the stored spelling and kind unchanged.
  if (items_.contains(key)) return false;
  items_.insert(key, qMakePair(word, kind));
  return true;
}

bool TWordList::Contains(const QString& word) const { return items_.contains(Cp1250::upper(word)); }

bool TWordList::Remove(const QString& word) { return items_.remove(Cp1250::upper(word)) > 0; }

QStringList TWordList::Words() const {
  QStringList out;
  out.reserve(items_.size());
  // Gives the stored spellings, not the upper-case keys, in the container's iteration order.
  for (auto it = items_.cbegin(); it != items_.cend(); ++it) out << it.value().first;
  return out;
}

int TWordList::KindOf(const QString& word) const {
  const auto it = items_.constFind(Cp1250::upper(word));
  return it == items_.cend() ? -1 : it.value().second;
}

bool TWordList::SameWords(const TWordList& other) const {
  // Only the keys are compared, pairwise in the iteration order of both lists; the kinds take no
  // part.
  if (items_.size() != other.items_.size()) return false;
  for (auto a = items_.cbegin(), b = other.items_.cbegin(); a != items_.cend(); ++a, ++b) {
    if (a.key() != b.key()) return false;
  }
  return true;
}

// --- TBaseGenerateWords --------------------------------------------------------------

TBaseGenerateWords::TBaseGenerateWords() : Separators(QStringLiteral("\\/;.,+-*()[]{}?!:=\"'@<>_%^|")) {}

TBaseGenerateWords::~TBaseGenerateWords() = default;

void TBaseGenerateWords::AddWord(const QString& word, TWordList& list, int kind) {
  // The order is upper case, then diacritics removal, then the cut to MaxLength, and only then the
  // MinLength test. With UpperCase set, MaxLength 5 and MinLength 3, "Databases" becomes "DATAB"
  // and is added, while "ab" is dropped.
  QString w = UpperCase ? Cp1250::upper(word) : word;
  if (RemoveDiacritics) w = PellSysUtils::CzechConvert(w);
  // A MaxLength of 0 or less means no cut.
  if (MaxLength > 0 && w.size() > MaxLength) w.truncate(MaxLength);
  if (w.size() >= MinLength) list.Add(w, kind);
}

void TBaseGenerateWords::SplitWords(const QString& text, TWordList& list, int kind) {
  // Every word is a part of the text, so a text shorter than MinLength is skipped before the split
  // set is built.
  if (text.size() < MinLength) return;
  const TSplitSet set(Separators);

  // Long texts are taken apart at the first separator of the set that occurs in
  // them. The positions of every separator, kept per separator, let each part
  // find its split point without scanning, so a memo of many thousand words
  // stays linear-logarithmic. The parts wait on a work list, not on the stack.
  std::vector<std::vector<qsizetype>> positions;
  // Positions are gathered only for long texts; texts of up to kScanLength characters go straight
  // to the character scan.
  if (text.size() > kScanLength) {
    positions.resize(size_t(set.size()));
    // One pass records each separator's positions in ascending order, which the lower_bound below
    // depends on.
    for (qsizetype i = 0; i < text.size(); ++i) {
      const int k = set.indexOf(text[i]);
      if (k >= 0) positions[size_t(k)].push_back(i);
    }
  }

  // The work list holds half-open ranges [begin, end) of the text that are still to be split.
  std::vector<std::pair<qsizetype, qsizetype>> work{{0, text.size()}};
  while (!work.empty()) {
    const auto [begin, end] = work.back();
    work.pop_back();
    const qsizetype length = end - begin;
    // A part shorter than MinLength is dropped whole, because it cannot hold a word that is long
    // enough.
    if (length < MinLength) continue;

    // A short part is scanned character by character, and each run of non-separators is a word;
    // for example, "ab, cd" gives "ab" and "cd".
    if (length <= kScanLength) {
      qsizetype wordStart = -1;
      for (qsizetype i = begin; i < end; ++i) {
        const qsizetype position = i - begin + 1;
        // Progress is reported at every tenth character of the part, with the part's length as the
        // total.
        if (OnProgress && position % 10 == 0) OnProgress(kProgressText, int(length), int(position));
        if (set.indexOf(text[i]) >= 0) {
          if (wordStart >= 0) AddWord(text.mid(wordStart, i - wordStart), list, kind);
          wordStart = -1;
        } else if (wordStart < 0) {
          wordStart = i;
        }
      }
      // A word that runs to the end of the part is added after the loop.
      if (wordStart >= 0) AddWord(text.mid(wordStart, end - wordStart), list, kind);
      continue;
    }

    // Separators are tried in set order, so the first separator listed that occurs in the part
    // decides the split, not the leftmost one; k keeps that separator's place in the set.
    qsizetype at = -1;
    int k = 0;
    for (; k < set.size(); ++k) {
      const auto& p = positions[size_t(k)];
      // lower_bound finds this separator's first position at or after begin, and the separator
      // splits the part only when that position lies before end.
      const auto it = std::lower_bound(p.begin(), p.end(), begin);
      if (it != p.end() && *it < end) {
        at = *it;
        break;
      }
    }
    // A long part with no separator is taken as one word, subject to AddWord's MaxLength cut.
    if (at < 0) {
      AddWord(text.mid(begin, length), list, kind);
      continue;
    }
    // Here the progress value is the chosen separator's place in the set, counted against
    // kScanLength, not a position in the text.
    if (OnProgress) OnProgress(kProgressText, int(kScanLength), k + 1);
    // Neither half keeps the separator, and both are trimmed of characters up to blank; for
    // example, a part "x ; y" split at ';' leaves "x" and "y".
    qsizetype leftBegin = begin, leftEnd = at, rightBegin = at + 1, rightEnd = end;
    trimRange(text, leftBegin, leftEnd);
    trimRange(text, rightBegin, rightEnd);
    // The right half is pushed before the left, so the left half is popped first and words reach
    // the list in text order, which decides the spelling Add keeps.
    work.emplace_back(rightBegin, rightEnd);
    work.emplace_back(leftBegin, leftEnd);
  }
}

// --- Item kinds ----------------------------------------------------------------------

TBaseGenWordsSubject::TBaseGenWordsSubject(TGenerateWords& builder) : builder_(builder) {}

TBaseGenWordsSubject::~TBaseGenWordsSubject() = default;

// Resets the key numbers and both texts of every column; the column names and kinds stay.
void TBaseGenWordsSubject::Clear() {
  Kind = 0;
  CPCX = CX = IDPA = CPCXPA = CXPA = 0;
  for (TColumn& column : Columns) {
    column.NewText.clear();
    column.OldText.clear();
  }
}

QString TBaseGenWordsSubject::FieldText(TDataSet* dataSet, const QString& name) {
  // FindField is used rather than FieldByName, so a null data set or a missing column gives an
  // empty text and no error report.
  const TField* field = dataSet ? dataSet->FindField(name) : nullptr;
  return field ? field->AsString() : QString();
}

int TBaseGenWordsSubject::FieldInteger(TDataSet* dataSet, const QString& name) {
  const TField* field = dataSet ? dataSet->FindField(name) : nullptr;
  // A null data set or a missing column gives 0 in the same way.
  return field ? field->AsInteger() : 0;
}

QString TBaseGenWordsSubject::PlainText(const QString& text) {
  // After the RTF conversion, each CRLF becomes one space and characters up to blank are trimmed
  // from both ends.
  QString plain = PellSysUtils::RTFToPlainText(text, true);
  plain.replace(QLatin1String("\r\n"), QLatin1String(" "));
  qsizetype begin = 0, end = plain.size();
  trimRange(plain, begin, end);
  return plain.mid(begin, end - begin);
}

QString TBaseGenWordsSubject::ColumnText(TDataSet* dataSet, const TColumn& column) {
  const QString text = FieldText(dataSet, column.Name);
  return column.PlainText ? PlainText(text) : text;
}

void TBaseGenWordsSubject::SetNewValues(TDataSet* dataSet) {
  // ReadKey runs first, so the key is taken from the same record as the new texts.
  ReadKey(dataSet);
  for (TColumn& column : Columns) column.NewText = ColumnText(dataSet, column);
}

// No key is read here; Generate uses the key from the last SetNewValues.
void TBaseGenWordsSubject::SetOldValues(TDataSet* dataSet) {
  for (TColumn& column : Columns) column.OldText = ColumnText(dataSet, column);
}

void TBaseGenWordsSubject::Generate() {
  // A column kind of 0 means the item's Kind is used; for owned items that Kind is read from the
  // record's ID column.
  for (const TColumn& column : Columns) UpdateText(column.OldText, column.NewText, column.ID ? column.ID : Kind);
}

void TBaseGenWordsSubject::UpdateText(const QString& oldText, const QString& newText, int kind) {
  // All word work is done by the shared builder, and this item supplies the key.
  builder_.updateText(*this, oldText, newText, kind);
}

TGenWordsFirm::TGenWordsFirm(TGenerateWords& builder) : TBaseGenWordsSubject(builder) {
  // Each column carries its own kind number, so a word in ULICE is linked under 305 while a word
  // in POZN is linked under 1.
  Columns = {{QStringLiteral("FIRMA"), 301},  {QStringLiteral("ULICE"), 305},
             {QStringLiteral("ULICE2"), 306}, {QStringLiteral("MISTO"), 307},
             {QStringLiteral("REGION"), 309}, {QStringLiteral("POZN"), 1, true}};
  Clear();
}

void TGenWordsFirm::ReadKey(TDataSet* dataSet) {
  CPCX = FieldInteger(dataSet, QStringLiteral("CPCF"));
  CX = FieldInteger(dataSet, QStringLiteral("CF"));
  // IDPA 1 marks a firm. CPCXPA and CXPA of 0 make the links store the item's own CPCX and CX as
  // its parent.
  IDPA = 1;
  CPCXPA = CXPA = 0;
}

TGenWordsPerson::TGenWordsPerson(TGenerateWords& builder) : TBaseGenWordsSubject(builder) {
  Columns = {{QStringLiteral("FNAME"), 320},  {QStringLiteral("SNAME"), 321},
             {QStringLiteral("ULICE"), 325},  {QStringLiteral("ULICE2"), 326},
             {QStringLiteral("REGION"), 329}, {QStringLiteral("POZN"), 2, true}};
  Clear();
}

void TGenWordsPerson::ReadKey(TDataSet* dataSet) {
  CPCX = FieldInteger(dataSet, QStringLiteral("CPCO"));
  CX = FieldInteger(dataSet, QStringLiteral("CO"));
  IDPA = 2;
  CPCXPA = CXPA = 0;
}

TGenWordsOwnedItem::TGenWordsOwnedItem(TGenerateWords& builder, const QString& siteColumn,
                                       const QString& recordColumn, const QString& textColumn)
    : TBaseGenWordsSubject(builder), siteColumn_(siteColumn), recordColumn_(recordColumn) {
  // The single text column has kind 0, so its words are linked under the Kind read from the
  // record's ID column.
  Columns = {{textColumn, 0, true}};
  Clear();
}

void TGenWordsOwnedItem::ReadKey(TDataSet* dataSet) {
  // Kind comes from ID, the site and record numbers come from the columns named at construction,
  // the parent comes from CPCX and CX, and IDPA is derived from Kind.
  Kind = FieldInteger(dataSet, QStringLiteral("ID"));
  CPCX = FieldInteger(dataSet, siteColumn_);
  CX = FieldInteger(dataSet, recordColumn_);
  IDPA = PellDataConstants::IDToSubjectKind(Kind);
  CPCXPA = FieldInteger(dataSet, QStringLiteral("CPCX"));
  CXPA = FieldInteger(dataSet, QStringLiteral("CX"));
}

TGenWordsTreeLink::TGenWordsTreeLink(TGenerateWords& builder)
    : TGenWordsOwnedItem(builder, QStringLiteral("CPCZ"), QStringLiteral("CZ"), QStringLiteral("POZN")) {}

TGenWordsConnect::TGenWordsConnect(TGenerateWords& builder)
    : TGenWordsOwnedItem(builder, QStringLiteral("CPCS"), QStringLiteral("CS"), QStringLiteral("POZN")) {}

TGenWordsDocument::TGenWordsDocument(TGenerateWords& builder)
    : TGenWordsOwnedItem(builder, QStringLiteral("CPCT"), QStringLiteral("CT"), QStringLiteral("MEMO")) {}

TGenWordsEmail::TGenWordsEmail(TGenerateWords& builder) : TBaseGenWordsSubject(builder) {
  Columns = {{QStringLiteral("BODY"), 190}};
  Clear();
}

void TGenWordsEmail::ReadKey(TDataSet* dataSet) {
  // E-mails always use kind 190 and IDPA 5, whatever the record holds.
  Kind = 190;
  CPCX = FieldInteger(dataSet, QStringLiteral("CPCEM"));
  CX = FieldInteger(dataSet, QStringLiteral("CEM"));
  IDPA = 5;
  CPCXPA = CXPA = 0;
}

QString TGenWordsEmail::EmailText(const QString& body, int bodyType, const QString& subject) {
  QString text;
  // A BODYTYPE of 1 is converted from HTML and 3 from RTF; any other value leaves the body as it
  // is.
  if (bodyType == 1) {
    text = HTMLToText(body);
  } else if (bodyType == 3) {
    text = PellSysUtils::RTFToPlainText(body, true);
  } else {
    text = body;
  }
  // The body is taken as lines and the subject added as one more; each line
  // then ends in a blank where its line break was.
  text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  // One trailing line break is dropped. For example, body "a\nb\n" with subject "S" becomes "a b S
  // ".
  if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
  QString out;
  // An empty body adds nothing, so only the subject and a blank remain.
  if (!text.isEmpty()) out = text.replace(QLatin1Char('\n'), QLatin1Char(' ')) + QLatin1Char(' ');
  out += subject;
  out += QLatin1Char(' ');
  return out;
}

// The column's own name is ignored: the text always combines BODY, BODYTYPE and SUBJECT.
QString TGenWordsEmail::ColumnText(TDataSet* dataSet, const TColumn&) {
  return EmailText(FieldText(dataSet, QStringLiteral("BODY")), FieldInteger(dataSet, QStringLiteral("BODYTYPE")),
                   FieldText(dataSet, QStringLiteral("SUBJECT")));
}

// --- TGenerateWords ------------------------------------------------------------------

TGenerateWords::TGenerateWords()
    : firm_(std::make_unique<TGenWordsFirm>(*this)),
      person_(std::make_unique<TGenWordsPerson>(*this)),
      treeLink_(std::make_unique<TGenWordsTreeLink>(*this)),
      connect_(std::make_unique<TGenWordsConnect>(*this)),
      document_(std::make_unique<TGenWordsDocument>(*this)),
      email_(std::make_unique<TGenWordsEmail>(*this)) {}

TGenerateWords::~TGenerateWords() = default;

void TGenerateWords::SetTables(TPellTable& siteSet, TPellTable& words, TPellTable& words2, TPellTable& wordLink) {
  // Only pointers are kept, so the tables must outlive their use here; the update steps open them
  // on demand.
  siteSet_ = &siteSet;
  words_ = &words;
  words2_ = &words2;
  wordLink_ = &wordLink;
}

void TGenerateWords::updateText(const TBaseGenWordsSubject& item, const QString& oldText, const QString& newText,
                                int kind) {
  switch (Mode) {
    // Identical texts change nothing; otherwise both texts are split and only the difference is
    // written.
    case TMode::OldText:
      if (oldText == newText) return;
      oldWords_.Clear();
      newWords_.Clear();
      SplitWords(oldText, oldWords_, kind);
      SplitWords(newText, newWords_, kind);
      applyDifference(item, kind);
      break;
    // The old words are read back from WORDLINK and WORDS rather than split from the old text.
    case TMode::LinkedWords:
      oldWords_.Clear();
      newWords_.Clear();
      readLinkedWords(item, kind, oldWords_);
      SplitWords(newText, newWords_, kind);
      applyDifference(item, kind);
      break;
    // Nothing is deleted, and each new word gets a link through addWordsAsNew.
    case TMode::NewWordsOnly:
      newWords_.Clear();
      if (!newText.isEmpty()) SplitWords(newText, newWords_, kind);
      addWordsAsNew(item, kind, newWords_);
      break;
  }
}

void TGenerateWords::applyDifference(const TBaseGenWordsSubject& item, int kind) {
  // When the two lists have the same keys, there is nothing to write.
  if (oldWords_.SameWords(newWords_)) return;
  // A word in both lists leaves both, so oldWords_ keeps only the words to unlink and newWords_
  // only the words to link. For example, old {A, B} and new {B, C} delete A and insert C.
  for (const QString& word : oldWords_.Words()) {
    if (newWords_.Remove(word)) oldWords_.Remove(word);
  }
  deleteWords(item, kind, oldWords_);
  insertWords(item, kind, newWords_);
}

void TGenerateWords::deleteWords(const TBaseGenWordsSubject& item, int kind, const TWordList& words) {
  // An empty list or an unset table does nothing, and a table that cannot be opened ends the step.
  if (words.IsEmpty() || !words_ || !wordLink_) return;
  if (!words_->Active() && !ST_Open(words_)) return;
  if (!wordLink_->Active() && !ST_Open(wordLink_)) return;
  // iSTRING is the index that wordNumber's FindKey by text needs.
  useIndex(words_, QStringLiteral("iSTRING"));
  // Links waiting to be sent (linkWord) go first when one of them is to be
  // deleted here, or before WORDLINK is read below; otherwise they wait on.
  const auto waits = [this, &item, kind](int cw) {
    return !waitingKeys_.isEmpty() && waitingKeys_.contains(linkKey(kind, item.CPCX, item.CX, cw));
  };

  // Each link is deleted by its key in one statement: the number of rows it
  // deleted says whether the link was there. In a server's write batch the
  // deletes go together and their outcomes are read in one round trip.
  std::vector<std::pair<int, std::shared_ptr<const TDeferredWrite>>> deleted;
  for (const QString& word : words.Words()) {
    // A word with no number is not in WORDS, so it has no link to delete.
    const int cw = wordNumber(word);
    if (cw == 0) continue;
    // A waiting insert of this very link is sent first; otherwise the delete would run before the
    // insert it has to undo.
    if (waits(cw)) sendLinks();
    // A null outcome means ExecSQL failed, and the word is skipped.
    std::shared_ptr<const TDeferredWrite> outcome = unlinkWord(item, kind, cw);
    if (!outcome) continue;
    // A counted word with another link besides this one stays whether or not
    // the link was there: its count takes the delete as made at once (the
    // outcome corrects it when the batch has been read, see settleLinks), and
    // nothing waits for the batch.
    const auto counted = linkCounts_.find(cw);
    // Only a count of 2 or more lets the word stay without waiting. For example, Links 3 becomes
    // 2, which is still positive, and the stored serial lets settleLinks ignore the entry if the
    // word has been counted again since.
    if (!outcome->Done && counted != linkCounts_.end() && counted->Links >= 2) {
      --counted->Links;
      unsettledUnlinks_.push_back({outcome, cw, counted->Serial});
      continue;
    }
    // Other words need the delete's outcome to decide whether their last link went.
    deleted.emplace_back(cw, outcome);
  }
  if (deleted.empty()) return;
  sendLinks();
  // The connection's writes are flushed only when some delete is still pending; an outcome that is
  // still not Done afterwards is skipped below.
  if (std::any_of(deleted.begin(), deleted.end(), [](const auto& d) { return !d.second->Done; }))
    RunReported(*wordLink_, QStringLiteral("Delete"), [this] { wordLink_->Connection()->FlushWrites(); });
  std::vector<int> unlinked;
  for (const auto& [cw, outcome] : deleted) {
    // A delete that failed or removed no row leaves the word's links as they were.
    if (!outcome->Done || outcome->Rows == 0) continue;
    unlinked.push_back(cw);
    const auto counted = linkCounts_.find(cw);
    // A counted word loses one link for each delete that removed a row.
    if (counted != linkCounts_.end()) --counted->Links;
  }
  if (unlinked.empty()) return;

  // A word that no item holds any more leaves WORDS.
  useIndex(wordLink_, QStringLiteral("iCW_IDPA_ID"));
  useIndex(words_, QString());
  for (int cw : unlinked) {
    if (linksRemain(cw)) continue;
    droppedOnce_.remove(cw);
    linkCounts_.remove(cw);
    // The number is forgotten only after its WORDS row has been deleted; a failed delete keeps the
    // cached number.
    if (words_->FindKey({cw}) && words_->DeleteInTable()) forgetNumber(cw);
  }
}

std::shared_ptr<const TDeferredWrite> TGenerateWords::unlinkWord(const TBaseGenWordsSubject& item, int kind, int cw) {
  // The prepared delete is rebuilt only when the link table's session or profile has changed, so
  // its parameters are looked up once per connection.
  if (!unlink_ || unlink_->Session() != wordLink_->Session() || unlink_->GetProfilName() != wordLink_->GetProfilName()) {
    unlink_ = std::make_unique<TPellQuery>();
    unlink_->SetSession(wordLink_->Session());
    unlink_->SetProfilName(wordLink_->GetProfilName());
    // With DeferWrites set, ExecSQL may leave the result to a deferred outcome that is read later.
    unlink_->DeferWrites = true;
    unlink_->SQL = QStringList{QStringLiteral(
        "DELETE FROM \"WORDLINK\" WHERE \"ID\" = :ID AND \"CPCX\" = :CPCX AND \"CX\" = :CX AND \"CW\" = :CW")};
    int i = 0;
    for (const char* name : {"ID", "CPCX", "CX", "CW"}) unlinkParams_[size_t(i++)] = unlink_->ParamByName(QLatin1String(name));
    // A failure is reported by WORDLINK under "Delete".
    unlink_->OnErrorQuery = [this](int code, const QString&, const QString& message, const QString&, const QString&,
                                   const QString&) { wordLink_->ReportError(code, message, QStringLiteral("Delete")); };
  }
  const std::array<int, 4> key{kind, item.CPCX, item.CX, cw};
  for (size_t i = 0; i < key.size(); ++i) unlinkParams_[i]->SetAsInteger(key[i]);
  if (!unlink_->ExecSQL()) return nullptr;
  // When the statement ran at once there is no deferred outcome, so a finished one is built from
  // RowsAffected and callers handle both cases alike.
  if (std::shared_ptr<const TDeferredWrite> outcome = unlink_->DeferredOutcome()) return outcome;
  auto done = std::make_shared<TDeferredWrite>();
  done->Done = true;
  done->Rows = unlink_->RowsAffected();
  return done;
}

bool TGenerateWords::linksRemain(int cw) {
  // Outside a batch, every check is a FindKey on WORDLINK.
  if (batch_) {
    // Pending outcomes are applied first, so the counts are current.
    settleLinks();
    const auto counted = linkCounts_.constFind(cw);
    // A counted word is answered from its count, without a read.
    if (counted != linkCounts_.cend()) return counted->Links > 0;
    // The first time a word loses a link in a batch, it is only marked and checked with FindKey.
    // The second time, its links are counted once and then tracked, so a word dropped from many
    // items costs one COUNT rather than many lookups.
    if (droppedOnce_.contains(cw)) {
      // Every link this transaction has sent is in the count (the count is a
      // read, which waits for the writes before it); later ones are tracked.
      const int links = countLinks(cw);
      // A failed count (-1) falls back to FindKey.
      if (links >= 0) {
        linkCounts_.insert(cw, {links, ++countSerial_});
        return links > 0;
      }
    } else {
      // The set is limited to BatchWords entries, and reaching the limit drops every count
      // together with the set.
      if (droppedOnce_.size() >= BatchWords) forgetCounts();
      droppedOnce_.insert(cw);
    }
  }
  return wordLink_->FindKey({cw});
}

int TGenerateWords::countLinks(int cw) {
  if (!count_ || count_->Session() != wordLink_->Session() || count_->GetProfilName() != wordLink_->GetProfilName()) {
    count_ = std::make_unique<TPellQuery>();
    count_->SetSession(wordLink_->Session());
    count_->SetProfilName(wordLink_->GetProfilName());
    count_->SQL = QStringList{QStringLiteral("SELECT COUNT(*) FROM \"WORDLINK\" WHERE \"CW\" = :CW")};
    count_->OnErrorQuery = [this](int code, const QString&, const QString& message, const QString&, const QString&,
                                  const QString&) { wordLink_->ReportError(code, message, QStringLiteral("FindKey")); };
  }
  // The query is closed before the parameter is set and again after the read, so no cursor stays
  // open between calls.
  count_->Close();
  count_->ParamByName(QStringLiteral("CW"))->SetAsInteger(cw);
  int links = -1;
  // The result is -1 when the query fails or returns no row.
  if (count_->OpenQuery() && !count_->Eof()) links = count_->Fields(0)->AsInteger();
  count_->Close();
  return links;
}

void TGenerateWords::trackLinks(const TPellQuery& query, const std::array<int, 7>* rows, int count, bool ok) {
  // A failed statement passes no outcome and 0 rows, and the counts of its words are dropped.
  trackLinks(ok ? query.DeferredOutcome() : nullptr, ok ? query.RowsAffected() : 0, rows, count, ok);
}

void TGenerateWords::trackLinks(std::shared_ptr<const TDeferredWrite> outcome, int inserted,
                                const std::array<int, 7>* rows, int count, bool ok) {
  // With no counted words there is nothing to adjust.
  if (linkCounts_.isEmpty()) return;
  std::vector<std::pair<int, quint64>> counted;
  for (int i = 0; i < count; ++i) {
    // Column 6 of each row is CW, following the column order of the INSERT.
    const int cw = rows[i][6];
    const auto it = linkCounts_.constFind(cw);
    if (it != linkCounts_.cend()) counted.emplace_back(cw, it->Serial);
  }
  if (counted.empty()) return;
  // After a failure these counts are unknown and are dropped; a pending outcome waits for
  // settleLinks, and a finished one is applied now.
  if (!ok) {
    for (const auto& entry : counted) linkCounts_.remove(entry.first);
  } else if (outcome && !outcome->Done) {
    unsettled_.push_back({std::move(outcome), count, std::move(counted)});
  } else {
    applyLinks(counted, count, outcome ? outcome->Rows : inserted);
  }
}

// An entry whose serial has changed was counted after these rows were sent, so the rows are
// already in that count.
void TGenerateWords::applyLinks(const std::vector<std::pair<int, quint64>>& counted, int rows, int inserted) {
  for (const auto& [cw, serial] : counted) {
    const auto it = linkCounts_.find(cw);
    if (it == linkCounts_.end() || it->Serial != serial) continue;  // counted again since
    // Only an all-or-nothing result is exact: if every row was inserted, each counted word gains
    // one link, and if none was, nothing changes. A partial result cannot tell which words gained
    // a link, so their counts are dropped.
    if (inserted == rows)
      ++it->Links;
    else if (inserted != 0)
      linkCounts_.erase(it);
  }
}

void TGenerateWords::settleLinks() {
  // These unlinks were subtracted in deleteWords before their outcome was known.
  for (const TSentUnlink& sent : unsettledUnlinks_) {
    const auto it = linkCounts_.find(sent.Word);
    if (it == linkCounts_.end() || it->Serial != sent.Serial) continue;  // counted again since
    // An outcome that is still not Done leaves the count unknown, so the entry is dropped.
    if (!sent.Outcome->Done)
      linkCounts_.erase(it);
    else if (sent.Outcome->Rows == 0)
      ++it->Links;  // there was no such link
  }
  unsettledUnlinks_.clear();
  // A finished insert is applied; one still not done drops the entries whose serial has not
  // changed.
  for (const TSentLinks& sent : unsettled_) {
    if (sent.Outcome->Done) {
      applyLinks(sent.Counted, sent.Rows, sent.Outcome->Rows);
    } else {
      for (const auto& entry : sent.Counted) {
        const auto it = linkCounts_.constFind(entry.first);
        if (it != linkCounts_.cend() && it->Serial == entry.second) linkCounts_.remove(entry.first);
      }
    }
  }
  unsettled_.clear();
}

// Pending outcomes are dropped together with the counts they would correct.
void TGenerateWords::forgetCounts() {
  droppedOnce_.clear();
  linkCounts_.clear();
  unsettled_.clear();
  unsettledUnlinks_.clear();
}

int TGenerateWords::wordNumber(const QString& word) {
  // Outside a batch nothing is cached, and every word is looked up in WORDS.
  if (batch_) {
    const auto it = numbers_.constFind(word);
    if (it != numbers_.cend()) return it.value();
  }
  // Counts the lookups that get past the cache; TakeWordsSought reads the count and resets it.
  ++wordsSought_;
  // Words announced by PrefetchWords are passed to the WORDS table's PrefetchKeys on the first
  // lookup after the announcement, before this word's FindKey.
  if (!wordsWanted_.isEmpty()) {
    ReadWordsNow();
    if (batch_) {
      const auto it = numbers_.constFind(word);
      if (it != numbers_.cend()) return it.value();
    }
  }
  useIndex(words_, QStringLiteral("iSTRING"));
  // 0 means the word is not in WORDS; no word is given the number 0.
  if (!words_->FindKey({word})) return 0;
  const int cw = words_->FieldByName(QStringLiteral("CW"))->AsInteger();
  rememberNumber(word, cw);
  return cw;
}

void TGenerateWords::rememberNumber(const QString& word, int cw) {
  if (!batch_) return;
  // Once BatchWords words are cached, the whole cache and every link count are dropped, not only
  // the oldest entry.
  if (numbers_.size() >= BatchWords) {
    numbers_.clear();
    wordsOfNumber_.clear();
    forgetCounts();
  }
  numbers_.insert(word, cw);
  wordsOfNumber_.insert(cw, word);
}

void TGenerateWords::forgetNumber(int cw) {
  // Every text that led to the number: the collation may take two as one word.
  for (const QString& word : wordsOfNumber_.values(cw)) numbers_.remove(word);
  wordsOfNumber_.remove(cw);
}

// The list is only stored; the next ReadWordsNow or wordNumber fetches it.
void TGenerateWords::PrefetchWords(const QStringList& words) { wordsWanted_ = words; }

std::vector<QVariantList> TGenerateWords::unknownWordKeys(const QStringList& words) const {
  std::vector<QVariantList> keys;
  for (const QString& word : words)
    if (!batch_ || !numbers_.contains(word)) keys.push_back({word});
  return keys;
}

void TGenerateWords::ReadWordsNow() {
  // The wanted list is taken and emptied even when nothing can be fetched.
  const std::vector<QVariantList> keys = unknownWordKeys(std::exchange(wordsWanted_, {}));
  if (!words_ || !words_->Active() || keys.empty()) return;
  useIndex(words_, QStringLiteral("iSTRING"));
  words_->PrefetchKeys(keys);
}

bool TGenerateWords::PrefetchWordsAhead(const QStringList& words) {
  if (!words_ || (!words_->Active() && !ST_Open(words_))) return false;
  const std::vector<QVariantList> keys = unknownWordKeys(words);
  useIndex(words_, QStringLiteral("iSTRING"));
  // False when every word is known already, so no read is started; otherwise the table's
  // PrefetchKeysAhead result.
  return !keys.empty() && words_->PrefetchKeysAhead(keys);
}

bool TGenerateWords::TakeWordsAhead() {
  wordsWanted_.clear();  // those of earlier rows, never wanted
  if (!words_ || !words_->Active()) return false;
  useIndex(words_, QStringLiteral("iSTRING"));
  return words_->TakePrefetchedAhead();
}

// Returns the lookups counted since the last call and resets the count to 0.
int TGenerateWords::TakeWordsSought() { return std::exchange(wordsSought_, 0); }

void TGenerateWords::BeginBatch() {
  // Any running batch is ended first, so no cache carries over into the new batch.
  EndBatch();
  batch_ = true;
}

void TGenerateWords::EndBatch() {
  waitingLinks_.clear();  // sent by UpdateSiteSet, or the transaction is gone
  waitingKeys_.clear();
  wordsWanted_.clear();
  batch_ = false;
  // The next batch reserves a number in SITESET again before it hands out numbers of its own.
  reserved_ = false;
  handedOut_ = 0;
  numbers_.clear();
  wordsOfNumber_.clear();
  forgetCounts();
}

void TGenerateWords::insertWords(const TBaseGenWordsSubject& item, int kind, const TWordList& words) {
  if (words.IsEmpty() || !words_ || !words2_ || !wordLink_) return;
  if (!words_->Active() && !ST_Open(words_)) return;
  if (!words2_->Active() && !ST_Open(words2_)) return;
  if (!wordLink_->Active() && !ST_Open(wordLink_)) return;
  useIndex(words_, QStringLiteral("iSTRING"));

  for (const QString& word : words.Words()) {
    int cw = wordNumber(word);
    // A word without a number is added to WORDS under a fresh number; a failure to get a number,
    // append or post skips only that word.
    if (cw == 0) {
      const int number = nextWordNumber();
      if (number <= 0) continue;
      useIndex(words_, QStringLiteral("iSTRING"));
      if (!words_->Append()) continue;
      words_->FieldByName(QStringLiteral("STRING"))->SetAsString(word);
      words_->FieldByName(QStringLiteral("CW"))->SetAsInteger(number);
      if (!words_->PostTable()) continue;
      // LastWordNumber holds the highest number written, which nextWordNumber and UpdateSiteSet
      // build on.
      if (number > LastWordNumber) LastWordNumber = number;
      cw = number;
      rememberNumber(word, cw);
    }
    // New and existing words are linked in the same way.
    linkWord(item, kind, cw);
  }
}

bool TGenerateWords::linkWord(const TBaseGenWordsSubject& item, int kind, int cw) {
  if (!link_ || link_->Session() != wordLink_->Session() || link_->GetProfilName() != wordLink_->GetProfilName()) {
    link_ = std::make_unique<TPellQuery>();
    link_->SetSession(wordLink_->Session());
    link_->SetProfilName(wordLink_->GetProfilName());
    link_->DeferWrites = true;  // nothing waits for a link
    link_->SQL = QStringList{QStringLiteral(
        "INSERT INTO \"WORDLINK\" (\"ID\", \"CPCX\", \"CX\", \"IDPA\", \"CPCXPA\", \"CXPA\", \"CW\") "
        "VALUES (:ID, :CPCX, :CX, :IDPA, :CPCXPA, :CXPA, :CW) ") + kLinkKept};
    int i = 0;
    for (const char* name : {"ID", "CPCX", "CX", "IDPA", "CPCXPA", "CXPA", "CW"})
      linkParams_[size_t(i++)] = link_->ParamByName(QLatin1String(name));
    // A failure is the link table's, reported through its handlers.
    link_->OnErrorQuery = [this](int code, const QString&, const QString& message, const QString&, const QString&,
                                 const QString&) { wordLink_->ReportError(code, message, QStringLiteral("Post")); };
  }
  // The values follow the column order of the INSERT, and a parent of 0 is replaced by the item's
  // own CPCX or CX.
  const std::array<int, 7> values{kind, item.CPCX, item.CX, item.IDPA, item.CPCXPA ? item.CPCXPA : item.CPCX,
                                  item.CXPA ? item.CXPA : item.CX, cw};
  TDBConnection* conn = wordLink_->Connection();
  // In a batch on a connection whose round trips are costly, the row waits; once kWaitingLinks
  // rows are waiting they are sent, and the result is sendLinks's result.
  if (batch_ && conn && conn->CostlyRoundTrips()) {
    waitingLinks_.push_back(values);
    // waitingKeys_ lets deleteWords tell whether a delete concerns a link that is still waiting.
    waitingKeys_.insert(linkKey(kind, item.CPCX, item.CX, cw));
    return int(waitingLinks_.size()) < kWaitingLinks || sendLinks();
  }
  for (size_t i = 0; i < linkParams_.size(); ++i) linkParams_[i]->SetAsInteger(values[i]);
  const bool ok = link_->ExecSQL();
  trackLinks(*link_, &values, 1, ok);
  return ok;
}

quint64 TGenerateWords::linkKey(int kind, int cpcx, int cx, int cw) {
  // Shifts and XOR combine the four key parts into one 64-bit value for the waitingKeys_ set.
  return (quint64(quint32(cx)) << 32 | quint32(cw)) ^ (quint64(quint32(kind)) << 48) ^ (quint64(quint32(cpcx)) << 20);
}

bool TGenerateWords::sendLinksInBulk(bool& sent) {
  sent = false;
  TDBConnection* conn = wordLink_ ? wordLink_->Connection() : nullptr;
  // Bulk insert is tried only from kBulkLinks waiting rows on; below that, or without a
  // connection, the result is true with sent false, and the caller uses statements.
  if (!conn || int(waitingLinks_.size()) < kBulkLinks) return true;
  // The failure handler is created once and kept; it reports under "Post" through WORDLINK.
  if (!bulkFailed_)
    bulkFailed_ = std::make_shared<TWriteFailure>(
        [this](int code, const QString& message) { wordLink_->ReportError(code, message, QStringLiteral("Post")); });
  std::vector<qint64> values;
  values.reserve(waitingLinks_.size() * 7);
  // The rows are flattened in order, seven values each, in the column order listed below.
  for (const std::array<int, 7>& link : waitingLinks_) values.insert(values.end(), link.begin(), link.end());
  std::shared_ptr<TDeferredWrite> outcome;
  const bool ok = RunReported(*wordLink_, QStringLiteral("Post"), [&] {
    outcome = conn->InsertInBulk(QStringLiteral("WORDLINK"),
                                 {QStringLiteral("ID"), QStringLiteral("CPCX"), QStringLiteral("CX"), QStringLiteral("IDPA"),
                                  QStringLiteral("CPCXPA"), QStringLiteral("CXPA"), QStringLiteral("CW")},
                                 values, kLinkKept, bulkFailed_);
  });
  // A null outcome without a failure means the backend has no bulk insert.
  if (ok && !outcome) return true;  // not on this backend: by statements
  // Once a bulk insert has been tried, the rows count as sent even if it failed, and trackLinks
  // drops their counts in that case.
  sent = true;
  trackLinks(outcome, outcome ? outcome->Rows : 0, waitingLinks_.data(), int(waitingLinks_.size()), ok);
  return ok;
}

bool TGenerateWords::sendLinks() {
  if (waitingLinks_.empty()) return true;
  bool ok = true;
  // The scope guard empties the waiting rows and keys on every return, failures included.
  const auto sent = qScopeGuard([this] {
    waitingLinks_.clear();
    waitingKeys_.clear();
  });
  bool inBulk = false;
  ok = sendLinksInBulk(inBulk);
  if (inBulk) return ok;
  size_t next = 0;
  // Full groups of kLinkRows rows go as one multi-row INSERT, and the rest go one by one with the
  // single-row statement; for example, 25 rows with a group size of 10 give two group inserts and
  // five single ones.
  for (; link_ && waitingLinks_.size() - next >= size_t(kLinkRows); next += kLinkRows) {
    // The multi-row statement follows link_'s session and profile, and is rebuilt when they
    // change.
    if (!links_ || links_->Session() != link_->Session() || links_->GetProfilName() != link_->GetProfilName()) {
      links_ = std::make_unique<TPellQuery>();
      links_->SetSession(link_->Session());
      links_->SetProfilName(link_->GetProfilName());
      links_->DeferWrites = true;
      QStringList rows;
      for (int r = 0; r < kLinkRows; ++r) {
        QStringList names;
        // Parameters are named ":L<row>_<column>", so :L2_6 is the CW of the group's third row.
        for (int c = 0; c < 7; ++c) names << QStringLiteral(":L%1_%2").arg(r).arg(c);
        rows << '(' + names.join(QStringLiteral(", ")) + ')';
      }
      links_->SQL = QStringList{QStringLiteral("INSERT INTO \"WORDLINK\" (\"ID\", \"CPCX\", \"CX\", \"IDPA\", \"CPCXPA\", \"CXPA\", \"CW\") VALUES ") +
                                rows.join(QStringLiteral(", ")) + QLatin1Char(' ') + kLinkKept};
      linksParams_.clear();
      for (int r = 0; r < kLinkRows; ++r)
        for (int c = 0; c < 7; ++c) linksParams_.push_back(links_->ParamByName(QStringLiteral("L%1_%2").arg(r).arg(c)));
      // Failures are reported the same way as for single links.
      links_->OnErrorQuery = link_->OnErrorQuery;
    }
    for (int r = 0; r < kLinkRows; ++r)
      for (int c = 0; c < 7; ++c)
        linksParams_[size_t(r * 7 + c)]->SetAsInteger(waitingLinks_[next + size_t(r)][size_t(c)]);
    const bool rows = links_->ExecSQL();
    trackLinks(*links_, waitingLinks_.data() + next, kLinkRows, rows);
    // A failed group does not stop the others; ok ends false if any group failed.
    ok = rows && ok;
  }
  for (; next < waitingLinks_.size(); ++next) {
    const std::array<int, 7>& values = waitingLinks_[next];
    for (size_t i = 0; i < linkParams_.size(); ++i) linkParams_[i]->SetAsInteger(values[i]);
    const bool sent = link_->ExecSQL();
    trackLinks(*link_, &values, 1, sent);
    ok = sent && ok;
  }
  return ok;
}

bool TGenerateWords::appendLink(const TBaseGenWordsSubject& item, int kind, int cw) {
  // The count is dropped rather than adjusted, and linksRemain counts the word again when it is
  // needed.
  linkCounts_.remove(cw);  // counted again when it matters
  // Unlike linkWord, this writes through the WORDLINK table itself, with one posted row per word.
  if (!wordLink_->Append()) return false;
  wordLink_->FieldByName(QStringLiteral("ID"))->SetAsInteger(kind);
  wordLink_->FieldByName(QStringLiteral("CPCX"))->SetAsInteger(item.CPCX);
  wordLink_->FieldByName(QStringLiteral("CX"))->SetAsInteger(item.CX);
  wordLink_->FieldByName(QStringLiteral("IDPA"))->SetAsInteger(item.IDPA);
  wordLink_->FieldByName(QStringLiteral("CPCXPA"))->SetAsInteger(item.CPCXPA ? item.CPCXPA : item.CPCX);
  wordLink_->FieldByName(QStringLiteral("CXPA"))->SetAsInteger(item.CXPA ? item.CXPA : item.CX);
  wordLink_->FieldByName(QStringLiteral("CW"))->SetAsInteger(cw);
  return wordLink_->PostTable();
}

void TGenerateWords::readLinkedWords(const TBaseGenWordsSubject& item, int kind, TWordList& words) {
  if (!words_ || !wordLink_) return;
  // Waiting links are sent first, so the read sees every link this object has made.
  sendLinks();
  if (!words_->Active() && !ST_Open(words_)) return;
  if (!wordLink_->Active() && !ST_Open(wordLink_)) return;
  useIndex(wordLink_, QString());
  useIndex(words_, QString());
  // The same key as both ends of the range selects every link of this kind and item on the primary
  // index.
  const QVariantList key{kind, item.CPCX, item.CX};
  if (wordLink_->SetRange(key, key)) {
    for (wordLink_->First(); !wordLink_->Eof(); wordLink_->Next()) {
      if (words_->FindKey({wordLink_->FieldByName(QStringLiteral("CW"))->AsInteger()})) {
        // A link whose CW has no WORDS row is skipped.
        words.Add(words_->FieldByName(QStringLiteral("STRING"))->AsString(), kind);
      }
    }
  }
  // The range is cancelled even when SetRange failed.
  wordLink_->CancelRange();
}

void TGenerateWords::addWordsAsNew(const TBaseGenWordsSubject& item, int kind, const TWordList& words) {
  if (words.IsEmpty() || !wordLink_) return;
  if (!wordLink_->Active() && !ST_Open(wordLink_)) return;
  for (const QString& word : words.Words()) {
    // Numbers here come from the in-memory wordCache_, which numbers words 1, 2, 3 in the order it
    // first sees them, not from WORDS.
    auto it = wordCache_.constFind(word);
    if (it == wordCache_.cend()) it = wordCache_.insert(word, int(wordCache_.size()) + 1);
    appendLink(item, kind, it.value());
  }
}

// The next word number: one above the highest number given out, which is the
// larger of the highest CW in WORDS and LASTCW. The number is reserved in LASTCW
// at once, in a write transaction (the caller's, or one of its own), so that no
// other writer can take it and LASTCW never goes down. Without a SITESET row
// the number is one above the highest CW alone. 0 when none can be read.
int TGenerateWords::nextWordNumber() {
  // In a batch, numbers above the reserved one are the batch's own.
  if (reserved_) return handedOut_ = std::max(handedOut_, LastWordNumber) + 1;
  // words2_ goes on its primary index, so Last reaches the row whose CW is read below.
  useIndex(words2_, QString());
  TSiteSetTransaction transaction;
  // A transaction is opened only when a SITESET table is set, and failing to open one gives 0.
  if (siteSet_ && !transaction.Begin(words2_)) return 0;
  words2_->Last();
  // For example, a highest CW of 41, LastWordNumber 45 and LASTCW 50 give 51, which is then
  // written to LASTCW.
  int number = (words2_->IsEmpty() ? 0 : words2_->FieldByName(QStringLiteral("CW"))->AsInteger()) + 1;
  number = std::max(number, LastWordNumber + 1);
  bool reserved = false;
  if (siteSet_ && (siteSet_->Active() || ST_Open(siteSet_))) {
    siteSet_->First();
    if (!siteSet_->IsEmpty()) {
      TField* last = siteSet_->FieldByName(QStringLiteral("LASTCW"));
      number = std::max(number, last->AsInteger() + 1);
      // The number is reserved only if the edit posts; otherwise it is still returned but not
      // recorded.
      if (siteSet_->Edit()) {
        last->SetAsInteger(number);
        reserved = siteSet_->PostTable();
      }
    }
  }
  // A reservation whose commit failed gives 0; without a reservation, the transaction is rolled
  // back and the number is still returned.
  if (!transaction.End(reserved) && reserved) return 0;
  // In a batch, a reserved number lets later calls hand out the numbers above it without touching
  // SITESET.
  if (batch_ && reserved) {
    reserved_ = true;
    handedOut_ = number;
  }
  return number;
}

void TGenerateWords::UpdateSiteSet() {
  // Waiting links are sent even when there is nothing to write to SITESET.
  sendLinks();
  if (LastWordNumber == 0 || !siteSet_) return;
  if (!ST_Open(siteSet_)) return;
  TSiteSetTransaction transaction;
  if (transaction.Begin(siteSet_)) {
    siteSet_->First();
    bool posted = false;
    if (!siteSet_->IsEmpty()) {
      TField* last = siteSet_->FieldByName(QStringLiteral("LASTCW"));
      // Numbers are reserved as they are given out; this only catches up a
      // LASTCW that is behind, and never lowers it.
      if (last->AsInteger() < LastWordNumber && siteSet_->Edit()) {
        last->SetAsInteger(LastWordNumber);
        posted = siteSet_->PostTable();
      }
    }
    // The transaction commits only when LASTCW was posted; otherwise it rolls back.
    transaction.End(posted);
  }
  // SITESET is closed after every run that got past opening it.
  siteSet_->Close();
}
