#include "SynFTP.h"

#include <curl/curl.h>

#include <cctype>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>

namespace {

// libcurl's global set-up, once per process before the first handle.
void ensureCurlGlobal() {
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

size_t appendToBuffer(char* data, size_t size, size_t count, void* user) {
  static_cast<QByteArray*>(user)->append(data, qsizetype(size * count));
  return size * count;
}

size_t writeToDevice(char* data, size_t size, size_t count, void* user) {
  auto* device = static_cast<QIODevice*>(user);
  return device->write(data, qint64(size * count)) == qint64(size * count) ? size * count : 0;
}

size_t readFromDevice(char* buffer, size_t size, size_t count, void* user) {
  const qint64 n = static_cast<QIODevice*>(user)->read(buffer, qint64(size * count));
  return n < 0 ? CURL_READFUNC_ABORT : size_t(n);
}

}  // namespace

// One libcurl easy handle: its connection lives from the first request until the
// handle is freed, so consecutive calls speak over one logged-in session. The
// server's replies are taken from the protocol trace: every command sent starts a
// new reply, every line received belongs to it.
class TPellFTP::TClient {
 public:
  TClient() {
    ensureCurlGlobal();
    curl_ = curl_easy_init();
  }
  ~TClient() {
    if (curl_) curl_easy_cleanup(curl_);  // sends QUIT on a live connection
  }

  // One request with the handle's settings plus those Setup adds; false when curl
  // failed. LastReply is the last reply of the server, else curl's error text.
  template <typename Setup>
  bool perform(const TPellFTP& owner, const QByteArray& url, Setup setup) {
    if (!curl_) {
      LastReply = QStringLiteral("FTP klient nelze vytvořit");
      return false;
    }
    curl_easy_reset(curl_);  // keeps the open connection
    reply_.clear();
    char error[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl_, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "ftp");
    const QByteArray user = owner.UserName.toUtf8();
    const QByteArray password = owner.Password.toUtf8();
    curl_easy_setopt(curl_, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(curl_, CURLOPT_PASSWORD, password.constData());
    curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT, long(owner.Timeout));
    curl_easy_setopt(curl_, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(owner.Timeout));
    curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, long(owner.Timeout));
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    if (!owner.Passive) curl_easy_setopt(curl_, CURLOPT_FTPPORT, "-");
    curl_easy_setopt(curl_, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl_, CURLOPT_DEBUGFUNCTION, &TClient::trace);
    curl_easy_setopt(curl_, CURLOPT_DEBUGDATA, this);
    setup(curl_);
    const CURLcode code = curl_easy_perform(curl_);
    const QString replyText = QString::fromUtf8(reply_).trimmed();
    if (code != CURLE_OK && replyText.isEmpty()) {
      LastReply = QString::fromUtf8(error[0] ? error : curl_easy_strerror(code));
    } else {
      LastReply = replyText;
    }
    if (code == CURLE_OK) {
      long response = 0;
      curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &response);
      return response < 400;
    }
    return false;
  }

  QString LastReply;

 private:
  static int trace(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    auto* self = static_cast<TClient*>(user);
    if (type == CURLINFO_HEADER_OUT) {
      self->reply_.clear();
      self->complete_ = false;
    } else if (type == CURLINFO_HEADER_IN) {
      // A reply ends with a line "ddd text"; a later line starts the next reply
      // (the final 226 after a preliminary 125, for example).
      if (self->complete_) self->reply_.clear();
      const QByteArray line(data, qsizetype(size));
      self->reply_.append(line);
      self->complete_ = line.size() >= 4 && std::isdigit(uchar(line[0])) && std::isdigit(uchar(line[1])) &&
                        std::isdigit(uchar(line[2])) && line[3] == ' ';
    }
    return 0;
  }

  CURL* curl_ = nullptr;
  QByteArray reply_;
  bool complete_ = false;
};

TPellFTP::TPellFTP() = default;

TPellFTP::~TPellFTP() = default;

bool TPellFTP::IsSafeRemoteName(const QString& name) {
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
  for (const QChar c : name) {
    if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char('\r') || c == QLatin1Char('\n') ||
        c == QChar(0))
      return false;
  }
  return true;
}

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
    out += (segment == QLatin1String("/") ? QByteArray("%2F") : QUrl::toPercentEncoding(segment)) + '/';
  }
  if (!name.isEmpty()) out += QUrl::toPercentEncoding(name);
  return out;
}

bool TPellFTP::Login() {
  Logout();
  if (Host.trimmed().isEmpty()) {
    ResultText = QStringLiteral("Není zadán FTP server");
    return false;
  }
  // A request without a transfer on the login folder: connect, USER, PASS, PWD.
  const bool ok = client().perform(*this, url(), [](CURL* c) { curl_easy_setopt(c, CURLOPT_NOBODY, 1L); });
  ResultText = client_->LastReply;
  if (!ok) client_.reset();
  return ok;
}

