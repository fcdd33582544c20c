/*
 * Receives mail over POP3 using libcurl and reads it with GMime. Connect checks the host and opens
 * one logged-in session, which every later request reuses through TClient; that session also sets
 * LastReply after each request. GetMessageList lists the messages, reads only their headers and
 * gives each message a digest and its subject. SaveAttachments downloads one whole message, up to
 * MaxMessageSize, walks its MIME tree and writes each named part through a hidden file. Connect
 * has to come first: a message that is too large drops the session, so the calls after it fail
 * until the next Connect.
 */
#include "SynReceiveMail.h"

#include <curl/curl.h>
#include <gmime/gmime.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <functional>

#include "CurlSession.h"
#include "NetLibraries.h"
#include "PellSysUtils.h"

namespace {

// The body of a reply, up to a limit: more aborts the transfer.
struct TBoundedBuffer {
  QByteArray Data;
  // The limit is in bytes and is checked against the bytes already held plus the incoming chunk.
  qint64 Limit = 0;
  bool Overflow = false;
  // Past the limit the rest is read and dropped (the session goes on) in place of
  // aborting the transfer.
  bool DropRest = false;
};

size_t appendBounded(char* data, size_t size, size_t count, void* user) {
  auto* buffer = static_cast<TBoundedBuffer*>(user);
  const size_t n = size * count;
  // Example: with Limit 100 and 90 bytes held, a chunk of 20 gives 110, which is over the limit,
  // so the chunk is not stored and Overflow is set.
  if (buffer->Data.size() + qint64(n) > buffer->Limit) {
    buffer->Overflow = true;
    // libcurl treats a return below n as a write error (CURLE_WRITE_ERROR) and ends the transfer;
    // returning n lets the session go on without storing the chunk.
    return buffer->DropRest ? n : 0;
  }
  buffer->Data.append(data, qsizetype(n));
  return n;
}

// Maps the curl codes the monitor tells apart to Czech texts; any other code gets the generic
// text.
QString failureText(CURLcode code) {
  switch (code) {
    case CURLE_OK: return QStringLiteral("POP3 server odmítl požadavek");
    case CURLE_COULDNT_RESOLVE_HOST: return QStringLiteral("POP3 server nelze najít");
    case CURLE_COULDNT_CONNECT: return QStringLiteral("K POP3 serveru se nelze připojit");
    case CURLE_LOGIN_DENIED: return QStringLiteral("POP3 server odmítl přihlášení");
    case CURLE_OPERATION_TIMEDOUT: return QStringLiteral("POP3 server neodpověděl včas");
    case CURLE_WRITE_ERROR: return QStringLiteral("Zpráva je příliš velká");
    default: return QStringLiteral("Chyba POP3");
  }
}

// A host name that cannot change what the URL means.
bool isPlainHost(const QString& host) {
  if (host.trimmed().isEmpty()) return false;
  for (const QChar c : host) {
    if (c.isSpace() || c == QLatin1Char('/') || c == QLatin1Char('@') || c == QLatin1Char('?') ||
        c == QLatin1Char('#') || c == QLatin1Char('\\') || c.unicode() < 0x20)
      return false;
  }
  return true;
}

// A deleter for GObject handles, so that GMime objects are unreferenced when their unique_ptr
// goes; a null handle is skipped.
struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using TGPtr = std::unique_ptr<T, GObjectUnref>;

GMimeMessage* parseMessage(const QByteArray& bytes) {
  InitNetLibraries();
  // The stream and the parser are released on return; the caller owns the returned message and
  // must unreference it, and it is null when parsing fails.
  TGPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.constData(), size_t(bytes.size())));
  TGPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  return g_mime_parser_construct_message(parser.get(), nullptr);
}

// Leaf parts with a file name, depth first in order; messages inside are walked into.
void collectAttachments(GMimeObject* object, QList<GMimePart*>& parts) {
  if (!object) return;
  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* multi = GMIME_MULTIPART(object);
    // Children are visited in their order, so the attachments keep the order they have in the
    // message.
    for (int i = 0; i < g_mime_multipart_get_count(multi); ++i) collectAttachments(g_mime_multipart_get_part(multi, i), parts);
  } else if (GMIME_IS_MESSAGE_PART(object)) {
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    if (inner) collectAttachments(g_mime_message_get_mime_part(inner), parts);
  } else if (GMIME_IS_PART(object)) {
    const char* name = g_mime_part_get_filename(GMIME_PART(object));
    // Parts without a file name, such as message bodies, are not collected.
    if (name && *name) parts << GMIME_PART(object);
  }
}

