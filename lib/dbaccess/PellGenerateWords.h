// The full-text word index of a profile: WORDS holds every word once with its
// number, WORDLINK links each word number to the items whose texts hold it.
//
// TBaseGenerateWords splits texts into words. TGenerateWords keeps the index up to
// date for changed rows: for one row it finds the words that disappeared and the
// words that appeared and touches only those; an unchanged text costs no database
// access at all. Its six item objects (firm, person, tree link, connection,
// document, e-mail) read the indexed columns of a row.
//
// Word numbers: a new word takes the number after the highest one given out,
// which is the larger of the highest CW in WORDS and LASTCW of SITESET. The
// number is reserved in SITESET.LASTCW in the same write that takes it, so
// LASTCW never goes down and two writers on one profile (the monitor and a tool)
// never hand out one number twice; a number in LASTCW whose word has gone is
// not given out again either.
//
// The caller opens and owns the tables; the builder owns its items. One builder
// per run, on one thread.
#pragma once

#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QHash>
#include <QSet>
#include <array>
#include <functional>
#include <memory>
#include <vector>

class TDataSet;
struct TDeferredWrite;
class TParam;
class TPellQuery;
class TPellTable;
class TGenerateWords;

// A sorted list of words without duplicates, each with the kind it was found
// for. Words are compared without regard to case.
class TWordList {
 public:
  // Adds Word unless it is there already; returns whether it was added.
  bool Add(const QString& word, int kind);
  // Only tests call it: with KindOf, the tests read the split words.
  bool Contains(const QString& word) const;
  bool Remove(const QString& word);
  int Count() const { return int(items_.size()); }
  bool IsEmpty() const { return items_.isEmpty(); }
  void Clear() { items_.clear(); }
  QStringList Words() const;  // in sorted order
  int KindOf(const QString& word) const;  // -1 when missing
  bool SameWords(const TWordList& other) const;

 private:
  QMap<QString, QPair<QString, int>> items_;  // upper-cased word -> (word, kind)
};

class TBaseGenerateWords {
 public:
  TBaseGenerateWords();
  virtual ~TBaseGenerateWords();
  TBaseGenerateWords(const TBaseGenerateWords&) = delete;
  TBaseGenerateWords& operator=(const TBaseGenerateWords&) = delete;

  // Adds the words of Text to List, each with Kind. A word is a run of
  // characters outside Separators, blank, tab, non-breaking blank, CR and LF;
  // it is upper-cased (UpperCase), stripped of diacritics (RemoveDiacritics),
  // cut to MaxLength (when above 0) and kept when it has at least MinLength
  // characters. Texts longer than 32 characters are taken apart at the first
  // separator found in the order of the set, and the trimmed parts split again.
  void SplitWords(const QString& text, TWordList& list, int kind);

  QString Separators;
  int MinLength = 2;
  int MaxLength = 25;
  bool UpperCase = true;
  bool RemoveDiacritics = false;
  // Text, Total, Position.
  std::function<void(const QString&, int, int)> OnProgress;

 private:
  void AddWord(const QString& word, TWordList& list, int kind);
};

// One item kind of the index: reads the key and the indexed columns of a row
// and applies the changed columns through the builder.
//
// Per changed row the caller calls SetOldValues with the stored row (or a fresh
// row for an insert), writes the incoming values, calls SetNewValues and
// Generate, and posts the row.
class TBaseGenWordsSubject {
 public:
  // One indexed column: its new and old text and the ID it writes into WORDLINK
  // (the item's Kind when ID is 0).
  struct TColumn {
    TColumn(const QString& name, int id, bool plainText = false) : Name(name), ID(id), PlainText(plainText) {}
    QString Name;
    int ID = 0;
    bool PlainText = false;  // notes and memos: RTF to plain text first
    QString NewText;
    QString OldText;
  };

  explicit TBaseGenWordsSubject(TGenerateWords& builder);
  virtual ~TBaseGenWordsSubject();
  TBaseGenWordsSubject(const TBaseGenWordsSubject&) = delete;
  TBaseGenWordsSubject& operator=(const TBaseGenWordsSubject&) = delete;

  // Zeroes the numbers and empties the texts.
  virtual void Clear();
  // The key, the parent and the new texts of the row.
  virtual void SetNewValues(TDataSet* dataSet);
  // The old texts of the row (the stored state).
  virtual void SetOldValues(TDataSet* dataSet);
  // Applies every column whose text changed.
  virtual void Generate();
  // Applies one column for the current key, by the builder's Mode.
  void UpdateText(const QString& oldText, const QString& newText, int kind);

