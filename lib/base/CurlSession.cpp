/*
 * Wraps one libcurl easy handle for repeated requests and turns libcurl results into Czech
 * messages. Perform resets the handle, applies the common settings and then the caller's setup,
 * and runs the transfer. While it runs, trace rebuilds reply_ from the header lines and progress
 * polls the cancel flag. After a failure, FailureDetail tries the TLS reason first, then the
 * server's reply, then CurlErrorText with the socket errno. reply_, complete_ and error_ describe
 * only the last Perform, so they are read after it and before the next one.
 */
#include "CurlSession.h"

#include <QFile>
#include <cctype>

#include "ErrorTexts.h"
#include "NetLibraries.h"

namespace {

// A reply longer than this is not kept whole: it only ends up in messages.
constexpr qsizetype kMaxReply = 4096;

}  // namespace

// The default case returns an empty text, which lets FailureDetail go on to the server's reply for
// any code that is not a TLS failure.
QString TlsFailureText(CURLcode code, const char* errorText) {
  QString reason;
  switch (code) {
    case CURLE_USE_SSL_FAILED:
      reason = QStringLiteral("server nenabízí šifrované spojení (TLS), přihlašovací údaje nebyly odeslány");
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
      reason = QStringLiteral("certifikát serveru nebyl ověřen, přihlašovací údaje nebyly odeslány");
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
      reason = QStringLiteral("šifrované spojení (TLS) se nepodařilo navázat, přihlašovací údaje nebyly odeslány");
      break;
    default:
      return {};
  }
  // curl's error buffer is used when it holds text, else curl_easy_strerror. Trimming means a
  // buffer of only whitespace leaves the bare reason.
  const QString detail = QString::fromUtf8(errorText && *errorText ? errorText : curl_easy_strerror(code)).trimmed();
  // For CURLE_PEER_FAILED_VERIFICATION with the detail "x", the result is the reason followed by "
  // (x)".
  return detail.isEmpty() ? reason : reason + QStringLiteral(" (") + detail + QLatin1Char(')');
}

