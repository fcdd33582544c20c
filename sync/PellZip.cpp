#include "PellZip.h"

#include <zip.h>
#include <zlib.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "Cp1250.h"
#include "ErrorTexts.h"
#include "FileSystem.h"
#include "PellSysUtils.h"

namespace {

// Windows file-mask matching: "*" any run, "?" one character, without regard to
// case; "*.*" also matches names without a dot.
bool MatchesMask(const QString& name, const QString& mask) {
  if (mask.isEmpty() || mask == QLatin1String("*") || mask == QLatin1String("*.*")) return true;
  const QString n = name.toCaseFolded();
  const QString m = mask.toCaseFolded();
  qsizetype ni = 0, mi = 0, starM = -1, starN = 0;
  while (ni < n.size()) {
    if (mi < m.size() && (m[mi] == QLatin1Char('?') || m[mi] == n[ni])) {
      ++ni;
      ++mi;
    } else if (mi < m.size() && m[mi] == QLatin1Char('*')) {
      starM = mi++;
      starN = ni;
    } else if (starM >= 0) {
      mi = starM + 1;
      ni = ++starN;
    } else {
      return false;
    }
  }
  while (mi < m.size() && m[mi] == QLatin1Char('*')) ++mi;
  return mi == m.size();
}

// The last component of an entry name; empty for folders, "." and "..".
QString BareName(const QString& entryName) {
  const qsizetype at = std::max(entryName.lastIndexOf(QLatin1Char('/')), entryName.lastIndexOf(QLatin1Char('\\')));
  const QString bare = entryName.mid(at + 1);
  if (bare == QLatin1String(".") || bare == QLatin1String("..")) return {};
  return bare;
}

QString WithoutExtension(const QString& name) {
  const QString bare = BareName(name);
  const qsizetype dot = bare.lastIndexOf(QLatin1Char('.'));
  return dot < 0 ? bare : bare.left(dot);
}

// Links and folders are never extracted: a link could point anywhere.
bool IsLinkOrFolder(zip_t* archive, zip_uint64_t index, const char* rawName) {
  const size_t len = strlen(rawName);
  if (len > 0 && (rawName[len - 1] == '/' || rawName[len - 1] == '\\')) return true;
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) return false;
  if (opsys == ZIP_OPSYS_UNIX || opsys == ZIP_OPSYS_OS_X) {
    // The Unix mode in the high half, with the file type of the ZIP format's Unix hosts.
    constexpr zip_uint32_t kTypeMask = 0170000, kLink = 0120000, kFolder = 0040000;
    const zip_uint32_t type = (attributes >> 16) & kTypeMask;
    if (type == kLink || type == kFolder) return true;
  }
  return (attributes & 0x10) != 0;  // DOS folder attribute
}

int CancelCallback(zip_t*, void* state) { return static_cast<const bool*>(state)[0] ? 1 : 0; }

struct ArchiveCloser {
  void operator()(zip_t* archive) const {
    if (archive) zip_discard(archive);
  }
};
using ArchivePtr = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
  void operator()(zip_file_t* file) const {
    if (file) zip_fclose(file);
  }
};

// Reads one entry with traditional encryption from its raw bytes: decrypted here,
// inflated by zlib and checked against the CRC and size the entry declares, as
// libzip would. libzip's own decryption updates its keys through a zlib call per
// byte, which made reading a backup slower than unzip; the same key schedule
// with the CRC table inline costs a few instructions a byte.
class TTraditionalReader {
 public:
  // Whether an entry is read this way: traditional encryption, stored or deflated,
  // with its CRC and sizes known.
  static bool Handles(const zip_stat_t& st) {
    constexpr zip_uint64_t kNeeded = ZIP_STAT_ENCRYPTION_METHOD | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC | ZIP_STAT_SIZE |
                                     ZIP_STAT_COMP_SIZE;
    return (st.valid & kNeeded) == kNeeded && st.encryption_method == ZIP_EM_TRAD_PKWARE &&
           (st.comp_method == ZIP_CM_DEFLATE || st.comp_method == ZIP_CM_STORE) && st.comp_size >= kHeaderSize;
  }
  // Raw: the entry opened with ZIP_FL_ENCRYPTED (owned from here on). REQUIRES:
  // Handles(St), and libzip's check of the encryption header accepted Password
  // (a C string, as libzip takes it).
  TTraditionalReader(zip_file_t* raw, const zip_stat_t& st, const char* password)
      : raw_(raw), table_(get_crc_table()), deflated_(st.comp_method == ZIP_CM_DEFLATE), expectedCrc_(st.crc),
        expectedSize_(st.size), rawLeft_(st.comp_size) {
    for (const char* c = password; *c; ++c) update(quint8(*c));
    if (deflated_ && inflateInit2(&stream_, -MAX_WBITS) != Z_OK) error_ = ZIP_ER_MEMORY;
    inflating_ = deflated_ && error_ == ZIP_ER_OK;
  }
  ~TTraditionalReader() {
    if (inflating_) inflateEnd(&stream_);
  }
  TTraditionalReader(const TTraditionalReader&) = delete;
  TTraditionalReader& operator=(const TTraditionalReader&) = delete;

