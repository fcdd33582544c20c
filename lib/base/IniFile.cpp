#include "IniFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringDecoder>
#include <algorithm>
#include <cerrno>
#include <cmath>

#include "Cp1250.h"
#include "FileSystem.h"
#include "PellExceptions.h"

namespace {

// Section and key names compare without case, as QString::compare does with
// Qt::CaseInsensitive: each UTF-16 unit folded (a low surrogate together with its
// high one). Two names fold to the same text exactly when they compare equal, so
// the folded name is the key of the lookup index.
QString foldName(const QString& name) {
  QString out(name.size(), Qt::Uninitialized);
  char16_t last = 0;
  for (qsizetype i = 0; i < name.size(); ++i) {
    const char16_t unit = name[i].unicode();
    char32_t code = unit;
    if (QChar::isLowSurrogate(code) && QChar::isHighSurrogate(last)) code = QChar::surrogateToUcs4(last, unit);
    last = unit;
    const char32_t folded = QChar::toCaseFolded(code);
    out[i] = QChar::requiresSurrogates(code) ? QChar(QChar::lowSurrogate(folded)) : QChar(char16_t(folded));
  }
  return out;
}

// A line break would start another line; a zero byte makes the reader refuse the
// whole file as binary data.
bool holdsLineBreakOrZero(const QString& s) {
  return s.contains(QLatin1Char('\r')) || s.contains(QLatin1Char('\n')) || s.contains(QChar(u'\0'));
}
// The text of an INI file. The system writes CP1250; a file written by hand in
// UTF-8 is still recognised: with the byte-order mark when the rest is valid UTF-8,
// without it when it is valid UTF-8 with a multi-byte character and all it then
// holds exists in CP1250 (Czech CP1250 text that happens to be valid UTF-8 reads as
// letters of other scripts, "ZŘŠ" as "Z؊"). Anything else is CP1250, a byte-order
// mark before it dropped; CP1250 keeps every byte, so lines read so are written
// back unchanged.
QString decodeIniText(const QByteArray& bytes) {
  static const QByteArray bom("\xEF\xBB\xBF");
  const bool marked = bytes.startsWith(bom);
  const QByteArray body = marked ? bytes.mid(bom.size()) : bytes;
  const bool ascii = std::all_of(body.begin(), body.end(), [](char c) { return uchar(c) < 0x80; });
  if (!ascii) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(body);
    if (!utf8.hasError() && (marked || Cp1250::fits(text))) return text;
  }
  return Cp1250::decode(body);
}

// The line (from 1) of the first byte that breaks UTF-8 in a file whose other
// bytes of 128 and above form UTF-8 sequences of letters that CP1250 holds; 0
// when there is no such byte or no such sequence. CP1250 text seldom forms a
// sequence, and then of another script ("Úž" reads as an Arabic letter).
qsizetype brokenUtf8Line(const QByteArray& body) {
  qsizetype sequences = 0, foreign = 0, broken = -1;
  for (qsizetype i = 0; i < body.size();) {
    const uchar c = uchar(body[i]);
    const int length = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    bool valid = length > 0 && i + length <= body.size();
    for (int k = 1; valid && k < length; ++k) valid = (uchar(body[i + k]) & 0xC0) == 0x80;
    QString one;
    if (valid && length > 1) {
      one = QString::fromUtf8(body.mid(i, length));
      valid = !one.isEmpty() && !one.contains(QChar::ReplacementCharacter);  // overlong forms and surrogates
    }
    if (!valid) {
      if (broken < 0) broken = i;
      ++i;
      continue;
    }
    if (length > 1) ++(Cp1250::fits(one) ? sequences : foreign);
    i += length;
  }
  if (broken < 0 || sequences == 0 || foreign > 0) return 0;
  return body.left(broken).count('\n') + 1;
}

