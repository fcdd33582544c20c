#include "SynFTP.h"

#include <curl/curl.h>

#include <cctype>

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>
#include <functional>

#include "CurlSession.h"

namespace {

// curl write callback for listings: it appends each chunk to the QByteArray given as WRITEDATA and
// claims every byte, so the transfer never stops here.
size_t appendToBuffer(char* data, size_t size, size_t count, void* user) {
  static_cast<QByteArray*>(user)->append(data, qsizetype(size * count));
  return size * count;
}

// curl write callback for downloads: a short write on the device returns 0, which curl treats as a
// write error, so a full disk fails the download instead of passing as a complete file.
size_t writeToDevice(char* data, size_t size, size_t count, void* user) {
  auto* device = static_cast<QIODevice*>(user);
  return device->write(data, qint64(size * count)) == qint64(size * count) ? size * count : 0;
}

// curl read callback for uploads: it returns 0 at the end of the device, which ends the upload,
// and CURL_READFUNC_ABORT when read reports an error.
size_t readFromDevice(char* buffer, size_t size, size_t count, void* user) {
  const qint64 n = static_cast<QIODevice*>(user)->read(buffer, qint64(size * count));
  return n < 0 ? CURL_READFUNC_ABORT : size_t(n);
}

// What failed, in the user's words; the server's reply or curl's own text follows
// after a colon.
QString failureText(CURLcode code) {
  switch (code) {
    // CURLE_OK reaches here only when curl finished but the server's reply code was 400 or more
    // (see perform).
    case CURLE_OK: return QStringLiteral("FTP server odmítl požadavek");
    case CURLE_COULDNT_RESOLVE_HOST: return QStringLiteral("FTP server nelze najít");
    case CURLE_COULDNT_CONNECT: return QStringLiteral("K FTP serveru se nelze připojit");
    case CURLE_LOGIN_DENIED: return QStringLiteral("FTP server odmítl přihlášení");
    case CURLE_OPERATION_TIMEDOUT: return QStringLiteral("FTP server neodpověděl včas");
    case CURLE_REMOTE_ACCESS_DENIED: return QStringLiteral("FTP server odepřel přístup");
    case CURLE_REMOTE_FILE_NOT_FOUND: return QStringLiteral("Soubor na FTP nebyl nalezen");
    default: return QStringLiteral("Chyba FTP");
  }
}

}  // namespace

// The FTP session of one TPellFTP: consecutive calls speak over one logged-in session.
class TPellFTP::TClient {
 public:
  // One request with the session's settings plus those Setup adds; false when curl
  // failed or the server refused. LastReply is the last reply of the server; after a
  // failure it says in Czech what failed, followed by the reply or curl's error text.
  bool perform(const TPellFTP& owner, const QByteArray& url, const std::function<void(CURL*)>& setup) {
    // An invalid session has no curl handle, so no request is attempted.
    if (!session_.IsValid()) {
      LastReply = QStringLiteral("FTP klient nelze vytvořit");
      return false;
    }
    const CURLcode code =
        session_.Perform({url, "ftp", owner.UserName, owner.Password, owner.Timeout, owner.UseTLS, owner.TrustFile,
                          owner.Cancel},
                         [&owner, &setup](CURL* c) {
          // Active mode: "-" lets curl choose the local address for PORT/EPRT; passive needs no
          // option because it is curl's default.
          if (!owner.Passive) curl_easy_setopt(c, CURLOPT_FTPPORT, "-");
          // The caller's setup runs after the mode option, so its options win where they overlap.
          setup(c);
        });
    // Example: curl returns CURLE_OK with reply 550, so ok is false and LastReply is the CURLE_OK
    // text plus the detail.
    const bool ok = code == CURLE_OK && session_.ResponseCode() < 400;
    LastReply = ok ? session_.ReplyText() : failureText(code) + QStringLiteral(": ") + session_.FailureDetail(code);
    return ok;
  }

  QString LastReply;

 private:
  TCurlSession session_;
};

TPellFTP::TPellFTP() = default;

TPellFTP::~TPellFTP() = default;