  // Up to Size bytes of the entry into Out; 0 at its end, -1 on a failure (Error()).
  zip_int64_t Read(char* out, zip_uint64_t size) {
    if (error_ != ZIP_ER_OK) return -1;
    if (finished_ || size == 0) return 0;
    zip_uint64_t produced = 0;
    while (produced == 0 && !finished_) {
      if (available_ == 0 && rawLeft_ > 0 && !fill()) return -1;
      if (!deflated_) {
        produced = std::min<zip_uint64_t>(size, available_);
        memcpy(out, next_, produced);
        next_ += produced;
        available_ -= produced;
        finished_ = available_ == 0 && rawLeft_ == 0;
        continue;
      }
      // Called also without input: inflate may still hold output.
      stream_.next_in = next_;
      stream_.avail_in = uInt(available_);
      stream_.next_out = reinterpret_cast<Bytef*>(out);
      stream_.avail_out = uInt(std::min<zip_uint64_t>(size, 1u << 30));
      const int rc = inflate(&stream_, Z_NO_FLUSH);
      produced = zip_uint64_t(reinterpret_cast<char*>(stream_.next_out) - out);
      next_ = stream_.next_in;
      available_ = stream_.avail_in;
      if (rc == Z_STREAM_END) {
        finished_ = true;
      } else if (rc == Z_BUF_ERROR && available_ == 0) {
        // All input used: more is read, unless the raw data ended inside the stream.
        if (rawLeft_ == 0) return fail(ZIP_ER_COMPRESSED_DATA);
      } else if (rc != Z_OK) {
        return fail(rc == Z_MEM_ERROR ? ZIP_ER_MEMORY : ZIP_ER_ZLIB);
      }
    }
    crc_ = crc32_z(crc_, reinterpret_cast<const Bytef*>(out), produced);
    total_ += produced;
    if (finished_) {
      // The CRC first: data read with a wrong password fails there.
      if (crc_ != expectedCrc_) return fail(ZIP_ER_CRC);
      if (total_ != expectedSize_) return fail(ZIP_ER_INCONS);
    }
    return zip_int64_t(produced);
  }
  int Error() const { return error_; }

 private:
  static constexpr zip_uint64_t kHeaderSize = 12;

  void update(quint8 c) {
    keys_[0] = table_[(keys_[0] ^ c) & 0xFF] ^ (keys_[0] >> 8);
    keys_[1] = (keys_[1] + (keys_[0] & 0xFF)) * 134775813u + 1;
    keys_[2] = table_[(keys_[2] ^ (keys_[1] >> 24)) & 0xFF] ^ (keys_[2] >> 8);
  }
  void decrypt(quint8* data, zip_uint64_t n) {
    for (zip_uint64_t i = 0; i < n; ++i) {
      const quint32 t = (keys_[2] & 0xFFFF) | 2;
      data[i] = quint8(data[i] ^ quint8((t * (t ^ 1)) >> 8));
      update(data[i]);
    }
  }
  // The next raw bytes, decrypted, in next_/available_ (the encryption header
  // skipped); REQUIRES: rawLeft_ > 0.
  bool fill() {
    do {
      const zip_int64_t n = zip_fread(raw_.get(), buffer_, std::min<zip_uint64_t>(sizeof buffer_, rawLeft_));
      if (n <= 0) {
        fail(n < 0 ? zip_error_code_zip(zip_file_get_error(raw_.get())) : ZIP_ER_EOF);
        return false;
      }
      rawLeft_ -= zip_uint64_t(n);
      decrypt(buffer_, zip_uint64_t(n));
      const zip_uint64_t skip = std::min<zip_uint64_t>(headerLeft_, zip_uint64_t(n));
      headerLeft_ -= skip;
      next_ = buffer_ + skip;
      available_ = zip_uint64_t(n) - skip;
    } while (available_ == 0 && rawLeft_ > 0);
    return true;
  }
  zip_int64_t fail(int code) {
    error_ = code;
    return -1;
  }

  std::unique_ptr<zip_file_t, EntryCloser> raw_;
  const z_crc_t* table_;
  const bool deflated_;
  const zip_uint32_t expectedCrc_;
  const zip_uint64_t expectedSize_;
  quint32 keys_[3] = {0x12345678u, 0x23456789u, 0x34567890u};
  z_stream stream_{};
  bool inflating_ = false;
  bool finished_ = false;
  int error_ = ZIP_ER_OK;
  zip_uint64_t rawLeft_;
  zip_uint64_t headerLeft_ = kHeaderSize;
  quint8 buffer_[65536];
  quint8* next_ = buffer_;
  zip_uint64_t available_ = 0;
  uLong crc_ = crc32(0, nullptr, 0);
  zip_uint64_t total_ = 0;
};