// The first line of Text that CP1250 cannot hold, or an empty text.
QString lineOutsideCp1250(const QString& text) {
  for (const QString& line : text.split(QLatin1Char('\n')))
    if (!Cp1250::fits(line)) return line.trimmed();
  return QString();
}

}  // namespace

TIniFile::TIniFile(const QString& fileName, bool holdsSecrets)
    : fileName_(fileName), holdsSecrets_(holdsSecrets) {
  load();
}

TIniFile::~TIniFile() = default;

template <typename Change>
void TIniFile::change(Change&& apply) {
  if (updateDepth_ > 0) {
    apply();
    save();
    return;
  }
  TFileLock lock(TFileLock::TSharedFile{fileName_});
  load();
  refuseUnreadable();
  apply();
  save();
}

void TIniFile::refuseUnreadable() const {
  // What could not be read would be lost: the file is written only over what it held.
  if (!readError_.isEmpty()) throw EIniFileException(QStringLiteral("Do souboru nelze zapsat: %1").arg(readError_));
}

void TIniFile::load() {
  lines_.clear();
  dropIndex();
  readError_.clear();
  readWarning_.clear();
  QByteArray bytes;
  if (const FileSystem::TFileResult read = FileSystem::ReadWhole(fileName_, kMaxBytes, &bytes); read.Error() == ENOENT) {
    return;  // a missing file reads as empty
  } else if (!read) {
    readError_ = QStringLiteral("Soubor %1 nelze číst: %2").arg(fileName_, read.Reason());
    return;
  }
  if (bytes.contains('\0')) {
    readError_ = QStringLiteral("Soubor %1 je poškozený: obsahuje binární data, není to soubor nastavení.").arg(fileName_);
    return;
  }
  const QString text = decodeIniText(bytes);
  // A file written in UTF-8 with one byte gone wrong reads as CP1250 (as any file
  // that is no UTF-8): its letters change, so the user is told where to look.
  if (const qsizetype line = brokenUtf8Line(bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes); line > 0)
    readWarning_ = QStringLiteral("Soubor %1 je zapsán v kódování UTF-8, ale na řádku %2 obsahuje neplatný znak; čte se proto celý "
                                  "v kódování CP1250 a jeho písmena s diakritikou se mohou zobrazit chybně.")
                       .arg(fileName_)
                       .arg(line);
  const QStringList raw = text.split(QLatin1Char('\n'));
  for (qsizetype i = 0; i < raw.size(); ++i) {
    QString lineText = raw[i];
    if (lineText.endsWith(QLatin1Char('\r'))) lineText.chop(1);
    if (i == raw.size() - 1 && lineText.isEmpty()) break;  // after the last line end
    Line line;
    line.text = lineText;
    const QString t = lineText.trimmed();
    if (t.startsWith(QLatin1Char('[')) && t.contains(QLatin1Char(']'))) {
      line.header = true;
      line.section = t.mid(1, t.indexOf(QLatin1Char(']')) - 1).trimmed();
    } else if (!t.startsWith(QLatin1Char(';'))) {
      const qsizetype eq = lineText.indexOf(QLatin1Char('='));
      if (eq > 0) line.key = lineText.left(eq).trimmed();
    }
    lines_.push_back(line);
  }
  // A section twice is damage (an edit gone wrong, two files joined): which of them
  // holds the settings cannot be told, and a rewrite would drop the second.
  QSet<QString> sections;
  for (const Line& l : lines_) {
    if (!l.header) continue;
    const QString folded = foldName(l.section);
    if (sections.contains(folded)) {
      readError_ = QStringLiteral("Soubor %1 je poškozený: sekce [%2] je v něm dvakrát.").arg(fileName_, l.section);
      lines_.clear();
      return;
    }
    sections.insert(folded);
  }
  const bool anySection = !sections.isEmpty();
  const bool anyContent = std::any_of(lines_.begin(), lines_.end(), [](const Line& l) {
    const QString t = l.text.trimmed();
    return !t.isEmpty() && !t.startsWith(QLatin1Char(';'));
  });
  if (!anySection && anyContent) {
    lines_.clear();
    readError_ = QStringLiteral("Soubor %1 je poškozený: neobsahuje žádnou sekci [název].").arg(fileName_);
  }
}

