/*
 * Sends mail over SMTP. During Login, libcurl opens the connection and runs TLS, the greeting,
 * EHLO and authentication. After that the nested TSmtpClient speaks MAIL FROM, RCPT TO, DATA, RSET
 * and QUIT itself over the raw connection through curl_easy_send and curl_easy_recv, and GMime
 * builds the message with its headers and attachments. Login creates the client, SendMail runs one
 * transaction per message, and Logout sends QUIT and drops the client. LastReply holds either the
 * last server reply or a failure text, and GetResultText and noteFailure turn it into log lines
 * and the stored failure text.
 */
#include "PellMailSynapse.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUrl>
#include <curl/curl.h>
#include <gmime/gmime.h>
#include <poll.h>


#include "CurlSession.h"
#include "NetLibraries.h"
#include "PellSysUtils.h"

namespace {

// Releases each GMime object reference taken by a *_new call when the pointer leaves scope, early
// returns included.
struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Text for a header or a log line: line ends and other control characters would
// start a header (or a log line) of their own, so they become blanks.
QString singleLine(const QString& text) {
  QString out = text;
  for (QChar& c : out) {
    // This catches CR, LF, tab and DEL, so a text such as "x\r\nBcc: y" stays on one header line
    // as "x  Bcc: y".
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = QLatin1Char(' ');
  }
  return out;
}

// The address of "Name <address>", or the text itself when it has no angle bracket.
QString bareAddress(const QString& text) {
  QString address = text;
  const qsizetype open = address.indexOf(QLatin1Char('<'));
  if (open >= 0) address.remove(0, open + 1);
  const qsizetype close = address.indexOf(QLatin1Char('>'));
  if (close >= 0) address.truncate(close);
  return address;
}

// An address as the envelope carries it: printable ASCII without blanks or angle
// brackets (an international domain in its ACE form). Empty when the address
// cannot go into an SMTP command unchanged.
QByteArray envelopeAddress(const QString& address) {
  // The last '@' splits the local part from the domain, so only the text after it is converted to
  // ACE.
  const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
  QString local = address, domain;
  if (at >= 0) {
    local = address.left(at);
    domain = address.mid(at + 1);
    const QByteArray ace = QUrl::toAce(domain);
    // QUrl::toAce returns empty for a domain it cannot convert, so a non-empty domain that yields
    // nothing is refused.
    if (!domain.isEmpty() && ace.isEmpty()) return {};
    domain = QString::fromLatin1(ace);
  }
  const QString whole = at >= 0 ? local + QLatin1Char('@') + domain : local;
  for (QChar c : whole) {
    const char16_t u = c.unicode();
    if (u <= 0x20 || u >= 0x7F || u == '<' || u == '>') return {};
  }
  return whole.toLatin1();
}

// The ASCII form of a host name, or of an IPv6 address in brackets; empty when
// the name holds anything else (a URL must not be built from it).
QByteArray urlHost(const QString& host) {
  QString h = host.trimmed();
  // Brackets are stripped first, so "[::1]" and "::1" are checked alike and both come out as
  // "[::1]".
  if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']'))) h = h.mid(1, h.size() - 2);
  // A colon is accepted only as part of an IPv6 address, so a "host:25" text fails setAddress and
  // gives empty.
  if (h.contains(QLatin1Char(':'))) {
    QHostAddress address;
    if (!address.setAddress(h) || address.protocol() != QAbstractSocket::IPv6Protocol) return {};
    return '[' + h.toLatin1() + ']';
  }
  // The pattern allows letters, digits, dots, hyphens and underscores, with a letter or digit at
  // both ends. It is tested after toAce, so a non-ASCII name passes in its ACE form.
  static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9._-]*[A-Za-z0-9])?$"));
  const QByteArray ace = QUrl::toAce(h);
  return valid.match(QString::fromLatin1(ace)).hasMatch() ? ace : QByteArray();
}

QByteArray ehloName() {
  QByteArray name;
  // Only letters, digits, dots and hyphens of the host name are kept, so the name can go into the
  // URL path and the Message-ID; an empty result becomes localhost.
  for (char c : QSysInfo::machineHostName().toLatin1()) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-') name += c;
  }
  return name.isEmpty() ? QByteArrayLiteral("localhost") : name;
}