// One entry being read: by libzip, or by the reader above.
class TEntryStream {
 public:
  void Reset(zip_file_t* file = nullptr) {
    traditional_.reset();
    file_.reset(file);
  }
  void Reset(std::unique_ptr<TTraditionalReader> reader) {
    file_.reset();
    traditional_ = std::move(reader);
  }
  zip_int64_t Read(char* out, zip_uint64_t size) {
    return traditional_ ? traditional_->Read(out, size) : zip_fread(file_.get(), out, size);
  }
  int Error() const { return traditional_ ? traditional_->Error() : zip_error_code_zip(zip_file_get_error(file_.get())); }

 private:
  std::unique_ptr<zip_file_t, EntryCloser> file_;
  std::unique_ptr<TTraditionalReader> traditional_;
};

// The mode of every new archive: private to its owner (packages and backups carry
// CRM data). Never that of a file standing at the name: in a shared folder another
// user may have put it there, or a link to a file of his choosing.
constexpr unsigned kArchiveMode = 0600;

}  // namespace

// Feeds one file to libzip while the archive is written, reporting the share read
// as the entry's progress and stopping the write when the operation is aborted.
struct TPellZip::FileSource {
  TPellZip* owner = nullptr;
  QString path;
  QString name;
  qint64 size = 0;
  qint64 mtime = 0;
  QFile file;
  qint64 done = 0;
  int lastPercent = -1;
  zip_error_t error;

  static zip_int64_t Callback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* s = static_cast<FileSource*>(state);
    switch (cmd) {
      case ZIP_SOURCE_OPEN:
        s->file.setFileName(s->path);
        if (!s->file.open(QIODevice::ReadOnly)) {
          zip_error_set(&s->error, ZIP_ER_OPEN, ENOENT);
          return -1;
        }
        s->done = 0;
        s->lastPercent = -1;
        return 0;
      case ZIP_SOURCE_READ: {
        if (s->owner->Aborted) {
          zip_error_set(&s->error, ZIP_ER_CANCELLED, 0);
          return -1;
        }
        const qint64 n = s->file.read(static_cast<char*>(data), qint64(len));
        if (n < 0) {
          zip_error_set(&s->error, ZIP_ER_READ, EIO);
          return -1;
        }
        s->done += n;
        const int percent = s->size > 0 ? int(std::min<qint64>(100, s->done * 100 / s->size)) : 100;
        if (percent != s->lastPercent) {
          s->lastPercent = percent;
          if (!s->owner->itemProgress(s->name, percent)) {
            zip_error_set(&s->error, ZIP_ER_CANCELLED, 0);
            return -1;
          }
        }
        return n;
      }
      case ZIP_SOURCE_CLOSE:
        s->file.close();
        return 0;
      case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &s->error);
        if (!st) return -1;
        zip_stat_init(st);
        st->size = zip_uint64_t(s->size);
        st->mtime = time_t(s->mtime);
        st->valid |= ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof(*st);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&s->error, data, len);
      case ZIP_SOURCE_FREE:
        zip_error_fini(&s->error);
        delete s;
        return 0;
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
      default:
        zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
  }
};

zip_source_t* TPellZip::newFileSource(zip_t* archive, const QString& path, const QString& name, qint64 size) {
  auto* state = new FileSource;
  zip_error_init(&state->error);
  state->owner = this;
  state->path = path;
  state->name = name;
  state->size = size;
  state->mtime = QFileInfo(path).lastModified().toSecsSinceEpoch();
  zip_source_t* source = zip_source_function(archive, &FileSource::Callback, state);
  if (!source) {
    zip_error_fini(&state->error);
    delete state;
  }
  return source;
}

void TPellZip::SetPasswords(const QString& text) {
  QString t = text;
  t.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
  Passwords = t.split(QLatin1Char('\n'));
  if (!Passwords.isEmpty() && Passwords.last().isEmpty()) Passwords.removeLast();
}

QString TPellZip::GetPassword() const { return Passwords.isEmpty() ? QString() : Passwords.first(); }

void TPellZip::resetProgress() {
  lastEntryName_.clear();
  entryCounter_ = 0;
  Aborted = false;
}

bool TPellZip::itemProgress(const QString& entryName, int percent) {
  if (!silent_) {
    const QString name = WithoutExtension(entryName);
    if (OnProgress) OnProgress(name, 100, percent);
    if (name != lastEntryName_) {
      ++entryCounter_;
      if (OnFileProgress) OnFileProgress(name, int(FileMasks.size()), entryCounter_);
      lastEntryName_ = name;
    }
    if (OnGoOn && !OnGoOn()) Aborted = true;
  }
  return !Aborted;
}

void TPellZip::needPassword() {
  if (passwordIndex_ < Passwords.size()) currentPassword_ = Cp1250::encode(Passwords.at(passwordIndex_++));
}

