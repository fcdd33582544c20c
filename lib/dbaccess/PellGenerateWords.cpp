#include "PellGenerateWords.h"

#include <algorithm>
#include <array>
#include <vector>

#include "Cp1250.h"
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
  explicit TSplitSet(const QString& separators)
      : chars_(separators + QStringLiteral(" \t") + QChar(0x00A0) + QStringLiteral("\r\n")) {
    index_.fill(-1);
    for (qsizetype i = chars_.size() - 1; i >= 0; --i) {
      if (chars_[i].unicode() < index_.size()) index_[chars_[i].unicode()] = int(i);
    }
  }
  // Position of C in the set, -1 when it is no separator.
  int indexOf(QChar c) const {
    if (c.unicode() < index_.size()) return index_[c.unicode()];
    return int(chars_.indexOf(c));
  }
  int size() const { return int(chars_.size()); }

 private:
  QString chars_;
  std::array<int, 256> index_;
};

}  // namespace

// --- TWordList -------------------------------------------------------------------

bool TWordList::Add(const QString& word, int kind) {
  const QString key = Cp1250::upper(word);
  if (items_.contains(key)) return false;
  items_.insert(key, qMakePair(word, kind));
  return true;
}

bool TWordList::Contains(const QString& word) const { return items_.contains(Cp1250::upper(word)); }

bool TWordList::Remove(const QString& word) { return items_.remove(Cp1250::upper(word)) > 0; }

QStringList TWordList::Words() const {
  QStringList out;
  out.reserve(items_.size());
  for (auto it = items_.cbegin(); it != items_.cend(); ++it) out << it.value().first;
  return out;
}

int TWordList::KindOf(const QString& word) const {
  const auto it = items_.constFind(Cp1250::upper(word));
  return it == items_.cend() ? -1 : it.value().second;
}

bool TWordList::SameWords(const TWordList& other) const {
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
  QString w = UpperCase ? Cp1250::upper(word) : word;
  if (RemoveDiacritics) w = PellSysUtils::CzechConvert(w);
  if (MaxLength > 0 && w.size() > MaxLength) w.truncate(MaxLength);
  if (w.size() >= MinLength) list.Add(w, kind);
}

void TBaseGenerateWords::SplitWords(const QString& text, TWordList& list, int kind) {
  if (text.size() < MinLength) return;
  const TSplitSet set(Separators);

  // Long texts are taken apart at the first separator of the set that occurs in
  // them. The positions of every separator, kept per separator, let each part
  // find its split point without scanning, so a memo of many thousand words
  // stays linear-logarithmic. The parts wait on a work list, not on the stack.
  std::vector<std::vector<qsizetype>> positions;
  if (text.size() > kScanLength) {
    positions.resize(size_t(set.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
      const int k = set.indexOf(text[i]);
      if (k >= 0) positions[size_t(k)].push_back(i);
    }
  }

  std::vector<std::pair<qsizetype, qsizetype>> work{{0, text.size()}};
  while (!work.empty()) {
    const auto [begin, end] = work.back();
    work.pop_back();
    const qsizetype length = end - begin;
    if (length < MinLength) continue;

    if (length <= kScanLength) {
      qsizetype wordStart = -1;
      for (qsizetype i = begin; i < end; ++i) {
        const qsizetype position = i - begin + 1;
        if (OnProgress && position % 10 == 0) OnProgress(kProgressText, int(length), int(position));
        if (set.indexOf(text[i]) >= 0) {
          if (wordStart >= 0) AddWord(text.mid(wordStart, i - wordStart), list, kind);
          wordStart = -1;
        } else if (wordStart < 0) {
          wordStart = i;
        }
      }
      if (wordStart >= 0) AddWord(text.mid(wordStart, end - wordStart), list, kind);
      continue;
    }

    qsizetype at = -1;
    int k = 0;
    for (; k < set.size(); ++k) {
      const auto& p = positions[size_t(k)];
      const auto it = std::lower_bound(p.begin(), p.end(), begin);
      if (it != p.end() && *it < end) {
        at = *it;
        break;
      }
    }
    if (at < 0) {
      AddWord(text.mid(begin, length), list, kind);
      continue;
    }
    if (OnProgress) OnProgress(kProgressText, int(kScanLength), k + 1);
    qsizetype leftBegin = begin, leftEnd = at, rightBegin = at + 1, rightEnd = end;
    trimRange(text, leftBegin, leftEnd);
    trimRange(text, rightBegin, rightEnd);
    work.emplace_back(rightBegin, rightEnd);
    work.emplace_back(leftBegin, leftEnd);
  }
}