const QString kInvalidAddress = QStringLiteral("Neplatná adresa");
const QString kCancelled = QStringLiteral("Přerušeno uživatelem.");

}  // namespace

// --- The connection ---------------------------------------------------------------

class TPellMailerSynapse::TSmtpClient {
 public:
  // Timeouts under one second become one second (0 gives 1000 ms), so neither wait nor the curl
  // timeouts ever get zero.
  TSmtpClient(int timeoutSeconds, const std::atomic_bool* cancel)
      : timeoutMs_(qMax(1, timeoutSeconds) * 1000), cancel_(cancel) {
    InitNetLibraries();
    // A null handle is not reported here; connect reports it as its first check.
    curl_ = curl_easy_init();
    errorBuffer_[0] = 0;
  }
  ~TSmtpClient() {
    if (curl_) curl_easy_cleanup(curl_);
  }
  TSmtpClient(const TSmtpClient&) = delete;
  TSmtpClient& operator=(const TSmtpClient&) = delete;

  // Connection, TLS, greeting, EHLO and authentication, all by libcurl.
  bool connect(const TPellSmtpServer& server, const QString& trustFile) {
    if (!curl_) return fail(QStringLiteral("Nelze vytvořit spojení."));
    const QByteArray host = urlHost(server.Host);
    if (host.isEmpty()) return fail(QStringLiteral("Neplatný název SMTP serveru: %1").arg(singleLine(server.Host)));
    const QString port = server.Port.trimmed();
    bool portOk = true;
    const int portNumber = port.toInt(&portOk);
    // An empty port means the scheme's default. Otherwise the port must be a number from 1 to
    // 65535: "587" passes, while "0" or "abc" fail.
    if (!port.isEmpty() && (!portOk || portNumber < 1 || portNumber > 65535)) {
      return fail(QStringLiteral("Neplatný port SMTP serveru: %1").arg(singleLine(port)));
    }
    // Only implicit TLS uses smtps. STARTTLS and no security both start with plain smtp, and
    // STARTTLS is enforced below.
    QByteArray url = server.Security == ssTls ? "smtps://" : "smtp://";
    url += host;
    if (!port.isEmpty()) url += ':' + QByteArray::number(portNumber);
    // libcurl sends the path of an SMTP URL as the domain in its EHLO.
    url += '/' + ehloName();
    const QByteArray user = server.User.toUtf8(), password = server.Password.toUtf8();

    curl_easy_setopt(curl_, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // With CONNECT_ONLY, perform stops once the session is set up and leaves the connection to
    // curl_easy_send and curl_easy_recv.
    curl_easy_setopt(curl_, CURLOPT_CONNECT_ONLY, 1L);
    // Keeps libcurl from using signals for its timeouts.
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT_MS, long(timeoutMs_));
    // The response timeout is given in whole seconds; timeoutMs_ is at least 1000, so this value
    // is at least 1.
    curl_easy_setopt(curl_, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(timeoutMs_ / 1000));
    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, errorBuffer_);
    // The replies of the server reach us only through the debug callback.
    curl_easy_setopt(curl_, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl_, CURLOPT_DEBUGFUNCTION, &TSmtpClient::debugCallback);
    curl_easy_setopt(curl_, CURLOPT_DEBUGDATA, this);
    // The progress callback is set only when there is a cancel flag; it aborts perform once the
    // flag is set.
    if (cancel_) {
      curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, &TSmtpClient::progress);
      curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, this);
    }
    // STARTTLS is required once asked for: a server that does not offer it (or a man
    // in the middle that strips it) gets no credentials and no mail.
    if (server.Security == ssStartTls) curl_easy_setopt(curl_, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    const QByteArray trust = QFile::encodeName(trustFile);
    // An empty TrustFile leaves CAINFO unset, so libcurl uses its own default.
    if (!trust.isEmpty()) curl_easy_setopt(curl_, CURLOPT_CAINFO, trust.constData());
    // Without a user name no credentials are set, and libcurl does not authenticate.
    if (!user.isEmpty()) {
      curl_easy_setopt(curl_, CURLOPT_USERNAME, user.constData());
      curl_easy_setopt(curl_, CURLOPT_PASSWORD, password.constData());
    }
    const CURLcode rc = curl_easy_perform(curl_);
    if (rc == CURLE_OK) return true;
    const QString tls = TlsFailureText(rc, errorBuffer_);
    // When TlsFailureText has a text for this failure, that text leads the message. A refusing
    // reply (code 400 or more) seen by the debug callback is appended after a slash.
    if (!tls.isEmpty()) {
      const QString reply = replyCode(LastReply) >= 400 ? QStringLiteral(" / ") + LastReply : QString();
      return fail(QStringLiteral("Nelze se připojit k SMTP serveru: ") + tls + reply);
    }
    // A refusal keeps the server's reply; a transport failure has only curl's text.
    if (replyCode(LastReply) < 400) fail(curlError(QStringLiteral("Nelze se připojit k SMTP serveru"), rc));
    return false;
  }

  // Sends one command line and reads the reply. False when the connection fails.
  bool command(const QByteArray& line, int* code) {
    *code = 0;
    // The CRLF is added here, so callers pass bare commands such as "QUIT".
    return send(line + "\r\n") && readReply(code);
  }

  bool send(const QByteArray& bytes) {
    // curl_easy_send may take part of the bytes, or none with CURLE_AGAIN. The loop waits until
    // the socket is writable and resends from done until every byte is out.
    qsizetype done = 0;
    while (done < bytes.size()) {
      size_t sent = 0;
      const CURLcode rc = curl_easy_send(curl_, bytes.constData() + done, size_t(bytes.size() - done), &sent);
      if (rc == CURLE_AGAIN) {
        if (!wait(POLLOUT)) return false;
        continue;
      }
      if (rc != CURLE_OK) return fail(curlError(QStringLiteral("Spojení se serverem bylo přerušeno"), rc));
      done += qsizetype(sent);
    }
    return true;
  }

  // Reads a whole (possibly multi-line) reply; its last line becomes LastReply.
  bool readReply(int* code) {
    QByteArray line;
    // A line whose fourth character is '-' continues the reply, as in "250-SIZE 1000". The loop
    // stops at the first line without it, such as "250 OK", or at any line shorter than four
    // characters.
    do {
      if (!readLine(&line)) return false;
      LastReply = QString::fromUtf8(line);
    } while (line.size() >= 4 && line[3] == '-');
    *code = replyCode(LastReply);
    return true;
  }

  static int replyCode(const QString& line) {
    bool ok = false;
    const int code = line.left(3).toInt(&ok);
    // Three leading digits give the code and anything else gives 0. "550 5.1.1 no" gives 550,
    // while the texts set by fail() give 0 and never count as server replies.
    return ok && line.size() >= 3 ? code : 0;
  }

  QString LastReply;
  QString Greeting;
  QStringList EhloLines;
  bool AuthDone = false;
  bool Pending = false;  // a transaction was begun and not finished

 private:
  // Puts the failure text where replies go, so callers read one place either way. Always returns
  // false, so callers can write return fail(...).
  bool fail(const QString& text) {
    LastReply = text;
    return false;
  }

  // What failed, then why, both in Czech.
  QString curlError(const QString& what, CURLcode rc) const {
    // Adds the OS error number (0 when there is none) to CurlErrorText for transport failures.
    long osError = 0;
    curl_easy_getinfo(curl_, CURLINFO_OS_ERRNO, &osError);
    return what + QStringLiteral(": ") + CurlErrorText(rc, int(osError));
  }

  bool wait(short events) {
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(curl_, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK || socket == CURL_SOCKET_BAD) {
      return fail(QStringLiteral("Spojení se serverem bylo přerušeno."));
    }
    pollfd fd{socket, events, 0};
    // In short steps while a cancel flag may end the wait.
    int ready = 0;
    // With a cancel flag, the wait is cut into polls of at most 200 ms, and the flag is checked
    // before each one: a 30 s timeout gives up to 150 polls. Without a flag, a single poll covers
    // the whole timeout.
    for (int waited = 0; waited < timeoutMs_ && ready == 0; waited += kCancelStepMs) {
      if (cancelled()) return fail(kCancelled);
      ready = poll(&fd, 1, cancel_ ? qMin(kCancelStepMs, timeoutMs_ - waited) : timeoutMs_);
      if (!cancel_) break;
    }
    // Zero means nothing became ready within the whole timeout; a negative value is a poll error.
    if (ready == 0) return fail(QStringLiteral("Server neodpověděl včas."));
    if (ready < 0) return fail(QStringLiteral("Spojení se serverem bylo přerušeno."));
    return true;
  }

  bool readLine(QByteArray* line) {
    for (;;) {
      // Buffered input is served first. Bytes after the line end stay in input_ for the next call,
      // because one read may bring several lines.
      const qsizetype end = input_.indexOf('\n');
      if (end >= 0) {
        *line = input_.left(end);
        input_.remove(0, end + 1);
        if (line->endsWith('\r')) line->chop(1);
        return true;
      }
      // Input of more than 64 KiB without a line end is refused instead of being buffered further.
      if (input_.size() > 65536) return fail(QStringLiteral("Neplatná odpověď serveru."));
      char buffer[4096];
      size_t received = 0;
      const CURLcode rc = curl_easy_recv(curl_, buffer, sizeof buffer, &received);
      if (rc == CURLE_AGAIN) {
        if (!wait(POLLIN)) return false;
        continue;
      }
      if (rc != CURLE_OK) return fail(curlError(QStringLiteral("Spojení se serverem bylo přerušeno"), rc));
      // A read that returns CURLE_OK with zero bytes means the server closed the connection.
      if (received == 0) return fail(QStringLiteral("Spojení se serverem bylo přerušeno."));
      input_.append(buffer, qsizetype(received));
    }
  }

  bool cancelled() const { return cancel_ && cancel_->load(); }
  // A nonzero return makes libcurl abort, which ends curl_easy_perform in connect.
  static int progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<TSmtpClient*>(self)->cancelled() ? 1 : 0;
  }

  // Keeps the reply lines that libcurl reads while it opens the connection. What
  // libcurl sends is never looked at: it holds the credentials.
  static int debugCallback(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    auto* self = static_cast<TSmtpClient*>(user);
    if (type == CURLINFO_HEADER_OUT) {
      // Outgoing lines are only tested for EHLO. Each EHLO clears the list, so a later EHLO
      // replaces the capabilities gathered before it.
      self->inEhlo_ = size >= 4 && qstrnicmp(data, "EHLO", 4) == 0;
      if (self->inEhlo_) self->EhloLines.clear();
    } else if (type == CURLINFO_HEADER_IN) {
      // Incoming data may hold part of a line or several lines; partial_ keeps the unfinished rest
      // until its line end arrives.
      self->partial_.append(data, qsizetype(size));
      qsizetype end;
      while ((end = self->partial_.indexOf('\n')) >= 0) {
        QByteArray line = self->partial_.left(end);
        self->partial_.remove(0, end + 1);
        if (line.endsWith('\r')) line.chop(1);
        self->replyLine(QString::fromUtf8(line));
      }
    }
    return 0;
  }

  void replyLine(const QString& line) {
    LastReply = line;
    // Only the first 220 line is kept, so the 220 answer to STARTTLS that comes later does not
    // replace the greeting.
    if (Greeting.isEmpty() && line.startsWith(QLatin1String("220"))) Greeting = line;
    // Login reads this flag to log the authentication result.
    if (line.startsWith(QLatin1String("235"))) AuthDone = true;
    if (inEhlo_) {
      EhloLines << line;
      // The EHLO list ends with its first line that is not a '-' continuation.
      if (line.size() < 4 || line[3] != QLatin1Char('-')) inEhlo_ = false;
    }
  }

  CURL* curl_ = nullptr;
  char errorBuffer_[CURL_ERROR_SIZE];
  int timeoutMs_;
  const std::atomic_bool* cancel_;
  static constexpr int kCancelStepMs = 200;
  QByteArray input_;
  QByteArray partial_;
  bool inEhlo_ = false;
};