void TPellZip::report(TFailure failure, const QString& detail) {
  QString text;
  switch (failure) {
    case TFailure::None:
    case TFailure::Aborted:
      return;
    case TFailure::WrongPassword: text = QStringLiteral("Chybné heslo"); break;
    case TFailure::Damaged:
      text = detail.isEmpty() ? QStringLiteral("Poškozený ZIP soubor %1.").arg(FileName)
                              : QStringLiteral("Poškozený ZIP soubor %1: %2.").arg(FileName, detail);
      break;
    case TFailure::Missing: text = QStringLiteral("Nenalezen soubor %1.").arg(FileName); break;
    case TFailure::CannotOpen: text = QStringLiteral("Soubor %1 nelze otevřít.").arg(FileName); break;
    case TFailure::CannotWrite:
      text = reason_.isEmpty() ? QStringLiteral("Nepodařilo se zapsat soubor %1.").arg(detail)
                               : QStringLiteral("Nepodařilo se zapsat soubor %1: %2.").arg(detail, reason_);
      break;
    case TFailure::TooLarge:
      text = QStringLiteral("Rozbalená data ZIP souboru %1 překračují povolenou velikost.").arg(FileName);
      break;
    case TFailure::CannotCreate:
      text = reason_.isEmpty() ? QStringLiteral("Nepodařilo se vytvořit ZIP soubor %1.").arg(FileName)
                               : QStringLiteral("Nepodařilo se vytvořit ZIP soubor %1: %2.").arg(FileName, reason_);
      break;
    case TFailure::NoBaseDirectory: text = QStringLiteral("Není zadán adresář pro rozbalení ZIP souboru."); break;
  }
  reason_.clear();
  LastError = text;
  if (OnError) OnError(text);
}

namespace {

// An operating system's error in the words every message of the system uses for it
// (EPERM is a refused access here, as EACCES).
QString SystemReason(int error) { return SystemErrorText(error == EPERM ? EACCES : error); }

// A libzip code in the user's words, with the system's reason when libzip has one.
QString ZipReason(int code, int systemError = 0) {
  QString text;
  switch (code) {
    case ZIP_ER_MULTIDISK: text = QStringLiteral("archiv rozdělený na více částí není podporován"); break;
    case ZIP_ER_RENAME: text = QStringLiteral("soubor nelze přejmenovat"); break;
    case ZIP_ER_CLOSE: text = QStringLiteral("soubor nelze zavřít"); break;
    case ZIP_ER_SEEK: text = QStringLiteral("chyba při posunu v souboru"); break;
    case ZIP_ER_READ: text = QStringLiteral("chyba čtení"); break;
    case ZIP_ER_WRITE: text = QStringLiteral("chyba zápisu"); break;
    case ZIP_ER_CRC: text = QStringLiteral("chybný kontrolní součet"); break;
    case ZIP_ER_NOENT: text = QStringLiteral("soubor neexistuje"); break;
    case ZIP_ER_EXISTS: text = QStringLiteral("archiv obsahuje více položek stejného jména"); break;
    case ZIP_ER_OPEN: text = QStringLiteral("soubor nelze otevřít"); break;
    case ZIP_ER_TMPOPEN: text = QStringLiteral("dočasný soubor nelze vytvořit"); break;
    case ZIP_ER_ZLIB:
    case ZIP_ER_COMPRESSED_DATA: text = QStringLiteral("chybná komprimovaná data"); break;
    case ZIP_ER_MEMORY: text = QStringLiteral("nedostatek paměti"); break;
    case ZIP_ER_COMPNOTSUPP: text = QStringLiteral("nepodporovaná metoda komprese"); break;
    case ZIP_ER_ENCRNOTSUPP: text = QStringLiteral("nepodporovaná metoda šifrování"); break;
    case ZIP_ER_NOZIP: text = QStringLiteral("není to ZIP archiv nebo je neúplný"); break;
    case ZIP_ER_INCONS:
    case ZIP_ER_EOF: text = QStringLiteral("archiv je neúplný nebo poškozený"); break;
    case ZIP_ER_RDONLY: text = QStringLiteral("archiv je jen pro čtení"); break;
    case ZIP_ER_NOPASSWD: text = QStringLiteral("chybí heslo"); break;
    case ZIP_ER_WRONGPASSWD: text = QStringLiteral("chybné heslo"); break;
    case ZIP_ER_CANCELLED: text = QStringLiteral("operace byla přerušena"); break;
    default: text = QStringLiteral("chyba knihovny ZIP č. %1").arg(code); break;
  }
  if (systemError != 0) text += QStringLiteral(": ") + SystemReason(systemError);
  return text;
}

QString ZipReason(zip_error_t* error) {
  return ZipReason(zip_error_code_zip(error), zip_error_system_type(error) == ZIP_ET_SYS ? zip_error_code_system(error) : 0);
}

// Why libzip could not open an archive.
QString openFailureReason(int code) { return ZipReason(code); }

}  // namespace

void TPellZip::reportOpenFailure(int openError) {
  if (openError == ZIP_ER_NOENT) {
    report(TFailure::Missing);
  } else if (openError == ZIP_ER_OPEN) {
    report(TFailure::CannotOpen);
  } else {
    report(TFailure::Damaged, openFailureReason(openError));
  }
}