QByteArray decodedContent(GMimePart* part) {
  GMimeDataWrapper* content = g_mime_part_get_content(part);
  if (!content) return {};
  // The byte array stays ours: with owner set to FALSE, unreferencing the stream at the block's
  // end leaves it alive, so it can be copied and then freed below.
  GByteArray* data = g_byte_array_new();
  {
    TGPtr<GMimeStream> out(g_mime_stream_mem_new_with_byte_array(data));
    g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(out.get()), FALSE);
    // The data wrapper writes the content decoded from its transfer encoding, such as base64,
    // which gives the file's real bytes.
    g_mime_data_wrapper_write_to_stream(content, out.get());
  }
  QByteArray bytes(reinterpret_cast<const char*>(data->data), qsizetype(data->len));
  g_byte_array_free(data, TRUE);
  return bytes;
}

}  // namespace

// The POP3 session of one TPellReceiveMail: one logged-in session from the first
// request until it is freed (which sends QUIT).
class TPellReceiveMail::TClient {
 public:
  // Every request goes through here; on success LastReply holds the server's reply, and otherwise
  // it holds the Czech failure text followed by libcurl's detail.
  bool perform(TPellReceiveMail& owner, const QByteArray& url, const std::function<void(CURL*)>& setup) {
    if (!session_.IsValid()) {
      owner.LastReply = QStringLiteral("POP3 klient nelze vytvořit");
      return false;
    }
    const CURLcode code =
        session_.Perform(
        {url, "pop3", owner.UserName, owner.Password, owner.Timeout, owner.UseTLS, owner.TrustFile, owner.Cancel}, setup);
    const bool ok = code == CURLE_OK;
    owner.LastReply = ok ? session_.ReplyText() : failureText(code) + QStringLiteral(": ") + session_.FailureDetail(code);
    return ok;
  }

 private:
  TCurlSession session_;
};

TPellReceiveMail::TPellReceiveMail() = default;

TPellReceiveMail::~TPellReceiveMail() = default;

bool TPellReceiveMail::Connect() {
  // Any earlier session ends here, so a Connect that fails leaves no session behind.
  client_.reset();
  if (!isPlainHost(Host)) {
    LastReply = QStringLiteral("Neplatný POP3 server: %1").arg(Host);
    return false;
  }
  client_ = std::make_unique<TClient>();
  // NOOP after the login: the login's own result.
  return client_->perform(*this, "pop3://" + Host.trimmed().toUtf8() + ':' + QByteArray::number(Port) + '/',
                          [](CURL* c) {
                            curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "NOOP");
                            curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
                          });
}

// Freeing the client ends the session.
void TPellReceiveMail::Disconnect() { client_.reset(); }

bool TPellReceiveMail::retrieve(int number, QByteArray& bytes) {
  bytes.clear();
  MessageTooLarge = false;
  if (!client_) {
    LastReply = QStringLiteral("Není spojení s POP3 serverem");
    return false;
  }
  TBoundedBuffer buffer;
  buffer.Limit = MaxMessageSize;
  const bool ok = client_->perform(
      *this, "pop3://" + Host.trimmed().toUtf8() + ':' + QByteArray::number(Port) + '/' + QByteArray::number(number),
      [&buffer](CURL* c) {
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &appendBounded);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &buffer);
      });
  if (buffer.Overflow) {
    // The session is left in the middle of a transfer: it ends here.
    client_.reset();
    MessageTooLarge = true;
    LastReply = QStringLiteral("Zpráva %1 je větší než %2 bajtů").arg(number).arg(MaxMessageSize);
    return false;
  }
  // On failure bytes stays empty, since it was cleared on entry.
  if (ok) bytes = std::move(buffer.Data);
  return ok;
}

