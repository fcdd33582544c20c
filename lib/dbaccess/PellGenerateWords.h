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
// LASTCW never goes down and two writers on one profile (the monitor and a tool,
// or the CRM client, which numbers from LASTCW) never hand out one number twice.
//
// The caller opens and owns the tables; the builder owns its items. One builder
// per run, on one thread.
#pragma once

#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// A sorted list of words without duplicates, each with the kind it was found
// for. Words are compared without regard to case.
class TWordList {
 public:
  // Adds Word unless it is there already; returns whether it was added.
  bool Add(const QString& word, int kind);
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