// --- Reading ----------------------------------------------------------------------

namespace {

// Opens the archive for reading; a file of no bytes is no archive either.
zip_t* OpenForReading(const QString& fileName, int* failure) {
  const QFileInfo info(fileName);
  if (!info.exists()) {
    *failure = ZIP_ER_NOENT;
    return nullptr;
  }
  if (info.isFile() && info.size() == 0) {
    *failure = ZIP_ER_NOZIP;
    return nullptr;
  }
  int error = 0;
  zip_t* archive = zip_open(QFile::encodeName(fileName).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  *failure = archive ? ZIP_ER_OK : error;
  return archive;
}

}  // namespace

TPellZip::~TPellZip() { Close(); }

void TPellZip::Close() noexcept {
  if (archive_) zip_discard(archive_);
  archive_ = nullptr;
}

bool TPellZip::openArchive() {
  if (archive_) return true;
  currentPassword_.clear();
  int openError = 0;
  archive_ = OpenForReading(FileName, &openError);
  if (!archive_) reportOpenFailure(openError);
  return archive_ != nullptr;
}

TPellZip::TFailure TPellZip::openEntry(zip_t* archive, quint64 index, zip_file_t** file) {
  *file = nullptr;
  zip_stat_t st;
  if (zip_stat_index(archive, index, 0, &st) != 0) return TFailure::Damaged;
  const bool encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
  // Only traditional encryption is ours to read; an entry that names any other
  // method is refused before libzip sets up a decryption it cannot do.
  if (encrypted && st.encryption_method != ZIP_EM_TRAD_PKWARE) return TFailure::Damaged;
  if (!encrypted) {
    *file = zip_fopen_index(archive, index, 0);
    return *file ? TFailure::None : TFailure::Damaged;
  }
  // As many tries as there are passwords; each failed try asks for the next one.
  int tries = 0;
  for (;;) {
    *file = zip_fopen_index_encrypted(archive, index, 0,
                                      currentPassword_.isEmpty() ? nullptr : currentPassword_.constData());
    if (*file) return TFailure::None;
    const int code = zip_error_code_zip(zip_get_error(archive));
    zip_error_clear(archive);
    if (code != ZIP_ER_WRONGPASSWD && code != ZIP_ER_NOPASSWD) return TFailure::Damaged;
    if (tries >= Passwords.size()) return TFailure::WrongPassword;
    ++tries;
    needPassword();
  }
}

TPellZip::TFailure TPellZip::extractEntry(zip_t* archive, quint64 index, const QString& name) {
  zip_stat_t st;
  zip_stat_init(&st);
  const bool sizeKnown = zip_stat_index(archive, index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE);
  const qint64 size = sizeKnown ? qint64(st.size) : 0;
  // libzip checks the password; an entry with traditional encryption is then read
  // from its raw bytes by our own decryption.
  TEntryStream entry;
  const auto open = [&]() {
    zip_file_t* file = nullptr;
    const TFailure opened = openEntry(archive, index, &file);
    entry.Reset(file);
    if (opened == TFailure::None && !currentPassword_.isEmpty() && TTraditionalReader::Handles(st)) {
      if (zip_file_t* raw = zip_fopen_index(archive, index, ZIP_FL_ENCRYPTED))
        entry.Reset(std::make_unique<TTraditionalReader>(raw, st, currentPassword_.constData()));
    }
    return opened;
  };
  if (const TFailure opened = open(); opened != TFailure::None) return opened;

  // Written under a new name of our own (O_EXCL never follows a link), then
  // renamed over the target, so a link planted in the folder is replaced, not followed.
  FileSystem::TNewFile out(QDir(BaseDirectory).filePath(name));
  const auto cannotWrite = [&] {
    reason_ = SystemReason(out.Error());
    return TFailure::CannotWrite;
  };
  if (!out.IsOpen()) return cannotWrite();

  qint64 done = 0;
  int lastPercent = -1;
  char buffer[65536];
  // Traditional encryption checks one byte of the password, so a wrong password
  // passes about once in 256 and shows only as bad data. Then the next password of
  // the list is tried from the start of the entry before the data counts as damaged.
  const bool encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
  for (;;) {
    const zip_int64_t n = entry.Read(buffer, sizeof buffer);
    // An entry never holds more than it declares: more is damage (or a bomb),
    // refused at the first byte beyond.
    const bool overflow = n > 0 && sizeKnown && done + n > size;
    if (n < 0 || overflow) {
      const int code = overflow ? ZIP_ER_INCONS : entry.Error();
      const bool badData = overflow || code == ZIP_ER_CRC || code == ZIP_ER_ZLIB || code == ZIP_ER_COMPRESSED_DATA;
      if (!encrypted || !badData || passwordIndex_ >= Passwords.size() || !out.Rewind()) return TFailure::Damaged;
      entry.Reset();
      written_ -= done;
      done = 0;
      needPassword();
      if (open() != TFailure::None) return TFailure::Damaged;
      continue;
    }
    if (n > 0) {
      written_ += n;
      if (written_ > MaxExtractSize) return TFailure::TooLarge;
      if (!out.Write(buffer, n)) return cannotWrite();
      done += n;
    }
    const int percent = size > 0 ? int(std::min<qint64>(100, done * 100 / size)) : 100;
    if (percent != lastPercent) {
      lastPercent = percent;
      if (!itemProgress(name, percent)) return TFailure::Aborted;
    }
    if (n == 0) break;
  }
  // A work file: a crash loses the run anyway, so it does not wait for the disk.
  return out.Commit(false) ? TFailure::None : cannotWrite();
}

bool TPellZip::extractWith(const QStringList& masks) {
  written_ = 0;
  LastError.clear();
  reason_.clear();
  if (!QDir().mkpath(BaseDirectory)) {
    report(TFailure::CannotWrite, BaseDirectory);
    return false;
  }
  if (!openArchive()) return false;
  const auto done = qScopeGuard([this] {
    if (!KeepOpen) Close();
  });
  zip_t* const archive = archive_;

  // The entries that may be written, with the sizes they declare.
  struct Entry {
    zip_uint64_t index;
    QString name;
    qint64 size;
  };
  std::vector<Entry> entries;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
    if (!raw || IsLinkOrFolder(archive, zip_uint64_t(i), raw)) continue;
    const QString name = BareName(QString::fromUtf8(raw));
    if (name.isEmpty()) continue;
    zip_stat_t st;
    const qint64 size = zip_stat_index(archive, zip_uint64_t(i), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) ? qint64(st.size) : 0;
    entries.push_back({zip_uint64_t(i), name, size});
  }
  qint64 declared = 0;
  for (const QString& mask : masks) {
    for (const Entry& e : entries) {
      if (MatchesMask(e.name, mask)) declared += e.size;
    }
  }
  if (declared > MaxExtractSize) {
    report(TFailure::TooLarge);
    return false;
  }