QString CurlErrorText(CURLcode code, int osError) {
  QString reason;
  switch (code) {
    // CURLE_OK returns at once and ignores osError.
    case CURLE_OK: return QStringLiteral("bez chyby");
    case CURLE_UNSUPPORTED_PROTOCOL: reason = QStringLiteral("protokol není podporován"); break;
    case CURLE_URL_MALFORMAT: reason = QStringLiteral("neplatná adresa serveru"); break;
    case CURLE_COULDNT_RESOLVE_PROXY: reason = QStringLiteral("jméno proxy serveru nelze přeložit na adresu"); break;
    case CURLE_COULDNT_RESOLVE_HOST: reason = QStringLiteral("jméno serveru nelze přeložit na adresu"); break;
    case CURLE_COULDNT_CONNECT: reason = QStringLiteral("k serveru se nelze připojit"); break;
    case CURLE_WEIRD_SERVER_REPLY: reason = QStringLiteral("server odpověděl nesrozumitelně"); break;
    case CURLE_REMOTE_ACCESS_DENIED: reason = QStringLiteral("server odepřel přístup"); break;
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_ACCEPT_TIMEOUT:
      reason = QStringLiteral("server se nepřipojil zpět (aktivní režim FTP)");
      break;
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_CANT_GET_HOST:
      reason = QStringLiteral("server nabídl pro přenos dat nepoužitelnou adresu (pasivní režim FTP)");
      break;
    case CURLE_PARTIAL_FILE: reason = QStringLiteral("přenos souboru skončil předčasně"); break;
    case CURLE_FTP_COULDNT_RETR_FILE: reason = QStringLiteral("soubor ze serveru nelze stáhnout"); break;
    case CURLE_QUOTE_ERROR: reason = QStringLiteral("server odmítl příkaz"); break;
    case CURLE_WRITE_ERROR: reason = QStringLiteral("přijatá data nelze uložit"); break;
    case CURLE_UPLOAD_FAILED: reason = QStringLiteral("server odmítl uložit soubor"); break;
    case CURLE_READ_ERROR: reason = QStringLiteral("odesílaná data nelze přečíst"); break;
    case CURLE_OUT_OF_MEMORY: reason = QStringLiteral("nedostatek paměti"); break;
    case CURLE_OPERATION_TIMEDOUT: reason = QStringLiteral("server neodpověděl v časovém limitu"); break;
    case CURLE_FTP_PORT_FAILED: reason = QStringLiteral("server odmítl aktivní režim FTP"); break;
    case CURLE_RANGE_ERROR:
    case CURLE_BAD_DOWNLOAD_RESUME:
      reason = QStringLiteral("server nepodporuje navázání přenosu");
      break;
    case CURLE_ABORTED_BY_CALLBACK: reason = QStringLiteral("přerušeno uživatelem"); break;
    case CURLE_GOT_NOTHING: reason = QStringLiteral("server neposlal žádnou odpověď"); break;
    case CURLE_SEND_ERROR: reason = QStringLiteral("chyba při odesílání dat"); break;
    case CURLE_RECV_ERROR: reason = QStringLiteral("chyba při příjmu dat"); break;
    case CURLE_LOGIN_DENIED: reason = QStringLiteral("server odmítl přihlášení"); break;
    case CURLE_REMOTE_FILE_NOT_FOUND: reason = QStringLiteral("soubor na serveru neexistuje"); break;
    case CURLE_REMOTE_DISK_FULL: reason = QStringLiteral("na serveru není místo"); break;
    case CURLE_REMOTE_FILE_EXISTS: reason = QStringLiteral("soubor na serveru již existuje"); break;
    case CURLE_USE_SSL_FAILED: reason = QStringLiteral("server nenabízí šifrované spojení (TLS)"); break;
    case CURLE_PEER_FAILED_VERIFICATION: reason = QStringLiteral("certifikát serveru nebyl ověřen"); break;
    case CURLE_SSL_CONNECT_ERROR: reason = QStringLiteral("šifrované spojení (TLS) se nepodařilo navázat"); break;
    default:
      // Codes not listed return here with their number and libcurl's text and never get the system
      // reason.
      return QStringLiteral("chyba spojení %1 (%2)").arg(int(code)).arg(QString::fromUtf8(curl_easy_strerror(code)));
  }
  // An osError of 0 means no socket error was recorded, so the bare reason stands.
  if (!osError) return reason;
  // The callers' own words already say that no connection was made; the system
  // says why.
  if (code == CURLE_COULDNT_CONNECT) return SystemErrorText(osError);
  // For example, CURLE_RECV_ERROR with osError set gives "chyba při příjmu dat (" + the system
  // text + ")".
  return reason + QStringLiteral(" (") + SystemErrorText(osError) + QLatin1Char(')');
}

TCurlSession::TCurlSession() {
  InitNetLibraries();
  // curl_ may be null, which IsValid reports and the destructor checks. Perform does not check it,
  // so a valid session is its precondition.
  curl_ = curl_easy_init();
}

TCurlSession::~TCurlSession() {
  if (curl_) curl_easy_cleanup(curl_);
}