  int Kind = 0;
  int CPCX = 0;
  int CX = 0;
  int IDPA = 0;
  int CPCXPA = 0;  // 0: the parent is the item itself
  int CXPA = 0;
  std::vector<TColumn> Columns;

  // A note or memo as the index reads it: RTF turned into plain text (empty when
  // it cannot be read), line breaks as blanks, trimmed.
  static QString PlainText(const QString& text);

 protected:
  // Sets the key numbers (and for some kinds Kind and the parent) from the row.
  virtual void ReadKey(TDataSet* dataSet) = 0;
  // The text of a column of the row as the index reads it.
  virtual QString ColumnText(TDataSet* dataSet, const TColumn& column);
  static QString FieldText(TDataSet* dataSet, const QString& name);
  static int FieldInteger(TDataSet* dataSet, const QString& name);

 private:
  TGenerateWords& builder_;  // owns the item
};

// FIRM: key CPCF, CF; the firm is its own parent (kind 1).
class TGenWordsFirm : public TBaseGenWordsSubject {
 public:
  explicit TGenWordsFirm(TGenerateWords& builder);

 protected:
  void ReadKey(TDataSet* dataSet) override;
};

// PERSON: key CPCO, CO; the person is its own parent (kind 2).
class TGenWordsPerson : public TBaseGenWordsSubject {
 public:
  explicit TGenWordsPerson(TGenerateWords& builder);

 protected:
  void ReadKey(TDataSet* dataSet) override;
};

// Rows that belong to a firm, person, diary entry or note: key Key1, Key2,
// parent CPCX, CX of the row with the subject kind of its ID; the row's ID is
// the Kind written into WORDLINK.
class TGenWordsOwnedItem : public TBaseGenWordsSubject {
 public:
  TGenWordsOwnedItem(TGenerateWords& builder, const QString& siteColumn, const QString& recordColumn,
                     const QString& textColumn);

 protected:
  void ReadKey(TDataSet* dataSet) override;

 private:
  QString siteColumn_;
  QString recordColumn_;
};

// TREELINK: key CPCZ, CZ; text POZN.
class TGenWordsTreeLink : public TGenWordsOwnedItem {
 public:
  explicit TGenWordsTreeLink(TGenerateWords& builder);
};

// CONNECT: key CPCS, CS; text POZN.
class TGenWordsConnect : public TGenWordsOwnedItem {
 public:
  explicit TGenWordsConnect(TGenerateWords& builder);
};

// DOCUMENT: key CPCT, CT; text MEMO.
class TGenWordsDocument : public TGenWordsOwnedItem {
 public:
  explicit TGenWordsDocument(TGenerateWords& builder);
};

// EMAIL: key CPCEM, CEM, its own parent (kind 5); one text of body and subject
// under ID 190.
class TGenWordsEmail : public TBaseGenWordsSubject {
 public:
  explicit TGenWordsEmail(TGenerateWords& builder);

  // The indexed text of an e-mail: the body by its type (1 HTML through
  // HTMLToText, 3 RTF through the RTF reader, any other as it is), the subject
  // as a last line, every CR LF a blank.
  static QString EmailText(const QString& body, int bodyType, const QString& subject);

 protected:
  void ReadKey(TDataSet* dataSet) override;
  QString ColumnText(TDataSet* dataSet, const TColumn& column) override;
};

class TGenerateWords : public TBaseGenerateWords {
 public:
  TGenerateWords();
  ~TGenerateWords() override;

  // Writes the highest word number given out into LASTCW of the first SITESET
  // row, unless LASTCW is higher already; nothing when no number was given out.
  void UpdateSiteSet();