  for (const QString& mask : masks) {
    for (const Entry& e : entries) {
      if (!MatchesMask(e.name, mask)) continue;
      const TFailure failure = extractEntry(archive, e.index, e.name);
      if (failure == TFailure::Aborted) break;
      if (failure != TFailure::None) {
        report(failure, failure == TFailure::Damaged ? QStringLiteral("chybná data položky %1").arg(e.name)
                                                     : QDir(BaseDirectory).filePath(e.name));
        return false;
      }
      if (Aborted) break;
    }
    if (Aborted) break;  // the masks after the one that was aborted are not tried
  }
  return true;
}

bool TPellZip::Extract(const QString& mask) {
  resetProgress();
  if (BaseDirectory.trimmed().isEmpty()) {
    report(TFailure::NoBaseDirectory);
    return false;
  }
  PellSysUtils::DeleteFiles(BaseDirectory);
  return extractWith(QStringList{mask});
}

bool TPellZip::ExtractMasks() {
  resetProgress();
  if (BaseDirectory.trimmed().isEmpty()) {
    report(TFailure::NoBaseDirectory);
    return false;
  }
  passwordIndex_ = 0;
  return extractWith(FileMasks);
}

bool TPellZip::GetFileList(QStringList& list, bool withExtension) {
  list.clear();
  NonFileEntries.clear();
  LastError.clear();
  if (FileName.isEmpty() || !QFileInfo::exists(FileName)) return false;
  if (!openArchive()) return false;
  const auto done = qScopeGuard([this] {
    if (!KeepOpen) Close();
  });
  zip_t* const archive = archive_;
  QStringList names;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_GUESS);
    if (!raw) {
      report(TFailure::Damaged);
      list = names;
      return false;
    }
    if (IsLinkOrFolder(archive, zip_uint64_t(i), raw)) {
      NonFileEntries << QString::fromUtf8(raw);
      continue;
    }
    const QString name = BareName(QString::fromUtf8(raw));
    if (name.isEmpty()) continue;
    names << (withExtension ? name : WithoutExtension(name));
  }
  list = names;
  return true;
}

// --- Writing ----------------------------------------------------------------------

void TPellZip::collectFiles(QStringList& files, QStringList& names) const {
  const QDir base(BaseDirectory.isEmpty() ? QStringLiteral(".") : BaseDirectory);
  const QString self = QFileInfo(FileName).absoluteFilePath();
  for (QString mask : FileMasks) {
    mask.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const qsizetype slash = mask.lastIndexOf(QLatin1Char('/'));
    const QString folderPart = slash < 0 ? QString() : mask.left(slash);
    const QString pattern = mask.mid(slash + 1);
    const QString folder = folderPart.isEmpty() ? base.path() : base.filePath(folderPart);

    QStringList found;
    if (Recurse) {
      QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
      while (it.hasNext()) {
        it.next();
        if (MatchesMask(it.fileName(), pattern)) found << it.filePath();
      }
      std::sort(found.begin(), found.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
      });
    } else {
      const QDir dir(folder);
      for (const QString& f : dir.entryList(QDir::Files | QDir::Hidden, QDir::Name | QDir::IgnoreCase)) {
        if (MatchesMask(f, pattern)) found << dir.filePath(f);
      }
    }
    for (const QString& path : found) {
      const QFileInfo info(path);
      if (info.absoluteFilePath() == self) continue;
      QString name = info.fileName();
      if (Recurse) {
        const QString relative = base.relativeFilePath(info.absoluteFilePath());
        if (!relative.startsWith(QLatin1String("../"))) name = relative;
      }
      if (names.contains(name)) continue;
      files << info.absoluteFilePath();
      names << name;
    }
  }
}