// --- The sender ----------------------------------------------------------------------

TPellMailerSynapse::TPellMailerSynapse() = default;

TPellMailerSynapse::~TPellMailerSynapse() {
  // Sends QUIT when still logged in, so destroying a sender also ends its session.
  if (LoggedIn) Logout();
}

bool TPellMailerSynapse::Login(const TPellSmtpServer* server) {
  if (!TPellSmtpMailer::Login(server)) return false;
  bool result = false;
  // Cleared at each login and set again only by noteFailure.
  failure_.clear();
  try {
    // A fresh client for each login, so the input buffers, greeting and EHLO lines never carry
    // over from an earlier session.
    client_ = std::make_unique<TSmtpClient>(Timeout, Cancel);
    result = client_->connect(*server, TrustFile);
    if (!result) {
      DoLog(QStringLiteral("# SMTP Login failed: ") + GetResultText());
      const int code = TSmtpClient::replyCode(client_->LastReply);
      // Codes 530 to 539 (such as 535) pick the rejected-login text. Any other failure, including
      // a transport error with code 0, picks the refused-connection text.
      noteFailure(code >= 530 && code < 540 ? QStringLiteral("SMTP server odmítl přihlášení")
                                            : QStringLiteral("SMTP server odmítl spojení"));
    } else {
      DoLog(QStringLiteral("* SMTP Login ok"));
      if (server->Security != ssNone) {
        // With any security setting, the log states whether a 235 reply was seen; an empty user
        // name counts as ok, since no login was asked for.
        DoLog(server->User.isEmpty() || client_->AuthDone ? QStringLiteral("* Authentication ok")
                                                           : QStringLiteral("# Authentication failed"));
      }
    }
  } catch (...) {
    // Any exception counts as a failed login and leaves LoggedIn false.
    result = false;
  }
  LoggedIn = result;
  return result;
}