// Example: "a.txt" passes, while "", "..", "dir/a.txt", "a\b" and names holding CR, LF or NUL
// fail; this keeps a name inside the working folder and stops it from splitting the raw commands
// of RenameFile and DeleteFile.
bool TPellFTP::IsSafeRemoteName(const QString& name) {
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
  for (const QChar c : name) {
    if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char('\r') || c == QLatin1Char('\n') ||
        c == QChar(0))
      return false;
  }
  return true;
}

// Returns true when the name is refused and puts the reason into ResultText, so each caller only
// has to return false.
bool TPellFTP::refuseName(const QString& name) {
  if (IsSafeRemoteName(name)) return false;
  ResultText = QStringLiteral("Neplatné jméno souboru na FTP: %1").arg(name);
  return true;
}

TPellFTP::TClient& TPellFTP::client() {
  if (!client_) client_ = std::make_unique<TClient>();
  return *client_;
}

QByteArray TPellFTP::url(const QString& name) const {
  QString host = Host.trimmed();
  if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('[')))
    host = QLatin1Char('[') + host + QLatin1Char(']');
  QByteArray out = "ftp://" + QUrl::toPercentEncoding(host, "[]:") + ':' + QByteArray::number(Port) + '/';
  for (const QString& segment : folder_) {
    // The root segment becomes "%2F", which curl reads as a change to "/" itself; other segments
    // are percent-encoded so blanks or "%" reach the server unchanged.
    out += (segment == QLatin1String("/") ? QByteArray("%2F") : QUrl::toPercentEncoding(segment)) + '/';
  }
  if (!name.isEmpty()) out += QUrl::toPercentEncoding(name);
  return out;
}

bool TPellFTP::Login() {
  // Each Login starts a fresh session, so a repeated Login first ends the old one.
  Logout();
  if (Host.trimmed().isEmpty()) {
    ResultText = QStringLiteral("Není zadán FTP server");
    return false;
  }
  // A request without a transfer on the login folder: connect, USER, PASS, PWD.
  const bool ok = client().perform(*this, url(), [](CURL* c) { curl_easy_setopt(c, CURLOPT_NOBODY, 1L); });
  // The reply is read before a failed client is dropped on the next line.
  ResultText = client_->LastReply;
  // After a failure the next call logs in anew instead of reusing a broken session.
  if (!ok) client_.reset();
  return ok;
}

void TPellFTP::Logout() {
  client_.reset();
  folder_.clear();
}

bool TPellFTP::ChangeDir(const QString& folder) {
  // Example: from folder_ {"in"}, "out/x" gives {"in","out","x"} and "/out" gives {"/","out"};
  // empty parts from "//" or a trailing "/" are skipped.
  QStringList next = folder.startsWith(QLatin1Char('/')) ? QStringList{QStringLiteral("/")} : folder_;
  for (const QString& part : folder.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    if (part.contains(QLatin1Char('\r')) || part.contains(QLatin1Char('\n'))) {
      ResultText = QStringLiteral("Neplatný adresář na FTP: %1").arg(folder);
      return false;
    }
    next << part;
  }
  const QStringList previous = folder_;
  folder_ = next;
  const bool ok = client().perform(*this, url(), [](CURL* c) { curl_easy_setopt(c, CURLOPT_NOBODY, 1L); });
  ResultText = client_->LastReply;
  if (!ok) folder_ = previous;
  return ok;
}

bool TPellFTP::ListDir(QStringList* files, QStringList* folders, const QString& directory) {
  if (files) files->clear();
  if (folders) folders->clear();
  const QStringList previous = folder_;
  // Relative parts are appended to the working folder; an absolute Directory replaces the list
  // from the root on the next line. folder_ changes only so that url() sees it.
  for (const QString& part : directory.split(QLatin1Char('/'), Qt::SkipEmptyParts)) folder_ << part;
  if (directory.startsWith(QLatin1Char('/'))) folder_ = QStringList{QStringLiteral("/")} + directory.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  QByteArray listing;
  const bool ok = client().perform(*this, url(), [&listing](CURL* c) {
    curl_easy_setopt(c, CURLOPT_DIRLISTONLY, 0L);  // LIST, not NLST
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &appendToBuffer);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &listing);
  });
  // Restored before any return, so ListDir never moves the working folder.
  folder_ = previous;
  ResultText = client_->LastReply;
  if (!ok) return false;
  // Lines that match neither listing form are dropped by ParseFTPListing.
  for (const TFTPListItem& item : ParseFTPListing(QString::fromUtf8(listing))) {
    QStringList* target = item.Directory ? folders : files;
    if (target) target->append(item.Name);
  }
  return true;
}