namespace {

zip_int32_t MethodFor(int method) {
  if (method < 0) return ZIP_CM_DEFAULT;
  return method == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
}

zip_uint32_t LevelFor(int option) {
  switch (option) {
    case 0: return 6;
    case 1: return 9;
    case 2: return 3;
    case 3: return 1;
    default: return 0;  // libzip's default
  }
}

}  // namespace

namespace {

// Compression and, with a password, the traditional encryption of entry Index.
bool SetEntryMethod(zip_t* archive, zip_int64_t index, zip_int32_t method, zip_uint32_t level, const QByteArray& password) {
  if (zip_set_file_compression(archive, zip_uint64_t(index), method, level) != 0) return false;
  return password.isEmpty() ||
         zip_file_set_encryption(archive, zip_uint64_t(index), ZIP_EM_TRAD_PKWARE, password.constData()) == 0;
}

}  // namespace

TPellZip::TFailure TPellZip::addFiles(zip_t* archive, const QStringList& files, const QStringList& names) {
  const QByteArray password = Cp1250::encode(GetPassword());
  for (qsizetype i = 0; i < files.size(); ++i) {
    const auto cannotCreate = [&] {
      reason_ = QStringLiteral("soubor %1: %2").arg(files.at(i), ZipReason(zip_get_error(archive)));
      return TFailure::CannotCreate;
    };
    zip_source_t* source = newFileSource(archive, files.at(i), names.at(i), QFileInfo(files.at(i)).size());
    if (!source) return cannotCreate();
    const zip_int64_t index = zip_file_add(archive, names.at(i).toUtf8().constData(), source, ZIP_FL_ENC_GUESS);
    if (index < 0) {
      zip_source_free(source);
      return cannotCreate();
    }
    if (!SetEntryMethod(archive, index, MethodFor(CompressionMethod), LevelFor(DeflationOption), password))
      return cannotCreate();
  }
  return TFailure::None;
}

// The smaller-of-two method: entries that deflate did not shrink are written again stored.
TPellZip::TFailure TPellZip::storeIncompressible(const QString& archiveName, const QStringList& files,
                                                 const QStringList& names) {
  int error = 0;
  ArchivePtr archive(zip_open(QFile::encodeName(archiveName).constData(), 0, &error));
  if (!archive) {
    reason_ = ZipReason(error, errno);
    return TFailure::CannotCreate;
  }
  const auto cannotCreate = [&] {
    reason_ = ZipReason(zip_get_error(archive.get()));
    return TFailure::CannotCreate;
  };
  const QByteArray password = Cp1250::encode(GetPassword());
  bool changed = false;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count && i < files.size(); ++i) {
    zip_stat_t st;
    if (zip_stat_index(archive.get(), zip_uint64_t(i), 0, &st) != 0) return cannotCreate();
    const zip_uint64_t header = st.encryption_method == ZIP_EM_NONE ? 0 : 12;
    if (st.comp_method != ZIP_CM_DEFLATE || st.comp_size < st.size + header) continue;
    zip_source_t* source = newFileSource(archive.get(), files.at(i), names.at(i), qint64(st.size));
    if (!source) return cannotCreate();
    if (zip_file_replace(archive.get(), zip_uint64_t(i), source, 0) != 0) {
      zip_source_free(source);
      return cannotCreate();
    }
    if (!SetEntryMethod(archive.get(), i, ZIP_CM_STORE, 0, password)) return cannotCreate();
    changed = true;
  }
  if (!changed) return TFailure::None;
  zip_register_cancel_callback_with_state(archive.get(), CancelCallback, nullptr, &Aborted);
  silent_ = true;
  const int closed = zip_close(archive.get());
  silent_ = false;
  if (closed != 0) return Aborted ? TFailure::Aborted : cannotCreate();
  archive.release();  // zip_close freed it
  return TFailure::None;
}

// Half-written archives "<name>.XXXXXX" (and libzip's own "<name>.XXXXXX.XXXXXX")
// beside Target whose writer is gone: a writer holds an flock on its file while
// it works, so a file whose lock can be taken is left over from a killed run.
void TPellZip::RemoveStaleTemporaries(const QString& archive) {
  const QFileInfo target(archive);
  const QRegularExpression pattern(QStringLiteral("^(%1\\.[A-Za-z0-9]{6})(\\.[A-Za-z0-9]{6})?$")
                                       .arg(QRegularExpression::escape(target.fileName())));
  const QDir folder = target.absoluteDir();
  for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
    const QRegularExpressionMatch m = pattern.match(name);
    if (!m.hasMatch()) continue;
    // Probed, never made: a missing outer file leaves nothing to protect.
    TFileLock::TOptions probe;
    probe.ReadOnly = true;
    if (TFileLock(folder.filePath(m.captured(1)), TFileLock::TMode::Try, probe).HeldElsewhere()) continue;  // its writer still works
    QFile::remove(folder.filePath(name));
  }
}