  // A run of changes inside one write transaction of the caller (an import).
  // Within it each word's number is read from WORDS once and kept, and after
  // one reservation in LASTCW further new numbers are handed out in memory: no
  // other writer can take one meanwhile, since the reservation holds the row
  // (the profile) until the commit. A word that loses links to more than one
  // item has its links counted once and the count kept up to date in memory
  // (see linksRemain). The caller calls UpdateSiteSet before its commit and
  // EndBatch after the commit or the rollback.
  void BeginBatch();
  void EndBatch();
  // The words the next rows are likely to bring: the numbers of those not
  // known yet are read ahead together (on a database server, one round trip
  // in place of one per word; TPellBaseTable::PrefetchKeys) when the first
  // word number is wanted, so that rows whose words stay read none.
  void PrefetchWords(const QStringList& words);
  // The same for the words of rows after the ones now at work, in two steps
  // (TPellBaseTable::PrefetchKeysAhead): on a database server that batches
  // writes the read goes out now, ahead of the writes that follow, and
  // TakeWordsAhead makes its rows the words read ahead (dropping words of
  // PrefetchWords never wanted). True when the read went out, and when it was
  // taken. Both reads share one statement: words of PrefetchWords wanted
  // while words are out ahead are read first (ReadWordsNow).
  bool PrefetchWordsAhead(const QStringList& words);
  bool TakeWordsAhead();
  void ReadWordsNow();
  // How many times a word number was wanted that the batch did not know
  // since the last call: whether reading the next rows' words ahead pays.
  int TakeWordsSought();
  // The most word numbers (and link counts) a batch keeps: when it holds that
  // many it forgets them (they stay in WORDS and are read again), so that a
  // long import's memory does not grow with the words it meets.
  int BatchWords = 16384;

  // How a column's old words are found (the tools use OldText).
  enum class TMode {
    OldText,      // split from the old text
    LinkedWords,  // read from WORDLINK
    NewWordsOnly  // none: new words only, numbered from the builder's cache
  };
  TMode Mode = TMode::OldText;
  // The tables the builder writes, opened and owned by the caller; until they
  // are given, the builder writes nothing. Words2 is a second cursor on WORDS,
  // for the highest number.
  void SetTables(TPellTable& siteSet, TPellTable& words, TPellTable& words2, TPellTable& wordLink);
  // The highest word number this builder gave out.
  int LastWordNumber = 0;

  TGenWordsFirm* Firm() const { return firm_.get(); }
  TGenWordsPerson* Person() const { return person_.get(); }
  TGenWordsTreeLink* TreeLink() const { return treeLink_.get(); }
  TGenWordsConnect* Connect() const { return connect_.get(); }
  TGenWordsDocument* Document() const { return document_.get(); }
  TGenWordsEmail* Email() const { return email_.get(); }

 private:
  friend class TBaseGenWordsSubject;
  void updateText(const TBaseGenWordsSubject& item, const QString& oldText, const QString& newText, int kind);
  void applyDifference(const TBaseGenWordsSubject& item, int kind);
  void deleteWords(const TBaseGenWordsSubject& item, int kind, const TWordList& words);
  void insertWords(const TBaseGenWordsSubject& item, int kind, const TWordList& words);
  void readLinkedWords(const TBaseGenWordsSubject& item, int kind, TWordList& words);
  void addWordsAsNew(const TBaseGenWordsSubject& item, int kind, const TWordList& words);
  bool appendLink(const TBaseGenWordsSubject& item, int kind, int cw);
  // Links the word to the item unless the link is there, in one statement.
  // In a batch on a database server the links wait (up to kWaitingLinks) and
  // go out together (sendLinks) before WORDLINK is read and at UpdateSiteSet,
  // which the batch's owner calls before its commit: kBulkLinks or more in
  // bulk and one set-based insert (TDBConnection::InsertInBulk), fewer
  // kLinkRows at a time in one statement.
  bool linkWord(const TBaseGenWordsSubject& item, int kind, int cw);
  bool sendLinks();
  bool sendLinksInBulk(bool& sent);
  static constexpr int kLinkRows = 100;
  static constexpr int kBulkLinks = 1000;
  static constexpr int kWaitingLinks = 65536;
  // A waiting link's key (kind, item, word) folded into a number: a link of
  // that key may wait (a false match only sends the links early).
  static quint64 linkKey(int kind, int cpcx, int cx, int cw);
  // Deletes the link of the word to the item, in one statement by its key;
  // its outcome (Rows: whether the link was there) is known once Done. Null
  // when the delete failed (reported).
  std::shared_ptr<const TDeferredWrite> unlinkWord(const TBaseGenWordsSubject& item, int kind, int cw);
  // Whether the word CW has links left after this row's were deleted. The
  // first time in a batch WORDLINK is searched for one; a word that loses a
  // second link in the batch has its links counted, and the count follows
  // the links the batch deletes and inserts from then on. The search on a
  // database server walks every link the transaction has deleted (they leave
  // its index at the commit), so a word that many items lose would cost the
  // square of their number. Outside a batch: the search.
  bool linksRemain(int cw);
  int countLinks(int cw);  // -1 when they cannot be counted
  // After a link insert of Count rows (a failed one when not OK): the counted
  // words among them gain the links it made, now or when its batch has been
  // sent (settleLinks). When only some rows went in (the others were there
  // already) the counts of their words are dropped and counted again. A count
  // thus never exceeds the links there are, so a word it keeps has links.
  void trackLinks(const TPellQuery& query, const std::array<int, 7>* rows, int count, bool ok);
  void trackLinks(std::shared_ptr<const TDeferredWrite> outcome, int inserted, const std::array<int, 7>* rows,
                  int count, bool ok);
  void applyLinks(const std::vector<std::pair<int, quint64>>& counted, int rows, int inserted);
  void settleLinks();
  void forgetCounts();
  // An existing link is kept. The conflict is the key's alone: a server then
  // checks only that index before the insert, not every unique one.
  static constexpr QLatin1StringView kLinkKept{"ON CONFLICT (\"ID\", \"CPCX\", \"CX\", \"CW\") DO NOTHING"};
  // The number of a word in WORDS (kept during a batch); 0 when it is not there.
  int wordNumber(const QString& word);
  void rememberNumber(const QString& word, int cw);
  void forgetNumber(int cw);
  int nextWordNumber();