bool TPellFTP::FileExists(const QString& name) {
  QStringList files;
  // A failed listing keeps its error in ResultText and returns false, just like "not found".
  if (!GetFileList(files, QString())) return false;
  ResultText.clear();
  for (const QString& file : files) {
    // Only file entries count; a folder with the same name does not.
    if (file.compare(name, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

bool TPellFTP::PutFile(const QString& localFile, const QString& remoteName) {
  if (refuseName(remoteName)) return false;
  QFile file(localFile);
  if (!file.open(QIODevice::ReadOnly)) {
    ResultText = QStringLiteral("Soubor %1 nelze otevřít").arg(localFile);
    return false;
  }
  return PutData(file, remoteName);
}

bool TPellFTP::PutData(QIODevice& data, const QString& remoteName) {
  if (refuseName(remoteName)) return false;
  // Uploads always start at position 0, so a device that was already read still sends all its
  // content; a device that cannot seek is refused.
  if (!data.seek(0)) {
    ResultText = QStringLiteral("Data pro %1 nelze číst od začátku").arg(remoteName);
    return false;
  }
  const bool ok = client().perform(*this, url(remoteName), [&data](CURL* c) {
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_APPEND, 1L);  // APPE: creates a missing file
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &readFromDevice);
    curl_easy_setopt(c, CURLOPT_READDATA, &data);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(data.size()));
  });
  ResultText = client_->LastReply;
  return ok;
}

bool TPellFTP::RenameFile(const QString& oldName, const QString& newName) {
  if (refuseName(oldName) || refuseName(newName)) return false;
  // RNFR and RNTO after the change into the working folder.
  curl_slist* commands = nullptr;
  // The names go out as UTF-8 in raw commands; refuseName has already excluded the line breaks
  // that would split them.
  commands = curl_slist_append(commands, ("RNFR " + oldName.toUtf8()).constData());
  commands = curl_slist_append(commands, ("RNTO " + newName.toUtf8()).constData());
  const bool ok = client().perform(*this, url(), [commands](CURL* c) {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(c, CURLOPT_POSTQUOTE, commands);
  });
  // perform finishes the request before it returns, so the list is freed only after curl has used
  // it.
  curl_slist_free_all(commands);
  ResultText = client_->LastReply;
  return ok;
}

bool TPellFTP::GetFile(const QString& remoteName, const QString& localFile, bool deleteRemote, bool* deleted) {
  // Cleared first so that every early return reports "not deleted".
  if (deleted) *deleted = false;
  if (refuseName(remoteName)) return false;
  // QSaveFile writes to a temporary file and replaces localFile only on commit, so a failed
  // download leaves any old file as it was.
  QSaveFile file(localFile);
  if (!file.open(QIODevice::WriteOnly)) {
    ResultText = QStringLiteral("Soubor %1 nelze vytvořit").arg(localFile);
    return false;
  }
  bool ok = client().perform(*this, url(remoteName), [&file](CURL* c) {
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &writeToDevice);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, static_cast<QIODevice*>(&file));
  });
  ResultText = client_->LastReply;
  if (ok) {
    ok = file.commit();
    if (!ok) ResultText = QStringLiteral("Soubor %1 nelze zapsat").arg(localFile);
  } else {
    file.cancelWriting();
  }
  // DELE runs only after a successful commit, so the remote file is never removed without a
  // complete local copy.
  if (ok && deleteRemote) {
    const QString downloaded = ResultText;
    const bool gone = DeleteFile(remoteName);
    if (deleted) *deleted = gone;
    // When DELE fails, its error stays in ResultText while the result stays true; Deleted tells
    // the two cases apart.
    if (gone) ResultText = downloaded;
  }
  return ok;
}