void TIniFile::save() {
  if (updateDepth_ > 0) {
    dirty_ = true;
    return;
  }
  dirty_ = false;
  QString text;
  for (const Line& l : lines_) text += l.text + QStringLiteral("\r\n");
  // Nothing is replaced by "?": text that CP1250 cannot hold, or whose bytes would
  // read back as other text, is refused and the file stays as it was.
  const QString outside = Cp1250::fits(text) ? QString() : lineOutsideCp1250(text);
  if (!outside.isEmpty()) {
    throw EIniFileException(
        QStringLiteral("Do souboru %1 nelze zapsat: řádek „%2“ obsahuje znaky, které kódování CP1250 nemá.")
            .arg(fileName_, outside));
  }
  const QByteArray bytes = Cp1250::encode(text);
  if (decodeIniText(bytes) != text) {
    throw EIniFileException(
        QStringLiteral("Do souboru %1 nelze zapsat: text v kódování CP1250 by se při čtení zaměnil za UTF-8.")
            .arg(fileName_));
  }
  // Write a new file and rename it over the old one: a failed write leaves the old file.
  // A new file is its writer's alone whatever the umask (settings name servers, mailboxes
  // and the programs the planner runs); a rewritten one keeps the mode it was given.
  if (const FileSystem::TFileResult written = FileSystem::WriteNew(
          fileName_, bytes, {.Mode = holdsSecrets_ ? 0600 : -1, .NewMode = 0600, .KeepOwner = keepOwner_});
      !written) {
    throw EIniFileException(written.Reason());
  }
}

void TIniFile::BeginUpdate() {
  if (updateDepth_++ > 0) return;
  updateLock_ = std::make_unique<TFileLock>(TFileLock::TSharedFile{fileName_});
  load();
  if (!readError_.isEmpty()) {
    updateDepth_ = 0;
    updateLock_.reset();
    refuseUnreadable();
  }
}

void TIniFile::EndUpdate() {
  if (updateDepth_ == 0 || --updateDepth_ > 0) return;
  // The lock goes with every way out, also when the write raises.
  const std::unique_ptr<TFileLock> lock = std::move(updateLock_);
  if (dirty_) save();
}

void TIniFile::CancelUpdate() noexcept {
  if (updateDepth_ == 0 || --updateDepth_ > 0) return;
  dirty_ = false;
  try {
    load();  // the changes made in memory go
  } catch (...) {
    lines_.clear();
    dropIndex();
  }
  updateLock_.reset();
}

TIniUpdate::TIniUpdate(TIniFile& ini) : ini_(ini) { ini_.BeginUpdate(); }

TIniUpdate::~TIniUpdate() {
  if (open_) ini_.CancelUpdate();
}

void TIniUpdate::Commit() {
  if (!open_) return;
  open_ = false;  // EndUpdate ends the update also when its write raises
  ini_.EndUpdate();
}

void TIniFile::buildIndex() const {
  sectionIndex_.clear();
  keyIndex_.clear();
  QString section;
  bool firstBlock = false;  // reads see only the first block of a section name
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    if (line.header) {
      section = foldName(line.section);
      firstBlock = !sectionIndex_.contains(section);
      if (firstBlock) sectionIndex_.insert(section, int(i));
    } else if (firstBlock && !line.key.isEmpty()) {
      const auto key = std::make_pair(section, foldName(line.key));
      if (!keyIndex_.contains(key)) keyIndex_.insert(key, int(i));
    }
  }
  indexed_ = true;
}

void TIniFile::indexInserted(int at, const QString& section, const QString& key) {
  if (!indexed_) return;
  for (int& line : sectionIndex_) {
    if (line >= at) ++line;
  }
  for (int& line : keyIndex_) {
    if (line >= at) ++line;
  }
  const auto entry = std::make_pair(foldName(section.trimmed()), foldName(key.trimmed()));
  if (!keyIndex_.contains(entry)) keyIndex_.insert(entry, at);
}