bool TPellMailerSynapse::Logout() {
  if (!LoggedIn) return false;
  int code = 0;
  // Only a 221 reply counts as a clean logout; the client is dropped below either way.
  const bool ok = client_ && client_->command("QUIT", &code) && code == 221;
  DoLog(ok ? QStringLiteral("* Logout ok") : QStringLiteral("# Logout failed: ") + GetResultText());
  client_.reset();
  LoggedIn = false;
  return ok;
}

// A reply of the server is its own words (English mostly): in parentheses after the
// Czech step. Anything else the client says is Czech already and says why.
void TPellMailerSynapse::noteFailure(const QString& step) {
  if (!client_) return;
  const QString reply = client_->LastReply.trimmed();
  QString text;
  // A server reply keeps its own words. For example, "550 5.1.1 User unknown" becomes step + "
  // (550 5.1.1 User unknown; Permanent Failure: Bad destination mailbox address)".
  if (TSmtpClient::replyCode(reply) >= 400) {
    const QString meaning = EnhancedCodeText(reply);
    text = step + QStringLiteral(" (") + reply + (meaning.isEmpty() ? QString() : QStringLiteral("; ") + meaning) +
           QLatin1Char(')');
  } else if (reply.isEmpty()) {
    text = step;
  } else if (reply.startsWith(QStringLiteral("Nelze se připojit"))) {
    text = reply;  // names the step itself
  } else {
    // Other client texts follow a colon, with their first letter lowered so that the sentence
    // reads on.
    text = step + QStringLiteral(": ") + reply.left(1).toLower() + reply.mid(1);
  }
  // A closing full stop is added only when missing, for example after the ')' of a server reply.
  if (!text.endsWith(QLatin1Char('.'))) text += QLatin1Char('.');
  failure_ = text;
}