bool TPellReceiveMail::GetMessageList(QList<TMessage>& list) {
  list.clear();
  if (!client_) {
    LastReply = QStringLiteral("Není spojení s POP3 serverem");
    return false;
  }
  const QByteArray base = "pop3://" + Host.trimmed().toUtf8() + ':' + QByteArray::number(Port) + '/';
  TBoundedBuffer listing;
  // The listing is capped at 16 MiB; DropRest is off, so a longer listing fails the whole call.
  listing.Limit = 16 * 1024 * 1024;
  // The base URL with no message number makes libcurl send LIST.
  const bool ok = client_->perform(*this, base, [&listing](CURL* c) {
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &appendBounded);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &listing);
  });
  if (!ok) return false;
  // Each TOP request below overwrites LastReply, so the LIST reply is kept here and put back at
  // the end.
  const QString listReply = LastReply;
  // "number size" per message: the sizes say which messages are too large to take
  // before any of them is downloaded.
  QList<QPair<int, qint64>> numbers;
  for (const QByteArray& line : listing.Data.split('\n')) {
    // Example: "3 1200" gives number 3 and size 1200, while "3" alone gives size -1; a line that
    // does not start with a positive number is skipped.
    const QList<QByteArray> fields = line.trimmed().split(' ');
    bool isNumber = false, isSize = false;
    const int number = fields.value(0).toInt(&isNumber);
    const qint64 size = fields.value(1).toLongLong(&isSize);
    if (isNumber && number > 0) numbers << qMakePair(number, isSize ? size : qint64(-1));
  }
  for (const auto& entry : numbers) {
    const int number = entry.first;
    const qint64 size = entry.second;
    // Only the headers (TOP n 0): the subject, and what tells the message apart.
    TBoundedBuffer headers;
    headers.Limit = kMaxHeaderSize;
    // With DropRest on, headers that are too large leave the session usable, and the message is
    // still listed with HeaderTooLarge set.
    headers.DropRest = true;
    const bool read = client_->perform(*this, base, [&headers, number](CURL* c) {
      const QByteArray command = "TOP " + QByteArray::number(number) + " 0";
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, command.constData());
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &appendBounded);
      curl_easy_setopt(c, CURLOPT_WRITEDATA, &headers);
    });
    if (!read) {
      // A message whose headers cannot be read is left out of the list; once no session is left,
      // the loop stops.
      if (!client_) break;
      continue;
    }
    TMessage message;
    message.Number = number;
    message.Size = size;
    message.HeaderTooLarge = headers.Overflow;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The size line is hashed before the headers ("-1\n" when the size is unknown), so the same
    // message gives the same digest even when its number differs in another session.
    hash.addData(QByteArray::number(size) + '\n');
    hash.addData(headers.Data);
    message.Digest = hash.result();
    // The extra CRLF makes sure the header block has ended before GMime parses it.
    if (GMimeMessage* parsed = parseMessage(headers.Data + "\r\n")) {
      const char* subject = g_mime_message_get_subject(parsed);
      message.Subject = subject ? QString::fromUtf8(subject) : QString();
      g_object_unref(parsed);
    }
    list << message;
  }
  LastReply = listReply;
  return true;
}

bool TPellReceiveMail::SaveAttachments(int number, const QString& folder, int& count, QStringList* files) {
  count = 0;
  QByteArray bytes;
  // A message over MaxMessageSize fails here with MessageTooLarge set, and the session is closed.
  if (!retrieve(number, bytes)) return false;
  TGPtr<GMimeMessage> message(parseMessage(bytes));
  // A message that GMime cannot parse counts as done: true, with count 0.
  if (!message) return true;
  QList<GMimePart*> parts;
  collectAttachments(g_mime_message_get_mime_part(message.get()), parts);
  const QDir dir(folder);
  for (GMimePart* part : parts) {
    const QString proposed = QString::fromUtf8(g_mime_part_get_filename(part));
    // OnFileName may rename the part; an empty name skips it.
    const QString name = OnFileName ? OnFileName(proposed) : proposed;
    if (name.isEmpty()) continue;
    const QByteArray content = decodedContent(part);
    // A hidden file first, renamed to its name without replacing anything, so that
    // no one sees a package half written.
    const QString target = dir.filePath(name);
    const QString part_ = dir.filePath(QStringLiteral(".") + name + QStringLiteral(".part"));
    QFile out(part_);
    QString reason;
    // NewOnly fails when the hidden file already exists; the file is readable and writable by the
    // owner only, and it is written in full, flushed and synced before it is renamed.
    const bool written = out.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                         out.write(content) == content.size() &&
                         out.flush() && PellSysUtils::FlushFileToDisk(part_);
    out.close();
    // MoveFileNoReplace does not overwrite an existing target, so a name already taken ends the
    // call with false; files saved before it stay in place and are counted in count.
    if (!written || !PellSysUtils::MoveFileNoReplace(part_, target, &reason)) {
      QFile::remove(part_);
      LastReply = QStringLiteral("Soubor %1 nelze zapsat%2").arg(target, reason.isEmpty() ? QString() : QStringLiteral(": ") + reason);
      return false;
    }
    ++count;
    if (files) *files << target;
  }
  return true;
}

bool TPellReceiveMail::DeleteMessage(int number) {
  if (!client_) {
    LastReply = QStringLiteral("Není spojení s POP3 serverem");
    return false;
  }
  // Under POP3, DELE only marks the message; the server removes it when the session ends with
  // QUIT.
  return client_->perform(
      *this, "pop3://" + Host.trimmed().toUtf8() + ':' + QByteArray::number(Port) + '/' + QByteArray::number(number),
      [](CURL* c) {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "DELE");
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
      });
}