int TIniFile::findSection(const QString& section) const {
  if (!indexed_) buildIndex();
  return sectionIndex_.value(foldName(section.trimmed()), -1);
}

int TIniFile::sectionEnd(int header) const {
  size_t i = size_t(header) + 1;
  while (i < lines_.size() && !lines_[i].header) ++i;
  return int(i);
}

int TIniFile::findKey(int header, const QString& key) const {
  if (!indexed_) buildIndex();
  return keyIndex_.value(std::make_pair(foldName(lines_[size_t(header)].section), foldName(key.trimmed())), -1);
}

QString TIniFile::cleanValue(const QString& raw) {
  QString v = raw.trimmed();
  if (v.size() >= 2 && (v.front() == v.back()) && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\''))) {
    v = v.mid(1, v.size() - 2);
  }
  return v;
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
  const int h = findSection(section);
  if (h < 0) return def;
  const int k = findKey(h, key);
  if (k < 0) return def;
  const QString& t = lines_[k].text;
  return cleanValue(t.mid(t.indexOf(QLatin1Char('=')) + 1));
}

int TIniFile::ReadInteger(const QString& section, const QString& key, int def) const {
  const QString v = ReadString(section, key, QString());
  int result = def;
  if (v.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) || v.startsWith(QLatin1Char('$'))) {
    bool ok = false;
    const int x = v.mid(v.startsWith(QLatin1Char('$')) ? 1 : 2).toInt(&ok, 16);
    return ok ? x : def;
  }
  if (!PellNumber::textToInt(v, &result)) return def;
  return result;
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool def) const {
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

double TIniFile::ReadFloat(const QString& section, const QString& key, double def) const {
  double v = def;
  return PellNumber::textToFloat(ReadString(section, key, QString()), &v) ? v : def;
}

TDateTime TIniFile::ReadDateTime(const QString& section, const QString& key, TDateTime def) const {
  TDateTime v = def;
  return PellDateTime::parseDateTime(ReadString(section, key, QString()), &v) ? v : def;
}

TDateTime TIniFile::ReadDate(const QString& section, const QString& key, TDateTime def) const {
  const TDateTime v = ReadDateTime(section, key, def);
  return v == def ? def : std::floor(v);
}

TDateTime TIniFile::ReadTime(const QString& section, const QString& key, TDateTime def) const {
  TDateTime v = def;
  return PellDateTime::parseTime(ReadString(section, key, QString()), &v) ? v : def;
}

QString TIniFile::WriteRefusal(const QString& section, const QString& key, const QString& value) {
  if (holdsLineBreakOrZero(section) || section.contains(QLatin1Char(']')))
    return QStringLiteral("Název sekce nesmí obsahovat konec řádku, nulový znak ani znak „]“.");
  const QString keyName = key.trimmed();
  if (keyName.isEmpty()) return QStringLiteral("Název klíče nesmí být prázdný.");
  if (holdsLineBreakOrZero(keyName) || keyName.contains(QLatin1Char('=')) || keyName.startsWith(QLatin1Char(';')) ||
      keyName.startsWith(QLatin1Char('[')))
    return QStringLiteral("Název klíče nesmí obsahovat konec řádku, nulový znak ani znak „=“ a nesmí začínat znakem „;“ nebo „[“.");
  if (holdsLineBreakOrZero(value)) return QStringLiteral("Hodnota nesmí obsahovat konec řádku ani nulový znak.");
  if (!Cp1250::fits(section) || !Cp1250::fits(keyName) || !Cp1250::fits(value))
    return QStringLiteral("Text obsahuje znaky, které kódování CP1250 nemá.");
  return QString();
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
  const QString refusal = WriteRefusal(section, key, value);
  if (!refusal.isEmpty()) {
    throw EIniFileException(QStringLiteral("Do souboru %1 nelze zapsat: %2").arg(fileName_, refusal));
  }
  change([&] {
    const QString keyName = key.trimmed();
    const QString text = keyName + QLatin1Char('=') + value;
    int h = findSection(section);
    if (h < 0) {
      Line header;
      header.header = true;
      header.section = section.trimmed();
      header.text = QLatin1Char('[') + header.section + QLatin1Char(']');
      lines_.push_back(header);
      h = int(lines_.size()) - 1;
      if (indexed_) sectionIndex_.insert(foldName(header.section), h);
    }
    const int k = findKey(h, keyName);
    if (k >= 0) {
      lines_[k].text = text;
    } else {
      // After the section's last non-empty line, so blank separators stay between sections.
      int at = sectionEnd(h);
      while (at > h + 1 && lines_[at - 1].text.trimmed().isEmpty()) --at;
      Line line;
      line.text = text;
      line.key = keyName;
      lines_.insert(lines_.begin() + at, line);
      indexInserted(at, section, keyName);
    }
  });
}

void TIniFile::WriteInteger(const QString& section, const QString& key, int value) {
  WriteString(section, key, QString::number(value));
}

void TIniFile::WriteBool(const QString& section, const QString& key, bool value) {
  WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TIniFile::WriteFloat(const QString& section, const QString& key, double value) {
  WriteString(section, key, PellNumber::floatToText(value));
}

void TIniFile::WriteDateTime(const QString& section, const QString& key, TDateTime value) {
  WriteString(section, key, PellDateTime::formatDateTime(value));
}

void TIniFile::WriteDate(const QString& section, const QString& key, TDateTime value) {
  WriteString(section, key, PellDateTime::formatShortDate(value));
}

void TIniFile::WriteTime(const QString& section, const QString& key, TDateTime value) {
  WriteString(section, key, PellDateTime::formatLongTime(value));
}

bool TIniFile::SectionExists(const QString& section) const { return findSection(section) >= 0; }

bool TIniFile::ValueExists(const QString& section, const QString& key) const {
  const int h = findSection(section);
  return h >= 0 && findKey(h, key) >= 0;
}

QStringList TIniFile::ReadSections() const {
  QStringList out;
  QSet<QString> seen;
  for (const Line& l : lines_) {
    if (l.header && !seen.contains(foldName(l.section))) {
      seen.insert(foldName(l.section));
      out << l.section;
    }
  }
  return out;
}

QStringList TIniFile::ReadSection(const QString& section) const {
  QStringList out;
  const int h = findSection(section);
  if (h < 0) return out;
  const int end = sectionEnd(h);
  for (int i = h + 1; i < end; ++i) {
    if (!lines_[i].key.isEmpty()) out << lines_[i].key;
  }
  return out;
}

QStringList TIniFile::ReadSectionValues(const QString& section) const {
  QStringList out;
  const int h = findSection(section);
  if (h < 0) return out;
  const int end = sectionEnd(h);
  for (int i = h + 1; i < end; ++i) {
    if (lines_[i].key.isEmpty()) continue;
    const QString& t = lines_[i].text;
    out << lines_[i].key + QLatin1Char('=') + cleanValue(t.mid(t.indexOf(QLatin1Char('=')) + 1));
  }
  return out;
}

void TIniFile::EraseSection(const QString& section) {
  change([&] {
    for (int h = findSection(section); h >= 0; h = findSection(section)) {
      lines_.erase(lines_.begin() + h, lines_.begin() + sectionEnd(h));
      dropIndex();
    }
  });
}

void TIniFile::DeleteKey(const QString& section, const QString& key) {
  change([&] {
    const int h = findSection(section);
    const int k = h < 0 ? -1 : findKey(h, key);
    if (k >= 0) {
      lines_.erase(lines_.begin() + k);
      dropIndex();
    }
  });
}