QString TPellMailerSynapse::GetResultText() const {
  if (!client_) return {};
  // When the reply has no enhanced status code, the part after the slash stays empty.
  return client_->LastReply + QStringLiteral(" / ") + EnhancedCodeText(client_->LastReply);
}

bool TPellMailerSynapse::SendMail(const TPellMail* mail) {
  if (!LoggedIn || !mail || !client_) return false;
  TSmtpClient& client = *client_;
  int code = 0;
  // A transaction left open by an earlier failed send would make the server refuse a new MAIL
  // FROM.
  if (client.Pending) {
    // A transaction left open by an earlier message is dropped first.
    client.command("RSET", &code);
    client.Pending = false;
  }
  // The second word of the greeting, the one after the code, is used only in the debug line below.
  const QStringList greeting = client.Greeting.split(QLatin1Char(' '));
  qsizetype sizeLimit = 0;
  for (const QString& line : client.EhloLines) {
    // mid(4) skips the code and its separator, and mid(9) also skips "SIZE ", so "250-SIZE
    // 10240000" gives 10240000; the value is only logged.
    if (line.mid(4).startsWith(QLatin1String("SIZE "), Qt::CaseInsensitive)) sizeLimit = line.mid(9).toLongLong();
  }
  qCDebug(lcPellMail).noquote() << "SMTP server" << greeting.value(1) << "ESMTP" << !client.EhloLines.isEmpty()
                                << "size limit" << sizeLimit << "client max size" << 0;
  for (const QString& line : client.EhloLines) qCDebug(lcPellMail).noquote() << line;

  const QString from = bareAddress(mail->From);
  const QByteArray fromBytes = envelopeAddress(from);
  // Set before MAIL FROM, so that if any later step fails the next SendMail starts with RSET.
  client.Pending = true;
  bool fromOk;
  // An empty sender goes out as MAIL FROM:<>; only a non-empty address that envelopeAddress
  // refuses stops here.
  if (fromBytes.isEmpty() && !from.isEmpty()) {
    client.LastReply = kInvalidAddress;
    fromOk = false;
  } else {
    fromOk = client.command("MAIL FROM:<" + fromBytes + '>', &code) && code == 250;
  }
  if (!fromOk) {
    DoLog(QStringLiteral("# MailFrom(%1) failed: %2").arg(singleLine(from), GetResultText()));
    noteFailure(QStringLiteral("SMTP server nepřijal odesílatele %1").arg(singleLine(from)));
    return false;
  }
  DoLog(QStringLiteral("* MailFrom(%1): %2").arg(from, GetResultText()));

  // All three lists go through one comma split. Bcc addresses reach only the envelope, because
  // buildMessage writes just the From, To and Cc headers.
  const QStringList items = PellSysUtils::FromCommaText(
      mail->ToList + QLatin1Char(',') + mail->CcList + QLatin1Char(',') + mail->BccList);
  QStringList done;
  int accepted = 0;
  for (const QString& item : items) {
    // "Name <address>" is split into words by the list rules: the bracketed word
    // carries the address, the name's words are skipped.
    const QString address = bareAddress(item.trimmed()).trimmed();
    if (address.size() <= 4 || !address.contains(QLatin1Char('@'))) continue;
    // The check ignores case, so an address that appears in both To and Cc gets one RCPT.
    if (done.contains(address, Qt::CaseInsensitive)) continue;
    done << address;
    const QByteArray bytes = envelopeAddress(address);
    bool ok;
    if (bytes.isEmpty()) {
      client.LastReply = kInvalidAddress;
      ok = false;
    } else {
      // 251 (the server will forward the mail) also counts as accepted.
      ok = client.command("RCPT TO:<" + bytes + '>', &code) && (code == 250 || code == 251);
    }
    if (ok) {
      ++accepted;
      DoLog(QStringLiteral("* MailTo(%1): %2").arg(address, GetResultText()));
    } else {
      DoLog(QStringLiteral("# MailTo(%1) failed: %2").arg(singleLine(address), GetResultText()));
      noteFailure(QStringLiteral("SMTP server nepřijal adresáta %1").arg(singleLine(address)));
    }
  }
  // A refused recipient is only logged and noted. The message goes out when at least one recipient
  // was accepted; with none, Pending stays set for the next RSET.
  if (accepted == 0) return false;

  const QByteArray message = buildMessage(*mail);
  QByteArray data;
  // The reserve leaves room for about one doubled dot per 50 bytes plus the terminator.
  data.reserve(message.size() + message.size() / 50 + 8);
  for (qsizetype start = 0; start < message.size();) {
    qsizetype end = message.indexOf('\n', start);
    end = end < 0 ? message.size() : end + 1;
    // Example: a line ".x" is sent as "..x", so the server never mistakes it for the end of the
    // data.
    if (message[start] == '.') data += '.';  // a line that starts with a dot is doubled
    data.append(message.constData() + start, end - start);
    start = end;
  }
  // The lone dot must start a line of its own, so a missing final CRLF is added first.
  if (!data.endsWith("\r\n")) data += "\r\n";
  data += ".\r\n";
  // DATA must be answered with 354 before the content is sent, and the reply after the lone dot
  // must be 250.
  const bool ok = client.command("DATA", &code) && code == 354 && client.send(data) && client.readReply(&code) &&
                  code == 250;
  if (!ok) {
    DoLog(QStringLiteral("# MailData failed: ") + GetResultText());
    noteFailure(QStringLiteral("SMTP server zprávu nepřijal"));
    return false;
  }
  // Only a message the server accepted in full clears Pending.
  client.Pending = false;
  DoLog(QStringLiteral("* MailData: ") + GetResultText());
  return true;
}