bool TPellFTP::DeleteFile(const QString& remoteName) {
  if (refuseName(remoteName)) return false;
  // DELE runs after curl has changed into the working folder, because the name is relative to it.
  curl_slist* commands = curl_slist_append(nullptr, ("DELE " + remoteName.toUtf8()).constData());
  const bool ok = client().perform(*this, url(), [commands](CURL* c) {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(c, CURLOPT_POSTQUOTE, commands);
  });
  curl_slist_free_all(commands);
  ResultText = client_->LastReply;
  return ok;
}

// --- Listings -----------------------------------------------------------------------

namespace {

// The listing parsers walk each line once, field by field; patterns that can
// backtrack would let one long line of blanks from a server cost seconds.
class TFields {
 public:
  explicit TFields(QStringView line) : line_(line) {}

  // The next field after any white space; empty at the end of the line.
  QStringView Next() {
    while (pos_ < line_.size() && line_[pos_].isSpace()) ++pos_;
    const qsizetype from = pos_;
    while (pos_ < line_.size() && !line_[pos_].isSpace()) ++pos_;
    return line_.mid(from, pos_ - from);
  }
  // The rest of the line after exactly one white-space character; empty when
  // the last field does not end in one.
  QStringView RestAfterOneBlank() const {
    // At the end of the line there is no name. Otherwise pos_ sits on the blank that ended the
    // last field, and skipping only that one character keeps any further leading blanks in the
    // name.
    if (pos_ >= line_.size()) return {};
    return line_.mid(pos_ + 1);
  }
  qsizetype Position() const { return pos_; }
  // Together with Position, lets a parser retry another field layout from a saved point.
  void Rewind(qsizetype pos) { pos_ = pos; }

 private:
  QStringView line_;
  qsizetype pos_ = 0;
};

// The size is checked first, so "" fails when min is 1.
bool isDigits(QStringView s, qsizetype min, qsizetype max) {
  if (s.size() < min || s.size() > max) return false;
  for (QChar c : s) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  }
  return true;
}

bool isNumber(QStringView s) { return isDigits(s, 1, s.size()); }

// "12:00" or "2025"
bool isTimeOrYear(QStringView s) {
  // Example: "2025" passes as a year and "9:05" as a time; ":05" fails because the colon must not
  // come first.
  if (isDigits(s, 4, 4)) return true;
  const qsizetype colon = s.indexOf(QLatin1Char(':'));
  return colon > 0 && isDigits(s.left(colon), 1, 2) && isDigits(s.mid(colon + 1), 2, 2);
}

// Any three letters, digits or underscores pass, so month abbreviations in other languages are
// accepted.
bool isMonth(QStringView s) {
  if (s.size() != 3) return false;
  for (QChar c : s) {
    if (!c.isLetterOrNumber() && c != QLatin1Char('_')) return false;
  }
  return true;
}

// Month, day and time or year, then the name after one blank.
bool unixDateAndName(TFields& f, QStringView& name) {
  if (!isMonth(f.Next()) || !isDigits(f.Next(), 1, 2) || !isTimeOrYear(f.Next())) return false;
  name = f.RestAfterOneBlank();
  return !name.isEmpty();
}