bool TPellZip::Compress() {
  resetProgress();
  reason_.clear();
  writtenArchive_.reset();
  if (!TempDirectory.isEmpty()) QDir().mkpath(TempDirectory);

  // The new archive is built under a temporary name beside FileName and renamed
  // over it only when complete: a failed or aborted run leaves the old one intact.
  auto build = [this]() -> TFailure {
    if (FileName.isEmpty()) return TFailure::CannotCreate;
    QStringList files, names;
    collectFiles(files, names);
    const QFileInfo target(FileName);
    RemoveStaleTemporaries(FileName);
    QTemporaryFile temp(target.absoluteFilePath() + QStringLiteral(".XXXXXX"));
    temp.setAutoRemove(false);
    if (!temp.open()) {
      reason_ = FileErrorText(temp);
      return TFailure::CannotCreate;
    }
    const QString tempName = temp.fileName();
    temp.close();
    // The lock marks the file as being written until this run ends (see removeStaleTemporaries).
    struct Remover {
      QString name;
      std::unique_ptr<TFileLock> lock{};
      bool keep = false;
      // libzip replaces the file when it closes the archive: the lock goes to the new one.
      void Lock() {
        lock.reset();
        TFileLock::TOptions options;
        options.ReadOnly = true;
        lock = std::make_unique<TFileLock>(name, TFileLock::TMode::Try, options);
      }
      ~Remover() {
        if (!keep) QFile::remove(name);
      }
    } remover{tempName};
    remover.Lock();

    if (files.isEmpty()) {
      // libzip writes no file for an archive without entries; an empty archive is its end record.
      QFile empty(tempName);
      QByteArray end(22, '\0');
      end[0] = 'P';
      end[1] = 'K';
      end[2] = 5;
      end[3] = 6;
      if (!empty.open(QIODevice::WriteOnly | QIODevice::Truncate) || empty.write(end) != end.size() || !empty.flush()) {
        reason_ = FileErrorText(empty);
        return TFailure::CannotCreate;
      }
      empty.close();
    } else {
      int error = 0;
      ArchivePtr archive(zip_open(QFile::encodeName(tempName).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error));
      if (!archive) {
        reason_ = ZipReason(error, errno);
        return TFailure::CannotCreate;
      }
      zip_register_cancel_callback_with_state(archive.get(), CancelCallback, nullptr, &Aborted);
      const TFailure added = addFiles(archive.get(), files, names);
      if (added != TFailure::None) return added;
      if (zip_close(archive.get()) != 0) {
        if (Aborted) return TFailure::Aborted;
        reason_ = ZipReason(zip_get_error(archive.get()));
        return TFailure::CannotCreate;
      }
      archive.release();  // zip_close freed it
      if (CompressionMethod == 2) {
        const TFailure stored = storeIncompressible(tempName, files, names);
        if (stored != TFailure::None) return stored;
      }
    }
    if (Aborted) return TFailure::Aborted;
    remover.Lock();
    (void)FileSystem::SetMode(tempName, kArchiveMode);  // our own new file: the flush below reports a disk that refuses
    // On disk before it takes the name: a power loss leaves the old archive or the whole new one.
    if (!PellSysUtils::FlushFileToDisk(tempName)) {
      reason_ = SystemReason(errno);
      return TFailure::CannotCreate;
    }
    // Opened under its temporary name: what was written, whoever takes the file later.
    std::unique_ptr<QFile> written;
    if (KeepWritten) {
      written = std::make_unique<QFile>(tempName);
      if (!written->open(QIODevice::ReadOnly)) {
        reason_ = FileErrorText(*written);
        return TFailure::CannotCreate;
      }
    }
    std::unique_ptr<TFileLock> folder;
    if (MayReplace) {
      folder = std::make_unique<TFileLock>(TFileLock::TSharedFile{FileName});
      QString why;
      if (!MayReplace(&why)) {
        reason_ = why;
        return TFailure::CannotCreate;
      }
    }
    if (const int renamed = TFileSystem::Current().Rename(QFile::encodeName(tempName), QFile::encodeName(FileName), true);
        renamed != 0) {
      reason_ = SystemReason(renamed);
      return TFailure::CannotCreate;
    }
    remover.keep = true;
    writtenArchive_ = std::move(written);
    return TFailure::None;
  };

  const TFailure failure = build();
  report(failure);
  if (!TempDirectory.isEmpty()) PellSysUtils::RemoveTempDirectory(TempDirectory);
  return failure == TFailure::None;
}