QByteArray TPellMailerSynapse::buildMessage(const TPellMail& mail) {
  InitNetLibraries();
  GObjectPtr<GMimeMessage> message(g_mime_message_new(TRUE));
  GMimeParserOptions* options = g_mime_parser_options_get_default();
  // Control characters are blanked before parsing, as in every header value here. An empty or
  // unparsable list adds no header.
  auto addAddresses = [&](GMimeAddressType type, const QString& text) {
    const QByteArray utf8 = singleLine(text).trimmed().toUtf8();
    if (utf8.isEmpty()) return;
    GObjectPtr<InternetAddressList> list(internet_address_list_parse(options, utf8.constData()));
    if (list) internet_address_list_append(g_mime_message_get_addresses(message.get(), type), list.get());
  };
  addAddresses(GMIME_ADDRESS_TYPE_FROM, mail.From);
  addAddresses(GMIME_ADDRESS_TYPE_TO, mail.ToList);
  addAddresses(GMIME_ADDRESS_TYPE_CC, mail.CcList);
  g_mime_message_set_subject(message.get(), singleLine(mail.Subject).toUtf8().constData(), "utf-8");
  GDateTime* now = g_date_time_new_now_local();
  g_mime_message_set_date(message.get(), now);
  g_date_time_unref(now);
  // The Message-ID uses the same cleaned host name as the EHLO.
  char* messageId = g_mime_utils_generate_message_id(ehloName().constData());
  g_mime_message_set_message_id(message.get(), messageId);
  g_free(messageId);

  // The result is a multipart/mixed that holds a multipart/related with the text part, followed by
  // one part per attachment.
  GObjectPtr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
  GObjectPtr<GMimeMultipart> related(g_mime_multipart_new_with_subtype("related"));
  GObjectPtr<GMimeTextPart> text(g_mime_text_part_new_with_subtype("plain"));
  QString body = mail.Body;
  // Line ends become LF for GMime; the written message is turned into CRLF at the end.
  body.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
  g_mime_text_part_set_text(text.get(), body.toUtf8().constData());
  // Quoted-printable keeps the UTF-8 text within 7 bits and in short lines.
  g_mime_part_set_content_encoding(GMIME_PART(text.get()), GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE);
  g_mime_multipart_add(related.get(), GMIME_OBJECT(text.get()));
  g_mime_multipart_add(mixed.get(), GMIME_OBJECT(related.get()));

  QString attachments = mail.Attachments;
  attachments.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
  // One file name per line; empty lines are skipped.
  for (const QString& fileName : attachments.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    QFile file(fileName);
    // A missing or unreadable file is logged and left out, and the mail is still sent.
    if (!QFileInfo(fileName).isFile() || !file.open(QIODevice::ReadOnly)) {
      DoLog(QStringLiteral("# Chyba při načítání přílohy: ") + singleLine(fileName));
      continue;
    }
    const QByteArray content = file.readAll();
    GObjectPtr<GMimePart> part(g_mime_part_new_with_type("application", "octet-stream"));
    g_mime_object_set_disposition(GMIME_OBJECT(part.get()), GMIME_DISPOSITION_ATTACHMENT);
    g_mime_part_set_filename(part.get(), singleLine(QFileInfo(fileName).fileName()).toUtf8().constData());
    GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(content.constData(), size_t(content.size())));
    GObjectPtr<GMimeDataWrapper> wrapper(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(part.get(), wrapper.get());
    // Every attachment is encoded as base64, whatever its content.
    g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_BASE64);
    g_mime_multipart_add(mixed.get(), GMIME_OBJECT(part.get()));
  }
  g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(mixed.get()));

  GObjectPtr<GMimeStream> out(g_mime_stream_mem_new());
  g_mime_object_write_to_stream(GMIME_OBJECT(message.get()), nullptr, out.get());
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
  QByteArray result(reinterpret_cast<const char*>(bytes->data), qsizetype(bytes->len));
  // Encoded parts and cleaned headers hold no bare CR: every LF is a line end.
  result.replace("\r\n", "\n").replace("\n", "\r\n");
  return result;
}