// "drwxr-xr-x 2 owner group 4096 Mar 10 12:00 name"; the group may be missing.
bool parseUnixLine(QStringView line, TFTPListItem& item) {
  TFields f(line);
  const QStringView rights = f.Next();
  static const QString kType = QStringLiteral("-dlbcps");
  static const QString kRights = QStringLiteral("-rwxsStTl+@.");
  // Equal data pointers mean the line begins with the rights field, with no blank before it. After
  // the type come nine permission characters; characters past the tenth are not checked.
  if (rights.size() < 10 || !kType.contains(rights[0]) || rights.data() != line.data()) return false;
  for (qsizetype i = 1; i < 10; ++i) {
    if (!kRights.contains(rights[i])) return false;
  }
  if (!isNumber(f.Next())) return false;  // links
  f.Next();                               // owner
  const qsizetype afterOwner = f.Position();
  QStringView name;
  // Example: "-rw-r--r-- 1 ftp 512 Mar 10 2025 x" has no group. The first try reads "512" as the
  // group and fails on "Mar" as the size, then the rewind reads "512" as the size.
  bool found = !f.Next().isEmpty() && isNumber(f.Next()) && unixDateAndName(f, name);  // group, size
  if (!found) {
    f.Rewind(afterOwner);
    found = isNumber(f.Next()) && unixDateAndName(f, name);
  }
  if (!found) return false;
  item.Directory = rights[0] == QLatin1Char('d');
  item.Name = name.toString();
  // Example: "cur -> target" keeps "cur".
  if (rights[0] == QLatin1Char('l')) {
    const qsizetype arrow = item.Name.indexOf(QLatin1String(" -> "));
    if (arrow >= 0) item.Name.truncate(arrow);
  }
  return true;
}

// "03-10-26  12:00PM  <DIR>  name" (the time may also be "12:00 PM" or "12:00").
bool parseDosLine(QStringView line, TFTPListItem& item) {
  TFields f(line);
  const QStringView date = f.Next();
  if (date.data() != line.data()) return false;
  const QList<QStringView> parts = date.split(QLatin1Char('-'));
  if (parts.size() != 3 || !isDigits(parts[0], 1, 2) || !isDigits(parts[1], 1, 2) || !isDigits(parts[2], 2, 4))
    return false;
  QStringView time = f.Next();
  // A suffix joined to the time, as in "12:00PM", is cut off before the time check; size > 2 keeps
  // a lone "PM" from leaving an empty time.
  const bool hasSuffix = time.size() > 2 && (time.endsWith(QLatin1String("AM"), Qt::CaseInsensitive) ||
                                             time.endsWith(QLatin1String("PM"), Qt::CaseInsensitive));
  if (hasSuffix) time.chop(2);
  const qsizetype colon = time.indexOf(QLatin1Char(':'));
  if (colon < 0 || !isDigits(time.left(colon), 1, 2) || !isDigits(time.mid(colon + 1), 2, 2)) return false;
  QStringView size = f.Next();
  // A suffix given as its own field, as in "12:00 PM", is skipped so that the next field is read
  // as the size.
  if (!hasSuffix && (size.compare(QLatin1String("AM"), Qt::CaseInsensitive) == 0 ||
                     size.compare(QLatin1String("PM"), Qt::CaseInsensitive) == 0)) {
    size = f.Next();
  }
  const bool folder = size.compare(QLatin1String("<DIR>"), Qt::CaseInsensitive) == 0;
  // "<DIR>" gives a folder and a number gives a file; anything else rejects the line.
  if (!folder && !isNumber(size)) return false;
  QStringView name = f.RestAfterOneBlank();
  // DOS listings pad the size column; the name starts after the padding.
  while (name.startsWith(QLatin1Char(' '))) name = name.mid(1);
  item.Directory = folder;
  item.Name = name.toString();
  return true;
}

}  // namespace

QList<TFTPListItem> ParseFTPListing(const QString& listing) {
  QList<TFTPListItem> items;
  qsizetype from = 0;
  while (from < listing.size()) {
    // A line ends at CR LF, CR or LF.
    qsizetype end = from;
    while (end < listing.size() && listing[end] != QLatin1Char('\r') && listing[end] != QLatin1Char('\n')) ++end;
    const QStringView line = QStringView(listing).mid(from, end - from);
    from = end + 1;
    // Example: in "a\r\nb" the first line ends at the CR (index 1) and from moves to 3, past the
    // LF, so the pair does not produce an empty line.
    if (end + 1 < listing.size() && listing[end] == QLatin1Char('\r') && listing[end + 1] == QLatin1Char('\n')) ++from;
    TFTPListItem item;
    if (!parseUnixLine(line, item) && !parseDosLine(line, item)) continue;
    // Empty names, "." and ".." are dropped, so callers never see the folder itself or its parent.
    if (item.Name.isEmpty() || item.Name == QLatin1String(".") || item.Name == QLatin1String("..")) continue;
    items << item;
  }
  return items;
}