CURLcode TCurlSession::Perform(const TRequest& request, const std::function<void(CURL*)>& setup) {
  // The reset drops every option of the previous request, including those setup set. The reply
  // state and the error buffer are cleared so that nothing from that request carries over.
  curl_easy_reset(curl_);  // keeps the open connection
  reply_.clear();
  complete_ = false;
  error_[0] = 0;
  curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, error_);
  curl_easy_setopt(curl_, CURLOPT_URL, request.Url.constData());
  curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, request.Protocol);
  // The UTF-8 copies are locals that stay alive until curl_easy_perform below returns.
  const QByteArray user = request.UserName.toUtf8();
  const QByteArray password = request.Password.toUtf8();
  curl_easy_setopt(curl_, CURLOPT_USERNAME, user.constData());
  curl_easy_setopt(curl_, CURLOPT_PASSWORD, password.constData());
  // One Timeout bounds three waits: connecting, each server reply, and a transfer below 1 byte per
  // second for Timeout seconds.
  curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT, long(request.Timeout));
  curl_easy_setopt(curl_, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(request.Timeout));
  curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, long(request.Timeout));
  // With NOSIGNAL, libcurl raises no signals and installs no signal handlers while it waits.
  curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
  // Never CURLUSESSL_TRY: it would send the credentials in clear to a server (or a
  // man in the middle) that simply does not offer TLS.
  if (request.UseTLS) curl_easy_setopt(curl_, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
  const QByteArray trust = QFile::encodeName(request.TrustFile);
  // An empty name leaves libcurl's default certificate store.
  if (!trust.isEmpty()) curl_easy_setopt(curl_, CURLOPT_CAINFO, trust.constData());
  // trace receives header lines only while VERBOSE is on, and reply_ is built from those lines.
  curl_easy_setopt(curl_, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(curl_, CURLOPT_DEBUGFUNCTION, &TCurlSession::trace);
  curl_easy_setopt(curl_, CURLOPT_DEBUGDATA, this);
  if (request.Cancel) {
    // The transfer-info callback runs only when NOPROGRESS is 0, so the cancel poll needs both
    // settings.
    curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, &TCurlSession::progress);
    curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, request.Cancel);
  }
  // setup runs last, so any option it sets overrides the common settings above.
  setup(curl_);
  return curl_easy_perform(curl_);
}

QString TCurlSession::ReplyText() const { return QString::fromUtf8(reply_).trimmed(); }

QString TCurlSession::FailureDetail(CURLcode code) const {
  const QString tls = TlsFailureText(code, error_);
  if (!tls.isEmpty()) return tls;
  const QString reply = ReplyText();
  if (!reply.isEmpty()) return reply;
  // The OS errno is read only when the server said nothing; a value of 0 leaves CurlErrorText
  // without a system reason.
  long osError = 0;
  curl_easy_getinfo(curl_, CURLINFO_OS_ERRNO, &osError);
  return CurlErrorText(code, int(osError));
}

long TCurlSession::ResponseCode() const {
  long response = 0;
  curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &response);
  return response;
}

// libcurl calls this about once a second also while it only waits for the server.
int TCurlSession::progress(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // A nonzero return makes libcurl abort the transfer with CURLE_ABORTED_BY_CALLBACK. The pointer
  // is the request's Cancel flag, passed as XFERINFODATA.
  return static_cast<const std::atomic_bool*>(cancel)->load() ? 1 : 0;
}

int TCurlSession::trace(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto* self = static_cast<TCurlSession*>(user);
  if (type == CURLINFO_HEADER_OUT) {
    // Each command that is sent starts a fresh reply.
    self->reply_.clear();
    self->complete_ = false;
  } else if (type == CURLINFO_HEADER_IN) {
    // A line after a completed numbered reply starts the next reply, so the old text is dropped.
    if (self->complete_) self->reply_.clear();
    const QByteArray line(data, qsizetype(size));
    // The append is capped at kMaxReply: left() takes only the remaining room, so with 4090 bytes
    // held, a 20-byte line adds 6.
    if (self->reply_.size() < kMaxReply) self->reply_.append(line.left(kMaxReply - self->reply_.size()));
    // "226 Transfer complete" sets complete_, but "226-..." continuation lines and "+OK" lines do
    // not, so those lines accumulate until a final line or the next command.
    self->complete_ = line.size() >= 4 && std::isdigit(uchar(line[0])) && std::isdigit(uchar(line[1])) &&
                      std::isdigit(uchar(line[2])) && line[3] == ' ';
  }
  // A debug callback must return 0.
  return 0;
}