QString TPellMailerSynapse::EnhancedCodeText(const QString& replyLine) {
  // Example: "550 5.1.1 User unknown" captures 5, 1 and 1. The class must be 2, 4 or 5, the only
  // filled entries of classes, so indexing with it stays within the array.
  static const QRegularExpression re(QStringLiteral("^\\d{3}[ -]([245])\\.(\\d{1,3})\\.(\\d{1,3})(\\s|$)"));
  const auto m = re.match(replyLine);
  if (!m.hasMatch()) return {};
  static const char* const classes[] = {"", "", "Success", "", "Persistent Transient Failure", "Permanent Failure"};
  struct Detail {
    int subject, detail;
    const char* text;
  };
  static const Detail details[] = {
      {0, 0, "Other undefined Status"},
      {1, 0, "Other address status"},
      {1, 1, "Bad destination mailbox address"},
      {1, 2, "Bad destination system address"},
      {1, 3, "Bad destination mailbox address syntax"},
      {1, 4, "Destination mailbox address ambiguous"},
      {1, 5, "Destination address valid"},
      {1, 6, "Destination mailbox has moved, No forwarding address"},
      {1, 7, "Bad sender's mailbox address syntax"},
      {1, 8, "Bad sender's system address"},
      {2, 0, "Other or undefined mailbox status"},
      {2, 1, "Mailbox disabled, not accepting messages"},
      {2, 2, "Mailbox full"},
      {2, 3, "Message length exceeds administrative limit"},
      {2, 4, "Mailing list expansion problem"},
      {3, 0, "Other or undefined mail system status"},
      {3, 1, "Mail system full"},
      {3, 2, "System not accepting network messages"},
      {3, 3, "System not capable of selected features"},
      {3, 4, "Message too big for system"},
      {3, 5, "System incorrectly configured"},
      {4, 0, "Other or undefined network or routing status"},
      {4, 1, "No answer from host"},
      {4, 2, "Bad connection"},
      {4, 3, "Directory server failure"},
      {4, 4, "Unable to route"},
      {4, 5, "Mail system congestion"},
      {4, 6, "Routing loop detected"},
      {4, 7, "Delivery time expired"},
      {5, 0, "Other or undefined protocol status"},
      {5, 1, "Invalid command"},
      {5, 2, "Syntax error"},
      {5, 3, "Too many recipients"},
      {5, 4, "Invalid command arguments"},
      {5, 5, "Wrong protocol version"},
      {5, 6, "Authentication exchange line is too long"},
      {6, 0, "Other or undefined media error"},
      {6, 1, "Media not supported"},
      {6, 2, "Conversion required and prohibited"},
      {6, 3, "Conversion required but not supported"},
      {6, 4, "Conversion with loss performed"},
      {6, 5, "Conversion failed"},
      {7, 0, "Other or undefined security status"},
      {7, 1, "Delivery not authorized, message refused"},
      {7, 2, "Mailing list expansion prohibited"},
      {7, 3, "Security conversion required but not possible"},
      {7, 4, "Security features not supported"},
      {7, 5, "Cryptographic failure"},
      {7, 6, "Cryptographic algorithm not supported"},
      {7, 7, "Message integrity failure"},
      {7, 8, "Authentication credentials invalid"},
      {7, 9, "Authentication mechanism is too weak"},
      {7, 10, "Encryption needed"},
      {7, 11, "Encryption required for requested authentication mechanism"},
  };
  const int cls = m.captured(1).toInt(), subject = m.captured(2).toInt(), detail = m.captured(3).toInt();
  const char* text = nullptr;
  // The exact subject and detail are tried first: 5.2.2 gives Mailbox full.
  for (const Detail& d : details) {
    if (d.subject == subject && d.detail == detail) text = d.text;
  }
  // An unknown detail falls back to the entry with the same subject and detail 0: 4.2.9 gives
  // Other or undefined mailbox status.
  if (!text) {
    for (const Detail& d : details) {
      if (d.subject == subject && d.detail == 0) text = d.text;
    }
  }
  // An unknown subject, such as 4.9.9, gives the first entry.
  if (!text) text = details[0].text;
  // Example result: "Permanent Failure: Mailbox full".
  return QString::fromLatin1(classes[cls]) + QStringLiteral(": ") + QString::fromLatin1(text);
}