  TPellTable* siteSet_ = nullptr;
  TPellTable* words_ = nullptr;
  TPellTable* words2_ = nullptr;
  TPellTable* wordLink_ = nullptr;
  TWordList oldWords_;
  TWordList newWords_;
  QHash<QString, int> wordCache_;  // NewWordsOnly
  // The batch: numbers of words read or given out, by word and by number.
  bool batch_ = false;
  bool reserved_ = false;  // a number of the batch is reserved in LASTCW
  int handedOut_ = 0;      // the highest number handed out in the batch
  QHash<QString, int> numbers_;
  QMultiHash<int, QString> wordsOfNumber_;
  // Link counts of the batch: words that lost a link once, and the counted
  // ones with their links now (and the serial of the count).
  struct TLinkCount {
    int Links = 0;
    quint64 Serial = 0;
  };
  QSet<int> droppedOnce_;
  QHash<int, TLinkCount> linkCounts_;
  quint64 countSerial_ = 0;
  // Link inserts sent in the connection's write batch whose rows touch counted
  // words: the outcome, the rows sent, and the counted words (by row).
  struct TSentLinks {
    std::shared_ptr<const TDeferredWrite> Outcome;
    int Rows = 0;
    std::vector<std::pair<int, quint64>> Counted;
  };
  std::vector<TSentLinks> unsettled_;
  // Link deletes sent in the batch that a counted word's count took as made
  // before their outcome was known (deleteWords).
  struct TSentUnlink {
    std::shared_ptr<const TDeferredWrite> Outcome;
    int Word = 0;
    quint64 Serial = 0;
  };
  std::vector<TSentUnlink> unsettledUnlinks_;
  std::unique_ptr<TPellQuery> count_;
  QStringList wordsWanted_;  // PrefetchWords: read at the first word number wanted
  int wordsSought_ = 0;      // TakeWordsSought
  // The keys of those of Words whose numbers the batch does not know.
  std::vector<QVariantList> unknownWordKeys(const QStringList& words) const;
  // The link insert, prepared once, with its parameters in column order.
  std::unique_ptr<TPellQuery> link_;
  std::array<TParam*, 7> linkParams_{};
  std::unique_ptr<TPellQuery> links_;  // kLinkRows links at a time
  std::unique_ptr<TPellQuery> unlink_;  // the link delete, by its key
  std::array<TParam*, 4> unlinkParams_{};
  std::vector<TParam*> linksParams_;
  std::vector<std::array<int, 7>> waitingLinks_;
  QSet<quint64> waitingKeys_;  // linkKey of each waiting link
  // Reports a failed bulk insert of links (a TWriteFailure).
  std::shared_ptr<std::function<void(int code, const QString& message)>> bulkFailed_;
  std::unique_ptr<TGenWordsFirm> firm_;
  std::unique_ptr<TGenWordsPerson> person_;
  std::unique_ptr<TGenWordsTreeLink> treeLink_;
  std::unique_ptr<TGenWordsConnect> connect_;
  std::unique_ptr<TGenWordsDocument> document_;
  std::unique_ptr<TGenWordsEmail> email_;
};