void TPellFTP::Logout() {
  client_.reset();
  folder_.clear();
}

bool TPellFTP::ChangeDir(const QString& folder) {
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
  for (const QString& part : directory.split(QLatin1Char('/'), Qt::SkipEmptyParts)) folder_ << part;
  if (directory.startsWith(QLatin1Char('/'))) folder_ = QStringList{QStringLiteral("/")} + directory.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  QByteArray listing;
  const bool ok = client().perform(*this, url(), [&listing](CURL* c) {
    curl_easy_setopt(c, CURLOPT_DIRLISTONLY, 0L);  // LIST, not NLST
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &appendToBuffer);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &listing);
  });
  folder_ = previous;
  ResultText = client_->LastReply;
  if (!ok) return false;
  for (const TFTPListItem& item : ParseFTPListing(QString::fromUtf8(listing))) {
    QStringList* target = item.Directory ? folders : files;
    if (target) target->append(item.Name);
  }
  return true;
}

bool TPellFTP::FileExists(const QString& name) {
  QStringList files;
  if (!GetFileList(files, QString())) return false;
  ResultText.clear();
  for (const QString& file : files) {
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
  const bool ok = client().perform(*this, url(remoteName), [&file](CURL* c) {
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_APPEND, 1L);  // APPE: creates a missing file
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &readFromDevice);
    curl_easy_setopt(c, CURLOPT_READDATA, static_cast<QIODevice*>(&file));
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(file.size()));
  });
  ResultText = client_->LastReply;
  return ok;
}

bool TPellFTP::RenameFile(const QString& oldName, const QString& newName) {
  if (refuseName(oldName) || refuseName(newName)) return false;
  // RNFR and RNTO after the change into the working folder.
  curl_slist* commands = nullptr;
  commands = curl_slist_append(commands, ("RNFR " + oldName.toUtf8()).constData());
  commands = curl_slist_append(commands, ("RNTO " + newName.toUtf8()).constData());
  const bool ok = client().perform(*this, url(), [commands](CURL* c) {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(c, CURLOPT_POSTQUOTE, commands);
  });
  curl_slist_free_all(commands);
  ResultText = client_->LastReply;
  return ok;
}

bool TPellFTP::GetFile(const QString& remoteName, const QString& localFile, bool deleteRemote) {
  if (refuseName(remoteName)) return false;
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
  if (ok && deleteRemote) {
    // DELE; its result is not part of the download's.
    curl_slist* commands = curl_slist_append(nullptr, ("DELE " + remoteName.toUtf8()).constData());
    client().perform(*this, url(), [commands](CURL* c) {
      curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
      curl_easy_setopt(c, CURLOPT_POSTQUOTE, commands);
    });
    curl_slist_free_all(commands);
  }
  return ok;
}

// --- Listings -----------------------------------------------------------------------

QList<TFTPListItem> ParseFTPListing(const QString& listing) {
  // Unix: type and rights, links, owner, [group,] size, month, day, time or year, name.
  static const QRegularExpression unixLine(QStringLiteral(
      R"(^([\-dlbcps])[\-rwxsStTl+@.]{9}\S*\s+\d+\s+(?:\S+\s+){1,2}\d+\s+\w{3}\s+\d{1,2}\s+(?:\d{1,2}:\d{2}|\d{4})\s(.+)$)"));
  // DOS/IIS: date, time with AM/PM, <DIR> or size, name.
  static const QRegularExpression dosLine(QStringLiteral(
      R"(^\d{1,2}-\d{1,2}-\d{2,4}\s+\d{1,2}:\d{2}\s*(?:[AaPp][Mm])?\s+(<DIR>|\d+)\s(.+)$)"));
  QList<TFTPListItem> items;
  for (QString line : listing.split(QLatin1Char('\n'))) {
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    TFTPListItem item;
    QRegularExpressionMatch m = unixLine.match(line);
    if (m.hasMatch()) {
      item.Directory = m.captured(1) == QLatin1String("d");
      item.Name = m.captured(2);
      // The one blank after the time belongs to the format; further ones to the name.
      if (m.captured(1) == QLatin1String("l")) {
        const int arrow = item.Name.indexOf(QLatin1String(" -> "));
        if (arrow >= 0) item.Name.truncate(arrow);
      }
    } else if ((m = dosLine.match(line)).hasMatch()) {
      item.Directory = m.captured(1).compare(QLatin1String("<DIR>"), Qt::CaseInsensitive) == 0;
      item.Name = m.captured(2);
      // DOS listings pad the size column; the name starts after the padding.
      while (item.Name.startsWith(QLatin1Char(' '))) item.Name.remove(0, 1);
    } else {
      continue;
    }
    if (item.Name.isEmpty() || item.Name == QLatin1String(".") || item.Name == QLatin1String("..")) continue;
    items << item;
  }
  return items;
}
