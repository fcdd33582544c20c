/*
 * Connects to IMAP servers through libetpan, checks their TLS certificates with GnuTLS, and parses
 * fetched messages with GMime into header, body text and attachment files. TPellImapClient holds
 * one connection: Login opens, secures and authenticates it, and Select, List, SearchSince, the
 * fetches and StoreFlag each return false when Connected() does not hold. close drops the
 * connection together with the one-message cache that FetchMessage keeps. TImapMessage first
 * prices the message with HeaderCost and refuses to parse one whose header lines and parts would
 * cost too much. Otherwise it parses once and answers header, body, name and file questions from
 * that tree. The PellIMAP free functions wrap both for callers: folder names go through modified
 * UTF-7 both ways, attachments are planned against the target folder's names before they are
 * written, and ListAccountFolders runs a whole login, list and logout round.
 */
#include "PellIMAP.h"

#include <gmime/gmime.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <libetpan/libetpan.h>

#include <QDir>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <atomic>
#include <vector>

#include "PellDebug.h"

#include "ErrorTexts.h"
#include "NetLibraries.h"
#include "PellSysUtils.h"

namespace {

// Owns a libetpan object with its free function.
template <typename T, void (*Free)(T*)>
struct TOwned {
  // The owned object; it may be null, and then the destructor frees nothing.
  T* p;
  explicit TOwned(T* value) : p(value) {}
  // Freeing only non-null pointers lets a failed libetpan constructor's null result be wrapped
  // without a check.
  ~TOwned() {
    if (p) Free(p);
  }
  // Copies are deleted so that one pointer is never freed twice.
  TOwned(const TOwned&) = delete;
  TOwned& operator=(const TOwned&) = delete;
};

// libetpan's connect reports success with any of three codes, depending on the server's greeting;
// all of them count as a working connection.
bool connectedOk(int r) {
  return r == MAILIMAP_NO_ERROR || r == MAILIMAP_NO_ERROR_AUTHENTICATED || r == MAILIMAP_NO_ERROR_NON_AUTHENTICATED;
}

// Maps a null pointer to an empty QString; used for optional fields from libetpan and GMime.
QString fromUtf8(const char* text) { return text ? QString::fromUtf8(text) : QString(); }

// Why GnuTLS did not trust a chain, in words a user can act on.
QString CertificateStatusText(unsigned status, const QString& host) {
  // Each set status bit adds one reason. For example, a status with SIGNER_NOT_FOUND and EXPIRED
  // gives two reasons joined by ", ".
  QStringList reasons;
  if (status & GNUTLS_CERT_SIGNER_NOT_FOUND) reasons << QStringLiteral("vydavatel certifikátu není mezi důvěryhodnými");
  if (status & GNUTLS_CERT_UNEXPECTED_OWNER) reasons << QStringLiteral("certifikát nepatří serveru %1").arg(host);
  if (status & GNUTLS_CERT_EXPIRED) reasons << QStringLiteral("platnost certifikátu skončila");
  if (status & GNUTLS_CERT_NOT_ACTIVATED) reasons << QStringLiteral("certifikát ještě neplatí");
  if (status & GNUTLS_CERT_REVOKED) reasons << QStringLiteral("certifikát byl odvolán");
  // A status whose bits are none of those above still gets a general reason, so the text is never
  // empty.
  if (reasons.isEmpty()) reasons << QStringLiteral("certifikát nelze ověřit");
  return reasons.join(QStringLiteral(", "));
}

}  // namespace

// --- TPellImapClient -------------------------------------------------------------------------

TPellImapClient::TPellImapClient() = default;

// Only frees the session through close; no LOGOUT is sent from here.
TPellImapClient::~TPellImapClient() { close(); }

// Can be called any number of times. Dropping the cached message matters: a later connection
// numbers its messages anew, so the old bytes must not be returned for the same number.
void TPellImapClient::close() {
  if (imap_) mailimap_free(imap_);
  imap_ = nullptr;
  loggedIn_ = false;
  cachedNumber_ = 0;
  cachedMessage_.clear();
}

// Always returns false, so callers can write "return r == MAILIMAP_NO_ERROR || fail(...)". The
// step name and code go into lastError_, followed by the server's last response text when there is
// one.
bool TPellImapClient::fail(const QString& step, int code) {
  lastError_ = step + QStringLiteral(" (%1)").arg(code);
  if (imap_ && imap_->imap_response) lastError_ += QStringLiteral(": ") + fromUtf8(imap_->imap_response);
  return false;
}

// Falls back to the same default ports as Login (993 with FullSSL, otherwise 143), so messages
// name the port that was actually tried.
QString TPellImapClient::ServerText() const {
  const QString port = TargetPort.trimmed().isEmpty() ? QString::number(FullSSL ? 993 : 143) : TargetPort.trimmed();
  return TargetHost.trimmed() + QLatin1Char(':') + port;
}

// loginFailure_ gets the Czech reason meant for the user, while lastError_ keeps the technical
// detail set before. The half-open connection is freed.
bool TPellImapClient::refuseLogin(const QString& reason) {
  loginFailure_ = reason;
  close();
  return false;
}

bool TPellImapClient::Login() {
  // Any earlier session is dropped first, so Login can be called again to reconnect.
  close();
  lastError_.clear();
  loginFailure_.clear();
  bool portOk = true;
  // An empty port takes the default. Otherwise toInt must succeed and fall in 1..65535: "abc"
  // clears portOk, and "70000" is out of range.
  const int port = TargetPort.trimmed().isEmpty() ? (FullSSL ? 993 : 143) : TargetPort.trimmed().toInt(&portOk);
  if (!portOk || port <= 0 || port > 65535) {
    lastError_ = QStringLiteral("Invalid port: ") + TargetPort;
    return refuseLogin(QStringLiteral("neplatný port „%1“").arg(TargetPort.trimmed()));
  }
  imap_ = mailimap_new(0, nullptr);
  if (!imap_) {
    fail(QStringLiteral("mailimap_new"), -1);
    return refuseLogin(QStringLiteral("nedostatek paměti"));
  }
  // Timeout is in seconds here, as the 900 factor against milliseconds below shows. With 30, a
  // connect that fails after 27000 ms or more counts as a timeout.
  mailimap_set_timeout(imap_, Timeout);
  const QByteArray host = TargetHost.trimmed().toUtf8();
  // The timer measures only the connect. It is used to tell a timeout from the other failures.
  QElapsedTimer connecting;
  connecting.start();
  int r = FullSSL ? mailimap_ssl_connect(imap_, host.constData(), quint16(port))
                  : mailimap_socket_connect(imap_, host.constData(), quint16(port));
  if (!connectedOk(r)) {
    fail(QStringLiteral("Connect"), r);
    // The library says only that it failed; the cause, as the POP3, FTP and SMTP
    // clients name it, is found here: the name, the wait, the refusal.
    const bool waitedOut = connecting.elapsed() >= qint64(Timeout) * 900;  // the whole wait, give or take
    // An SSL error that comes quickly means the handshake failed. An SSL error after the full wait
    // falls through and is reported as a timeout.
    if (r == MAILIMAP_ERROR_SSL && !waitedOut)
      return refuseLogin(QStringLiteral("šifrované spojení (SSL) se nepodařilo navázat"));
    // A refused connection to a name that is not a literal address (QHostAddress stays null) is
    // looked up again with a blocking QHostInfo query. If that lookup fails, the name is reported
    // as the cause.
    if (r == MAILIMAP_ERROR_CONNECTION_REFUSED && QHostAddress(QString::fromUtf8(host)).isNull() &&
        QHostInfo::fromName(QString::fromUtf8(host)).error() != QHostInfo::NoError)
      return refuseLogin(QStringLiteral("jméno serveru nelze přeložit na adresu"));
    if (waitedOut) return refuseLogin(QStringLiteral("server neodpověděl v časovém limitu"));
    if (r == MAILIMAP_ERROR_CONNECTION_REFUSED) return refuseLogin(QStringLiteral("spojení bylo odmítnuto"));
    // Any other failure that came before the timeout ends up here.
    return refuseLogin(QStringLiteral("server neodpověděl jako IMAP server nebo spojení přerušil"));
  }
  // STARTTLS is only tried on a plain connection. If it fails, Login stops before the credentials
  // are sent.
  if (!FullSSL && AutoTLS) {
    r = mailimap_socket_starttls(imap_);
    if (r != MAILIMAP_NO_ERROR) {
      fail(QStringLiteral("STARTTLS"), r);
      return refuseLogin(
          QStringLiteral("server nepřijal šifrované spojení (STARTTLS), přihlašovací údaje nebyly odeslány"));
    }
  }
  // The certificate is checked after encryption is up and before LOGIN, so the password only goes
  // to a verified server. verifyPeer has already filled loginFailure_, and refuseLogin keeps it.
  if ((FullSSL || AutoTLS) && !verifyPeer()) return refuseLogin(loginFailure_);
  r = mailimap_login(imap_, UserName.toUtf8().constData(), Password.toUtf8().constData());
  if (r != MAILIMAP_NO_ERROR) {
    fail(QStringLiteral("LOGIN"), r);
    // Only MAILIMAP_ERROR_LOGIN means the server rejected the credentials; every other code is
    // reported as a dropped connection.
    if (r != MAILIMAP_ERROR_LOGIN) return refuseLogin(QStringLiteral("server při přihlášení přerušil spojení"));
    // The server's own rejection text is appended in parentheses when it sent one.
    const QString said = imap_->imap_response ? fromUtf8(imap_->imap_response).trimmed() : QString();
    return refuseLogin(QStringLiteral("server odmítl jméno uživatele nebo heslo") +
                       (said.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(said)));
  }
  loggedIn_ = true;
  return true;
}

// Takes the DER chain from the stream and imports each certificate into GnuTLS. It then verifies
// the chain, including the host name, against the system trust store plus the optional PEM
// TrustFile. Only a status of 0 passes; every failure fills both lastError_ and loginFailure_.
bool TPellImapClient::verifyPeer() {
  carray* chain = mailstream_get_certificate_chain(imap_->imap_stream);
  // A missing or empty chain fails at once. The chain is freed only when it exists.
  if (!chain || carray_count(chain) == 0) {
    if (chain) mailstream_certificate_chain_free(chain);
    lastError_ = QStringLiteral("TLS: the server sent no certificate");
    loginFailure_ = QStringLiteral("server neposlal žádný certifikát, přihlašovací údaje nebyly odeslány");
    return false;
  }
  std::vector<gnutls_x509_crt_t> certs;
  bool ok = true;
  // The loop stops at the first certificate that cannot be imported. ok then turns false, no
  // verification runs, and status stays INVALID.
  for (unsigned i = 0; i < carray_count(chain) && ok; ++i) {
    auto* der = static_cast<MMAPString*>(carray_get(chain, i));
    gnutls_x509_crt_t crt;
    gnutls_x509_crt_init(&crt);
    gnutls_datum_t datum{reinterpret_cast<unsigned char*>(der->str), unsigned(der->len)};
    if (gnutls_x509_crt_import(crt, &datum, GNUTLS_X509_FMT_DER) < 0) {
      gnutls_x509_crt_deinit(crt);
      ok = false;
    } else {
      certs.push_back(crt);
    }
  }
  mailstream_certificate_chain_free(chain);
  // Starts as INVALID, so every path that does not reach a successful verification counts as
  // untrusted.
  unsigned status = GNUTLS_CERT_INVALID;
  gnutls_x509_trust_list_t trust = nullptr;
  if (ok) {
    gnutls_x509_trust_list_init(&trust, 0);
    gnutls_x509_trust_list_add_system_trust(trust, 0, 0);
    if (!TrustFile.isEmpty())
      gnutls_x509_trust_list_add_trust_file(trust, QFile::encodeName(TrustFile).constData(), nullptr,
                                            GNUTLS_X509_FMT_PEM, 0, 0);
    const QByteArray host = TargetHost.trimmed().toUtf8();
    // The host name is passed as verification data, so a certificate for another name fails with
    // GNUTLS_CERT_UNEXPECTED_OWNER.
    gnutls_typed_vdata_st data{GNUTLS_DT_DNS_HOSTNAME, (unsigned char*)host.constData(), 0};
    // A negative return means the call itself failed; this is treated as untrusted.
    if (gnutls_x509_trust_list_verify_crt2(trust, certs.data(), unsigned(certs.size()), &data, 1, 0, &status,
                                           nullptr) < 0)
      status = GNUTLS_CERT_INVALID;
    gnutls_x509_trust_list_deinit(trust, 1);
  }
  // The imported certificates are freed on every path, after the trust list that used them.
  for (gnutls_x509_crt_t crt : certs) gnutls_x509_crt_deinit(crt);
  if (status == 0) return true;
  // GnuTLS's own English status text goes to lastError_, and the Czech reasons go to
  // loginFailure_. An unreadable chain gets fixed texts in both.
  gnutls_datum_t text{nullptr, 0};
  QString why = QStringLiteral("unreadable certificate");
  if (ok && gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &text, 0) == 0) {
    why = QString::fromUtf8(reinterpret_cast<const char*>(text.data));
    gnutls_free(text.data);
  }
  lastError_ = QStringLiteral("TLS: the server's certificate is not trusted: ") + why;
  loginFailure_ = QStringLiteral("certifikát serveru není důvěryhodný (%1), přihlašovací údaje nebyly odeslány")
                      .arg(ok ? CertificateStatusText(status, TargetHost.trimmed()) : QStringLiteral("nečitelný certifikát"));
  return false;
}

// Returns false without a connection. Whatever LOGOUT returns, the session is freed afterwards,
// and a stream error still counts as success.
bool TPellImapClient::Logout() {
  if (!imap_) return false;
  const int r = mailimap_logout(imap_);
  const bool ok = r == MAILIMAP_NO_ERROR || r == MAILIMAP_ERROR_STREAM;  // servers may close first
  if (!ok) fail(QStringLiteral("LOGOUT"), r);
  close();
  return ok;
}

// The cache is cleared because message numbers belong to the selected mailbox: the same number in
// another folder is another message.
bool TPellImapClient::Select(const QByteArray& name) {
  if (!Connected()) return false;
  cachedNumber_ = 0;
  cachedMessage_.clear();
  const int r = mailimap_select(imap_, name.constData());
  return r == MAILIMAP_NO_ERROR || fail(QStringLiteral("SELECT"), r);
}

// LIST "" "*" returns every mailbox name as the server's raw bytes, which are modified UTF-7;
// decoding is left to ImapListFolders.
bool TPellImapClient::List(QList<QByteArray>& names) {
  names.clear();
  if (!Connected()) return false;
  clist* result = nullptr;
  const int r = mailimap_list(imap_, "", "*", &result);
  if (r != MAILIMAP_NO_ERROR) return fail(QStringLiteral("LIST"), r);
  for (clistiter* it = clist_begin(result); it; it = clist_next(it))
    names << QByteArray(static_cast<mailimap_mailbox_list*>(clist_content(it))->mb_name);
  mailimap_list_result_free(result);
  return true;
}

// Sends SEARCH SINCE without a charset. The resulting message numbers are returned as decimal
// strings.
bool TPellImapClient::SearchSince(const QDate& since, QStringList& numbers) {
  numbers.clear();
  if (!Connected()) return false;
  // TOwned frees the search key on every return, including the failure path.
  TOwned<mailimap_search_key, mailimap_search_key_free> key(
      mailimap_search_key_new_since(mailimap_date_new(since.day(), since.month(), since.year())));
  clist* result = nullptr;
  const int r = mailimap_search(imap_, nullptr, key.p, &result);
  if (r != MAILIMAP_NO_ERROR) return fail(QStringLiteral("SEARCH"), r);
  for (clistiter* it = clist_begin(result); it; it = clist_next(it))
    numbers << QString::number(*static_cast<uint32_t*>(clist_content(it)));
  mailimap_search_result_free(result);
  return true;
}

namespace {

// Runs one FETCH of one message and hands each item of its answer to Visit.
template <typename Visit>
int fetchOne(mailimap* imap, quint32 number, mailimap_fetch_att* att, Visit visit) {
  // The set and the fetch type are freed when fetchOne returns. The caller's att is built into the
  // fetch type.
  TOwned<mailimap_set, mailimap_set_free> set(mailimap_set_new_single(number));
  TOwned<mailimap_fetch_type, mailimap_fetch_type_free> type(mailimap_fetch_type_new_fetch_att(att));
  clist* result = nullptr;
  const int r = mailimap_fetch(imap, set.p, type.p, &result);
  if (r != MAILIMAP_NO_ERROR) return r;
  bool found = false;
  for (clistiter* it = clist_begin(result); it; it = clist_next(it)) {
    auto* msg = static_cast<mailimap_msg_att*>(clist_content(it));
    // Answers for other messages in the same response are skipped.
    if (msg->att_number != number) continue;
    for (clistiter* a = clist_begin(msg->att_list); a; a = clist_next(a)) {
      found = true;
      visit(static_cast<mailimap_msg_att_item*>(clist_content(a)));
    }
  }
  mailimap_fetch_list_free(result);
  // If no item came back for the number, the result is a FETCH error even though the command
  // itself succeeded.
  return found ? MAILIMAP_NO_ERROR : MAILIMAP_ERROR_FETCH;
}

// System flags are spelled as IMAP writes them, keywords are kept as they are, and extension flags
// get their backslash back. An unknown type gives an empty string.
QString flagText(const mailimap_flag* flag) {
  switch (flag->fl_type) {
    case MAILIMAP_FLAG_ANSWERED: return QStringLiteral("\\Answered");
    case MAILIMAP_FLAG_FLAGGED: return QStringLiteral("\\Flagged");
    case MAILIMAP_FLAG_DELETED: return QStringLiteral("\\Deleted");
    case MAILIMAP_FLAG_SEEN: return QStringLiteral("\\Seen");
    case MAILIMAP_FLAG_DRAFT: return QStringLiteral("\\Draft");
    case MAILIMAP_FLAG_KEYWORD: return fromUtf8(flag->fl_data.fl_keyword);
    case MAILIMAP_FLAG_EXTENSION: return QStringLiteral("\\") + fromUtf8(flag->fl_data.fl_extension);
    default: return QString();
  }
}

}  // namespace

// \Recent comes as its own fetch type rather than as an mailimap_flag, so it is added by name.
bool TPellImapClient::FetchFlags(quint32 number, QStringList& flags) {
  flags.clear();
  if (!Connected()) return false;
  const int r = fetchOne(imap_, number, mailimap_fetch_att_new_flags(), [&](mailimap_msg_att_item* item) {
    // Items other than a non-empty dynamic flag list are ignored.
    if (item->att_type != MAILIMAP_MSG_ATT_ITEM_DYNAMIC || !item->att_data.att_dyn->att_list) return;
    for (clistiter* f = clist_begin(item->att_data.att_dyn->att_list); f; f = clist_next(f)) {
      auto* ff = static_cast<mailimap_flag_fetch*>(clist_content(f));
      if (ff->fl_type == MAILIMAP_FLAG_FETCH_RECENT) flags << QStringLiteral("\\Recent");
      else if (ff->fl_flag) flags << flagText(ff->fl_flag);
    }
  });
  return r == MAILIMAP_NO_ERROR || fail(QStringLiteral("FETCH FLAGS"), r);
}

// Gets size and flags in one FETCH round trip. size stays -1 until the RFC822.SIZE item is seen.
bool TPellImapClient::FetchSizeAndFlags(quint32 number, qint64& size, QStringList& flags) {
  size = -1;
  flags.clear();
  if (!Connected()) return false;
  TOwned<mailimap_set, mailimap_set_free> set(mailimap_set_new_single(number));
  TOwned<mailimap_fetch_type, mailimap_fetch_type_free> type(mailimap_fetch_type_new_fetch_att_list_empty());
  mailimap_fetch_type_new_fetch_att_list_add(type.p, mailimap_fetch_att_new_rfc822_size());
  mailimap_fetch_type_new_fetch_att_list_add(type.p, mailimap_fetch_att_new_flags());
  clist* result = nullptr;
  const int r = mailimap_fetch(imap_, set.p, type.p, &result);
  if (r != MAILIMAP_NO_ERROR) return fail(QStringLiteral("FETCH RFC822.SIZE FLAGS"), r);
  for (clistiter* it = clist_begin(result); it; it = clist_next(it)) {
    auto* msg = static_cast<mailimap_msg_att*>(clist_content(it));
    if (msg->att_number != number) continue;
    for (clistiter* a = clist_begin(msg->att_list); a; a = clist_next(a)) {
      auto* item = static_cast<mailimap_msg_att_item*>(clist_content(a));
      if (item->att_type == MAILIMAP_MSG_ATT_ITEM_STATIC &&
          item->att_data.att_static->att_type == MAILIMAP_MSG_ATT_RFC822_SIZE) {
        size = qint64(item->att_data.att_static->att_data.att_rfc822_size);
      } else if (item->att_type == MAILIMAP_MSG_ATT_ITEM_DYNAMIC && item->att_data.att_dyn->att_list) {
        for (clistiter* f = clist_begin(item->att_data.att_dyn->att_list); f; f = clist_next(f)) {
          auto* ff = static_cast<mailimap_flag_fetch*>(clist_content(f));
          if (ff->fl_type == MAILIMAP_FLAG_FETCH_RECENT) flags << QStringLiteral("\\Recent");
          else if (ff->fl_flag) flags << flagText(ff->fl_flag);
        }
      }
    }
  }
  mailimap_fetch_list_free(result);
  // A missing size fails the call even when the flags did arrive.
  if (size < 0) return fail(QStringLiteral("FETCH RFC822.SIZE"), MAILIMAP_ERROR_FETCH);
  return true;
}

// Uses BODY.PEEK[], so fetching does not set \Seen on the server. Only the last fetched message is
// cached: a header read followed by a body read of the same number downloads it once.
bool TPellImapClient::FetchMessage(quint32 number, QByteArray& message) {
  message.clear();
  if (!Connected()) return false;
  // IMAP message numbers start at 1, so the initial 0 never matches a real message.
  if (cachedNumber_ == number) {
    message = cachedMessage_;
    return true;
  }
  bool got = false;
  const int r = fetchOne(imap_, number, mailimap_fetch_att_new_body_peek_section(mailimap_section_new(nullptr)),
                         [&](mailimap_msg_att_item* item) {
                           if (item->att_type != MAILIMAP_MSG_ATT_ITEM_STATIC) return;
                           mailimap_msg_att_static* st = item->att_data.att_static;
                           if (st->att_type != MAILIMAP_MSG_ATT_BODY_SECTION || !st->att_data.att_body_section) return;
                           mailimap_msg_att_body_section* sec = st->att_data.att_body_section;
                           message = QByteArray(sec->sec_body_part ? sec->sec_body_part : "", qsizetype(sec->sec_length));
                           got = true;
                         });
  // The call fails both on a command error and when the answer held no body section.
  if (r != MAILIMAP_NO_ERROR || !got) return fail(QStringLiteral("FETCH BODY.PEEK[]"), r);
  cachedNumber_ = number;
  cachedMessage_ = message;
  return true;
}

// Sends a silent +FLAGS or -FLAGS, so the server answers with no updated flag list. \Seen and
// \Flagged are matched in any case and sent as system flags; any other text goes out unchanged as
// a keyword.
bool TPellImapClient::StoreFlag(quint32 number, const QString& flag, bool add) {
  if (!Connected()) return false;
  mailimap_flag_list* list = mailimap_flag_list_new_empty();
  const QString upper = flag.toUpper();
  mailimap_flag* f = upper == QLatin1String("\\SEEN")      ? mailimap_flag_new_seen()
                     : upper == QLatin1String("\\FLAGGED") ? mailimap_flag_new_flagged()
                                                           : mailimap_flag_new_flag_keyword(strdup(flag.toUtf8().constData()));
  mailimap_flag_list_add(list, f);
  TOwned<mailimap_store_att_flags, mailimap_store_att_flags_free> att(
      add ? mailimap_store_att_flags_new_add_flags_silent(list) : mailimap_store_att_flags_new_remove_flags_silent(list));
  TOwned<mailimap_set, mailimap_set_free> set(mailimap_set_new_single(number));
  const int r = mailimap_store(imap_, set.p, att.p);
  return r == MAILIMAP_NO_ERROR || fail(QStringLiteral("STORE"), r);
}

// --- Helpers -----------------------------------------------------------------------------------

namespace PellIMAP {

// IMAP mailbox encoding. Printable ASCII stays as it is and "&" becomes "&-". Each other run
// becomes its UTF-16 units as big-endian bytes in base64, with "," for "/", no padding, between
// "&" and "-". For example, "ö" is U+00F6, which gives the bytes 00 F6, then "APY", then "&APY-".
QByteArray ToModifiedUtf7(const QString& name) {
  QByteArray out;
  QString run;  // non-ASCII letters waiting to be encoded
  auto flush = [&] {
    if (run.isEmpty()) return;
    QByteArray utf16;
    for (QChar c : run) {
      // Characters outside the BMP are already two QChar halves, so each half is written as its
      // own 16-bit unit, as UTF-16 requires.
      utf16.append(char(c.unicode() >> 8));
      utf16.append(char(c.unicode() & 0xFF));
    }
    QByteArray b64 = utf16.toBase64(QByteArray::OmitTrailingEquals);
    b64.replace('/', ',');
    out += '&' + b64 + '-';
    run.clear();
  };
  for (QChar c : name) {
    const ushort u = c.unicode();
    // Tab and the other controls fall outside 0x20..0x7E, so they are encoded in a run rather than
    // written raw.
    if (u >= 0x20 && u <= 0x7E) {
      flush();
      out += u == '&' ? QByteArray("&-") : QByteArray(1, char(u));
    } else {
      run += c;
    }
  }
  flush();
  return out;
}

namespace {

bool isModifiedBase64(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == ',';
}

}  // namespace

// Inverse of ToModifiedUtf7: "&APY-" gives "ö" and "&-" gives "&". An unterminated "&abc" gives
// "&" followed by "abc" read as plain text.
QString FromModifiedUtf7(const QByteArray& name) {
  // Each byte is looked at at most twice: a run that does not end in "-" is taken
  // as plain text from the byte after its "&" on.
  QString out;
  out.reserve(name.size());
  const qsizetype n = name.size();
  for (qsizetype i = 0; i < n; ++i) {
    if (name[i] != '&') {
      // Bytes outside an encoded run are read as Latin-1, one character per byte.
      out += QLatin1Char(name[i]);
      continue;
    }
    qsizetype end = i + 1;
    while (end < n && isModifiedBase64(name[end])) ++end;
    if (end >= n || name[end] != '-') {
      out += QLatin1Char('&');
      continue;
    }
    if (end == i + 1) {
      out += QLatin1Char('&');
    } else {
      QByteArray b64 = name.mid(i + 1, end - i - 1);
      b64.replace(',', '/');
      const auto decoded = QByteArray::fromBase64Encoding(b64, QByteArray::AbortOnBase64DecodingErrors);
      // A run that is not valid base64, or that decodes to an odd number of bytes, is kept
      // literally, including its "&" and "-".
      if (!decoded || decoded.decoded.size() % 2 != 0) {
        out += QString::fromLatin1(name.mid(i, end - i + 1));
      } else {
        for (qsizetype k = 0; k + 1 < decoded.decoded.size(); k += 2)
          out += QChar(ushort((uchar(decoded.decoded[k]) << 8) | uchar(decoded.decoded[k + 1])));
      }
    }
    // The loop's ++i then steps past the closing "-".
    i = end;
  }
  return out;
}

// Accepts a name only if it has no control characters, has no unpaired surrogates, and encodes
// back to exactly the raw bytes. For example, "&AGE-" decodes to "a", but "a" encodes back as "a",
// so the name is refused.
bool DecodeModifiedUtf7(const QByteArray& raw, QString& name) {
  name.clear();
  QString decoded = FromModifiedUtf7(raw);
  for (qsizetype i = 0; i < decoded.size(); ++i) {
    const QChar c = decoded.at(i);
    if (c.category() == QChar::Other_Control) return false;
    if (c.isHighSurrogate() && i + 1 < decoded.size() && decoded.at(i + 1).isLowSurrogate()) {
      ++i;
      continue;
    }
    if (c.isSurrogate()) return false;
  }
  // The one canonical form: encoding the name again must give the server's bytes.
  if (ToModifiedUtf7(decoded) != raw) return false;
  name = decoded;
  return true;
}

// IMAP date form day-Mon-year, with English month abbreviations whatever the locale. Day 5 stays
// "5" with no leading zero, month 3 becomes "Mar", and the year is padded to four digits.
QString SearchDateText(const QDate& date) {
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return QStringLiteral("%1-%2-%3").arg(date.day()).arg(QLatin1String(months[date.month() - 1])).arg(date.year(), 4, 10,
                                                                                                       QLatin1Char('0'));
}

// Keeps what follows the last "/", "\" or ":". So "C:\dir\a.txt" gives "a.txt" and "x:y" gives
// "y". NULs are then removed, the result is trimmed, and "." and ".." become empty.
QString BareFileName(const QString& name) {
  QString bare = name;
  const qsizetype cut = std::max({bare.lastIndexOf(QLatin1Char('/')), bare.lastIndexOf(QLatin1Char('\\')),
                                  bare.lastIndexOf(QLatin1Char(':'))});
  if (cut >= 0) bare = bare.mid(cut + 1);
  bare.remove(QChar(0));
  bare = bare.trimmed();
  if (bare == QLatin1String(".") || bare == QLatin1String("..")) return QString();
  return bare;
}

namespace {

// Characters a shown file name must not hold: controls, format characters (the
// bidirectional marks and overrides among them) and line or paragraph separators.
bool unwantedInName(QChar c) {
  switch (c.category()) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
      return true;
    default:
      return false;
  }
}

// Cuts Text to at most Bytes of UTF-8 without splitting a character.
QString leftUtf8(const QString& text, qsizetype bytes) {
  // Counts the UTF-8 bytes of each code point (1 below 0x80, 2 below 0x800, 3 below 0x10000, else
  // 4) and stops before the first one that would go over. For example, "aé€" with 5 bytes gives
  // "aé", because the euro's 3 bytes would make 6. A lone surrogate counts 3.
  qsizetype used = 0, i = 0;
  while (i < text.size()) {
    const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
    const char32_t code = pair ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1)) : text.at(i).unicode();
    const qsizetype size = code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
    if (used + size > bytes) break;
    used += size;
    i += pair ? 2 : 1;
  }
  return text.left(i);
}

}  // namespace

// Cleans a name from a message for saving. Controls, format characters and lone surrogates go,
// then the path prefix, then leading dots and spaces ("..a" gives "a"). Finally the UTF-8 length
// is capped at kMaxFileNameBytes, keeping the extension. The result may be empty.
QString AttachmentFileName(const QString& name) {
  QString clean = name;
  clean.removeIf(unwantedInName);
  // Lone halves of surrogate pairs cannot be written as UTF-8.
  QString whole;
  whole.reserve(clean.size());
  for (qsizetype i = 0; i < clean.size(); ++i) {
    const QChar c = clean.at(i);
    if (c.isHighSurrogate() && i + 1 < clean.size() && clean.at(i + 1).isLowSurrogate()) {
      whole += c;
      whole += clean.at(++i);
    } else if (!c.isSurrogate()) {
      whole += c;
    }
  }
  QString bare = BareFileName(whole);
  qsizetype lead = 0;
  while (lead < bare.size() && (bare.at(lead) == QLatin1Char('.') || bare.at(lead).isSpace())) ++lead;
  bare = bare.mid(lead);
  if (bare.toUtf8().size() <= kMaxFileNameBytes) return bare;
  const qsizetype dot = bare.lastIndexOf(QLatin1Char('.'));
  // The extension is kept only if its dot is not the first character and it spans at most 16
  // characters including the dot. A long "report.pdf" keeps ".pdf" and cuts the base, while a
  // 20-character suffix is cut along with the base.
  const QString ext = dot > 0 && bare.size() - dot <= 16 ? bare.mid(dot) : QString();
  const QString base = ext.isEmpty() ? bare : bare.left(dot);
  // The cut base is trimmed, so no space is left before the extension.
  return leftUtf8(base, kMaxFileNameBytes - ext.toUtf8().size()).trimmed() + ext;
}

// Size of the header including its blank line, for LF or CRLF endings. For example, "A:
// b\r\n\r\nbody" has "\n\r\n" at 5, which gives 8. Without a blank line, the whole message counts
// as header.
qsizetype HeaderBlockSize(const QByteArray& message) {
  const QByteArrayView text(message);
  // An empty first line: no header at all.
  if (text.startsWith("\r\n")) return 2;
  if (text.startsWith("\n")) return 1;
  const qsizetype lf = text.indexOf("\n\n");
  const qsizetype crlf = text.indexOf("\n\r\n");
  if (lf < 0 && crlf < 0) return message.size();
  // Whichever separator comes first wins, so a message with mixed line endings is cut at its
  // earliest blank line.
  if (crlf >= 0 && (lf < 0 || crlf < lf)) return crlf + 3;
  return lf + 2;
}

namespace {

// Boundaries declared so far, matched as line prefixes. A rolling hash gives the
// hash of every prefix of a line in one pass, so a line costs its length once,
// whatever the number and lengths of the boundaries. A false match only counts
// more than there is.
class TBoundaries {
 public:
  // lengths_ records which boundary lengths exist, so Match looks up the hash set only at those
  // prefix lengths.
  void Add(QByteArrayView boundary) {
    const auto length = size_t(boundary.size());
    if (lengths_.size() <= length) lengths_.resize(length + 1, false);
    lengths_[length] = true;
    quint64 hash = 0;
    for (char c : boundary) hash = step(hash, c);
    hashes_.insert(hash);
  }
  // The length of the boundary that Line starts with after its "--"; -1 for none.
  qsizetype Match(QByteArrayView line) const {
    // The hash grows one character at a time after the "--", where line[length + 1] is the
    // length-th character after the dashes. It stops at the longest boundary and returns the
    // shortest length that matches.
    if (hashes_.isEmpty() || !line.startsWith("--")) return -1;
    const qsizetype most = std::min<qsizetype>(line.size() - 2, qsizetype(lengths_.size()) - 1);
    quint64 hash = 0;
    for (qsizetype length = 1; length <= most; ++length) {
      hash = step(hash, line[length + 1]);
      if (lengths_[size_t(length)] && hashes_.contains(hash)) return length;
    }
    return -1;
  }

 private:
  // Adding byte + 1 makes a zero byte still change the hash. Add and Match use this same step, so
  // equal texts hash the same.
  static quint64 step(quint64 hash, char c) { return hash * 0x100000001B3ull + uchar(c) + 1; }
  std::vector<bool> lengths_;
  QSet<quint64> hashes_;
};

// The boundary of an unfolded Content-Type value, and whether it is a message type
// (its body then starts with the forwarded message's header).
void noteContentType(const QByteArray& value, TBoundaries& boundaries, bool& message) {
  // A value GMime cannot parse is ignored. An empty boundary parameter is not added.
  GMimeContentType* type = g_mime_content_type_parse(nullptr, value.constData());
  if (!type) return;
  const char* media = g_mime_content_type_get_media_type(type);
  if (media && g_ascii_strcasecmp(media, "message") == 0) message = true;
  const char* boundary = g_mime_content_type_get_parameter(type, "boundary");
  if (boundary && *boundary) boundaries.Add(QByteArrayView(boundary));
  g_object_unref(type);
}

}  // namespace

// Estimates what parsing would cost: kHeaderPartCost for each header block, the top one included,
// plus each header line's bytes or kHeaderLineCost, whichever is larger. It stops once the cost
// passes limit, so the result is then only a little above limit, not exact. For example, one
// header of three short lines costs kHeaderPartCost + 3 × kHeaderLineCost.
qint64 HeaderCost(const QByteArray& message, qint64 limit) {
  InitNetLibraries();
  TBoundaries boundaries;
  qint64 cost = kHeaderPartCost;
  bool inHeader = true;
  bool forwards = false;  // the part's type is a message: a header follows its header
  QByteArray contentType;
  bool inContentType = false;
  // Content-Type is only read once its folded lines are joined, so each field is closed here
  // before the next one starts.
  const auto endField = [&] {
    if (inContentType) noteContentType(contentType, boundaries, forwards);
    inContentType = false;
    contentType.clear();
  };
  // Every boundary line, and the blank line after a message-type header, begins a new header block
  // that costs another kHeaderPartCost.
  const auto startPart = [&] {
    endField();
    inHeader = true;
    forwards = false;
    cost += kHeaderPartCost;
  };
  const qsizetype n = message.size();
  for (qsizetype pos = 0; pos < n && cost <= limit;) {
    qsizetype end = message.indexOf('\n', pos);
    if (end < 0) end = n;
    QByteArrayView line(message.constData() + pos, end - pos);
    // Counts the line's newline, except on a last line that has none.
    const qint64 lineBytes = std::min(end + 1, n) - pos;
    pos = end + 1;
    if (line.endsWith('\r')) line.chop(1);
    // Boundaries are looked for on every line, body lines included, because a part's boundary
    // lines stand in its parent's body. Only boundaries declared above are known.
    const qsizetype boundary = boundaries.Match(line);
    if (boundary > 0) {
      // The closing line of a multipart ends it; what follows is no part's header.
      if (line.sliced(2 + boundary).startsWith("--")) {
        endField();
        inHeader = false;
      } else {
        startPart();
      }
      continue;
    }
    // Body lines of a part cost nothing and are skipped.
    if (!inHeader) continue;
    if (line.isEmpty()) {
      endField();
      // For a message part, the blank line ends its own header and the forwarded message's header
      // begins, counted as one more part.
      if (forwards) startPart();
      else inHeader = false;
      continue;
    }
    cost += std::max(lineBytes, kHeaderLineCost);
    // A folded line still costs its bytes, and it lengthens Content-Type while that field is being
    // collected.
    if (line.front() == ' ' || line.front() == '\t') {
      if (inContentType) contentType += line;
      continue;
    }
    endField();
    static constexpr QByteArrayView kContentType("content-type:");
    inContentType = line.size() >= kContentType.size() &&
                    qstrnicmp(line.data(), kContentType.data(), kContentType.size()) == 0;
    if (inContentType) contentType = line.sliced(kContentType.size()).toByteArray();
  }
  return cost;
}

// Only stores the settings; nothing is sent over the network until Login. Always returns true.
bool ImapCreate(const QString& userName, const QString& password, const QString& host,
                std::unique_ptr<TPellImapClient>& client, bool fullSSL, bool autoTLS, const QString& port) {
  client = std::make_unique<TPellImapClient>();
  client->UserName = userName;
  client->Password = password;
  client->TargetHost = host;
  client->TargetPort = port;
  client->FullSSL = fullSSL;
  client->AutoTLS = autoTLS;
  return true;
}

// An empty name or a null client is refused. The name is encoded to modified UTF-7 before SELECT.
bool ImapSelectFolder(TPellImapClient* client, const QString& name) {
  if (!client || name.isEmpty()) return false;
  return client->Select(ToModifiedUtf7(name));
}

// Only the date of since is used; the time of day plays no part.
bool ImapSearchDate(TPellImapClient* client, QStringList& numbers, const QDateTime& since) {
  numbers.clear();
  return client && client->SearchSince(since.date(), numbers);
}

namespace {

// Counts the parses made in this process, across threads; read through TImapMessage::ParseCount.
std::atomic<qint64> parseCount{0};

// Parses from a memory stream over the bytes. It returns null when GMime cannot build a message,
// and the destructor unrefs a non-null result. InitNetLibraries runs before any GMime call.
GMimeMessage* parseMessage(const QByteArray& bytes) {
  InitNetLibraries();
  ++parseCount;
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.constData(), size_t(bytes.size()));
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
  g_object_unref(parser);
  g_object_unref(stream);
  return message;
}

// Only leaf parts have a file name; multiparts and message parts give an empty string.
QString partFileName(GMimeObject* part) {
  if (!GMIME_IS_PART(part)) return QString();
  return fromUtf8(g_mime_part_get_filename(GMIME_PART(part))).trimmed();
}

// Text parts are read through GMime's charset conversion. If that gives nothing but whitespace,
// the decoded content stream is read again from its start and taken as UTF-8.
QString decodedText(GMimeObject* part) {
  QString text;
  if (GMIME_IS_TEXT_PART(part)) {
    char* t = g_mime_text_part_get_text(GMIME_TEXT_PART(part));
    text = fromUtf8(t);
    g_free(t);
  }
  if (text.trimmed().isEmpty() && GMIME_IS_PART(part)) {
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
    if (content) {
      GMimeStream* raw = g_mime_data_wrapper_get_stream(content);
      GByteArray* bytes = g_byte_array_new();
      GMimeStream* out = g_mime_stream_mem_new_with_byte_array(bytes);
      g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(out), FALSE);
      g_mime_stream_reset(raw);
      g_mime_stream_write_to_stream(raw, out);
      text = QString::fromUtf8(reinterpret_cast<const char*>(bytes->data), qsizetype(bytes->len));
      g_object_unref(out);
      g_byte_array_free(bytes, TRUE);
    }
  }
  return text;
}

// The part's text when it is a text part that is no attachment: 0 HTML, 1 plain.
bool partText(GMimeObject* part, QString& body, int& kind) {
  // A part with a file name counts as an attachment, even when its type is text.
  if (!GMIME_IS_PART(part) || !partFileName(part).isEmpty()) return false;
  GMimeContentType* type = g_mime_object_get_content_type(part);
  if (g_mime_content_type_is_type(type, "text", "html")) kind = 0;
  else if (g_mime_content_type_is_type(type, "text", "plain")) kind = 1;
  else return false;
  body = decodedText(part);
  return true;
}

// Collects across the tree: the first body found, with its kind, and every attachment name.
struct TWalk {
  QString Body;
  int Kind = 0;
  bool Found = false;
  QStringList Names;
};

void collectParts(GMimeObject* part, TWalk& walk, bool bodyWanted);

// A forwarded message adds only its names, because bodyWanted is false for it. A multipart
// recurses. A leaf with a file name adds its cleaned name, unless cleaning empties it, and a text
// leaf can become the body while none has been found yet.
void collectNamesAndBody(GMimeObject* part, TWalk& walk, bool bodyWanted) {
  if (GMIME_IS_MESSAGE_PART(part)) {
    // A forwarded message: its attachments are listed; its text is not this message's body.
    GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
    if (inner && g_mime_message_get_mime_part(inner)) collectParts(g_mime_message_get_mime_part(inner), walk, false);
    return;
  }
  if (GMIME_IS_MULTIPART(part)) {
    collectParts(part, walk, bodyWanted);
    return;
  }
  const QString name = AttachmentFileName(partFileName(part));
  if (!partFileName(part).isEmpty()) {
    if (!name.isEmpty()) walk.Names << name;
    return;
  }
  if (bodyWanted && !walk.Found) walk.Found = partText(part, walk.Body, walk.Kind);
}

// For multipart/alternative, the alternatives are tried last to first, each in its own TWalk so
// that its names are not added twice. All alternatives are then walked once more for names only.
// Other multiparts walk their children in order, so the first text leaf becomes the body.
void collectParts(GMimeObject* part, TWalk& walk, bool bodyWanted) {
  if (!GMIME_IS_MULTIPART(part)) {
    collectNamesAndBody(part, walk, bodyWanted);
    return;
  }
  GMimeMultipart* multi = GMIME_MULTIPART(part);
  const int count = g_mime_multipart_get_count(multi);
  GMimeContentType* type = g_mime_object_get_content_type(part);
  if (bodyWanted && !walk.Found && g_mime_content_type_is_type(type, "multipart", "alternative")) {
    // The last alternative that holds text is the preferred one.
    for (int i = count - 1; i >= 0 && !walk.Found; --i) {
      TWalk inner;
      collectParts(g_mime_multipart_get_part(multi, i), inner, true);
      if (inner.Found) {
        walk.Found = true;
        walk.Body = inner.Body;
        walk.Kind = inner.Kind;
      }
    }
    for (int i = 0; i < count; ++i) collectParts(g_mime_multipart_get_part(multi, i), walk, false);
    return;
  }
  for (int i = 0; i < count; ++i) collectNamesAndBody(g_mime_multipart_get_part(multi, i), walk, bodyWanted);
}

// The raw header is decoded from RFC 2047 and its whitespace collapsed. A missing header gives an
// empty string.
QString headerText(GMimeMessage* message, const char* name) {
  const char* raw = g_mime_object_get_header(GMIME_OBJECT(message), name);
  if (!raw) return QString();
  char* decoded = g_mime_utils_header_decode_text(nullptr, raw);
  QString text = fromUtf8(decoded).simplified();
  g_free(decoded);
  return text;
}

// Mailboxes give their bare addresses, and groups are flattened recursively into their members.
QStringList addressList(InternetAddressList* list) {
  QStringList out;
  if (!list) return out;
  for (int i = 0; i < internet_address_list_length(list); ++i) {
    InternetAddress* a = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_MAILBOX(a)) out << fromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)));
    else if (INTERNET_ADDRESS_IS_GROUP(a)) out << addressList(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)));
  }
  return out;
}

// Checks only the direct children of the top multipart. Attachments nested in an alternative or a
// forwarded message appear in the names but leave HasAttachments false.
bool hasDirectAttachment(GMimeObject* top) {
  if (!top || !GMIME_IS_MULTIPART(top)) return false;
  GMimeMultipart* multi = GMIME_MULTIPART(top);
  for (int i = 0; i < g_mime_multipart_get_count(multi); ++i)
    if (!partFileName(g_mime_multipart_get_part(multi, i)).isEmpty()) return true;
  return false;
}

}  // namespace

// When the header costs too much, or GMime cannot parse the bytes, message_ stays null and every
// field keeps its default.
TImapMessage::TImapMessage(const QByteArray& bytes, qint64 maxHeaderCost) {
  // The parser keeps several hundred bytes for every header line and part: a text
  // of many small ones would take many times its size.
  headerTooLarge_ = HeaderCost(bytes, maxHeaderCost) > maxHeaderCost;
  if (headerTooLarge_) return;
  message_ = parseMessage(bytes);
  if (!message_) return;
  GMimeObject* top = g_mime_message_get_mime_part(message_);
  header_.MessageID = headerText(message_, "Message-ID");
  GDateTime* date = g_mime_message_get_date(message_);
  // The date is taken as Unix seconds; a message without one keeps a default QDateTime.
  if (date) header_.Date = QDateTime::fromSecsSinceEpoch(g_date_time_to_unix(date));
  header_.Subject = fromUtf8(g_mime_message_get_subject(message_)).simplified();
  // From keeps only the text inside the last "<...>" of the decoded header, or the whole text if
  // it has none.
  header_.From = ExtractAddress(headerText(message_, "From"));
  header_.To = AddressListText(addressList(g_mime_message_get_to(message_)));
  header_.CC = AddressListText(addressList(g_mime_message_get_cc(message_)));
  header_.HasAttachments = hasDirectAttachment(top);
  TWalk walk;
  if (top) collectParts(top, walk, true);
  body_ = walk.Body;
  hasBody_ = walk.Found;
  bodyKind_ = walk.Kind;
  names_ = walk.Names;
}

TImapMessage::~TImapMessage() {
  if (message_) g_object_unref(message_);
}

qint64 TImapMessage::ParseCount() { return parseCount.load(); }

// Plans names for the wanted attachments among the direct parts only. Names are matched
// case-insensitively after trimming. Each result is unique both in the folder and within the plan,
// and maxChars limits its length in QChars, with a negative value meaning no limit. For example,
// with "a.pdf" present and two "a.pdf" parts, the parts get "a (2).pdf" and "a (3).pdf".
QList<TImapMessage::TFile> TImapMessage::PlanFiles(const QStringList& wanted, const QString& folder, int maxChars) const {
  QList<TFile> files;
  GMimeObject* top = message_ ? g_mime_message_get_mime_part(message_) : nullptr;
  if (!top || !GMIME_IS_MULTIPART(top)) return files;
  QSet<QString> want;
  for (const QString& w : wanted) want.insert(w.trimmed().toLower());
  // The names taken in the folder, read once; then every further name of one
  // base goes on from the number its last one got, so k files of one name cost
  // k steps, not k squared.
  const QStringList present =
      QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  QSet<QString> taken(present.begin(), present.end());
  QHash<QString, int> next;
  GMimeMultipart* multi = GMIME_MULTIPART(top);
  for (int i = 0; i < g_mime_multipart_get_count(multi); ++i) {
    GMimeObject* part = g_mime_multipart_get_part(multi, i);
    const QString name = AttachmentFileName(partFileName(part));
    // Both sides of this comparison are lowercase; the wanted names were trimmed as well.
    if (name.isEmpty() || !want.contains(name.toLower())) continue;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString ext = dot > 0 ? name.mid(dot) : QString();
    // Base, an addition and the extension, the base cut so that all fit MaxChars.
    const auto fitted = [&](const QString& addition) {
      if (maxChars < 0) return base + addition + ext;
      // The room is at least 1, so the base is never cut to nothing. When addition and extension
      // alone exceed maxChars, the name ends up longer than maxChars.
      const qsizetype room = std::max<qsizetype>(1, maxChars - addition.size() - ext.size());
      QString cut = base.left(room);
      // Drops a high surrogate that the cut left without its pair.
      if (!cut.isEmpty() && cut.back().isHighSurrogate()) cut.chop(1);
      return cut.trimmed() + addition + ext;
    };
    QString free = fitted(QString());
    if (taken.contains(free)) {
      // next is keyed by the cleaned name, so each further copy goes on from the last number used
      // rather than starting again at 2.
      int n = next.value(name, 2);
      do free = fitted(QStringLiteral(" (%1)").arg(n++));
      while (taken.contains(free));
      next.insert(name, n);
    }
    taken.insert(free);
    files << TFile{i, free};
  }
  return files;
}

// Writes the part's decoded content under the planned name. A partly written file is closed and
// removed, and error then holds FileErrorText's text.
bool TImapMessage::WriteFile(const TFile& file, const QString& folder, QString& error) const {
  error.clear();
  GMimeObject* top = message_ ? g_mime_message_get_mime_part(message_) : nullptr;
  // The part index is checked against the current tree before use.
  if (!top || !GMIME_IS_MULTIPART(top) || file.Part < 0 || file.Part >= g_mime_multipart_get_count(GMIME_MULTIPART(top))) {
    error = QStringLiteral("no such part");
    return false;
  }
  GMimeObject* part = g_mime_multipart_get_part(GMIME_MULTIPART(top), file.Part);
  // A part without content still produces a file, an empty one.
  GMimeDataWrapper* content = GMIME_IS_PART(part) ? g_mime_part_get_content(GMIME_PART(part)) : nullptr;
  GByteArray* data = g_byte_array_new();
  if (content) {
    GMimeStream* out = g_mime_stream_mem_new_with_byte_array(data);
    g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(out), FALSE);
    g_mime_data_wrapper_write_to_stream(content, out);
    g_object_unref(out);
  }
  QFile target(QDir(folder).filePath(file.Name));
  // NewOnly: a file that appeared since the plan is never overwritten.
  bool ok = target.open(QIODevice::WriteOnly | QIODevice::NewOnly);
  if (ok) ok = target.write(reinterpret_cast<const char*>(data->data), qint64(data->len)) == qint64(data->len) &&
               target.flush();
  if (!ok) error = FileErrorText(target);
  g_byte_array_free(data, TRUE);
  if (!ok && target.isOpen()) {
    target.close();
    target.remove();
  }
  return ok;
}

// Parses with the default header cost limit. Each output pointer is optional. bodyKind is left
// untouched when the message has no body text.
bool ReadMessageText(const QByteArray& bytes, TImapHeader* header, QString* body, QString* attachmentNames,
                     int* bodyKind) {
  TImapMessage message(bytes);
  if (!message.Valid()) return false;
  if (header) *header = message.Header();
  if (body) *body = message.Body();
  if (bodyKind && message.HasBody()) *bodyKind = message.BodyKind();
  // The attachment names are joined into one text with PellSysUtils::CommaText.
  if (attachmentNames) *attachmentNames = PellSysUtils::CommaText(message.AttachmentNames());
  return true;
}

// The header is reset first, so every failure leaves an empty header.
bool ImapReadMess(TPellImapClient* client, quint32 number, TImapHeader& header) {
  header = TImapHeader();
  QByteArray bytes;
  if (!client || !client->FetchMessage(number, bytes)) return false;
  return ReadMessageText(bytes, &header, nullptr, nullptr, nullptr);
}

bool ImapReadMessExt(TPellImapClient* client, quint32 number, QString& body, QString& attachmentNames,
                     int& bodyKind) {
  body.clear();
  attachmentNames.clear();
  QByteArray bytes;
  if (!client || !client->FetchMessage(number, bytes)) return false;
  return ReadMessageText(bytes, nullptr, &body, &attachmentNames, &bodyKind);
}

// names is comma text. The result is true only if at least one file was written, and each file's
// write error is dropped.
bool ImapSaveAttachments(TPellImapClient* client, quint32 number, const QString& names, const QString& folder,
                         QStringList& saved) {
  saved.clear();
  if (!client || names.trimmed().isEmpty()) return false;
  QByteArray bytes;
  if (!client->FetchMessage(number, bytes)) return false;
  TImapMessage message(bytes);
  if (!message.Valid()) return false;
  QString error;
  for (const TImapMessage::TFile& file : message.PlanFiles(PellSysUtils::FromCommaText(names), folder))
    if (message.WriteFile(file, folder, error)) saved << file.Name;
  return !saved.isEmpty();
}

// Matches "\SEEN" in any case in the joined flag list.
bool ImapGetSeen(TPellImapClient* client, quint32 number, bool& seen) {
  seen = false;
  QStringList flags;
  if (!client || !client->FetchFlags(number, flags)) return false;
  seen = flags.join(QLatin1Char(' ')).toUpper().contains(QLatin1String("\\SEEN"));
  return true;
}

bool ImapSetSeen(TPellImapClient* client, quint32 number, bool value) {
  return client && client->StoreFlag(number, QStringLiteral("\\Seen"), value);
}

// Names that do not decode to their one canonical form are logged and left out. The call still
// returns true.
bool ImapListFolders(TPellImapClient* client, QStringList* list) {
  if (!client || !list) return false;
  list->clear();
  QList<QByteArray> names;
  if (!client->List(names)) return false;
  QString name;
  for (const QByteArray& raw : names) {
    if (DecodeModifiedUtf7(raw, name)) *list << name;
    else
      PellDebug::LogWarningParams(QStringLiteral("Folder name does not decode"), QStringLiteral("PellIMAP"),
                                  QStringLiteral("ImapListFolders"), {QStringLiteral("FolderName")},
                                  {QString::fromLatin1(raw)});
  }
  return true;
}

// Runs a full login, list and logout round with its own client. LoggedIn reports whether
// authentication worked, Error holds the Czech summary, and Detail holds the client's technical
// last error.
TFolderListing ListAccountFolders(const QString& userName, const QString& password, const QString& host,
                                  bool fullSSL, bool autoTLS, const QString& port) {
  TFolderListing result;
  std::unique_ptr<TPellImapClient> client;
  const bool created = ImapCreate(userName, password, host, client, fullSSL, autoTLS, port);
  // Someone waits at the window: a server that does not answer is given up on as
  // the FTP and POP3 connection tests do.
  if (created) client->Timeout = kListFoldersTimeout;
  if (!created) {
    result.Error = QStringLiteral("Nepodařilo se vytvořit IMAP objekt");
  } else if (!client->Login()) {
    // The server and the reason: an untrusted certificate and a wrong password
    // call for different remedies.
    result.Error = QStringLiteral("Nepodařilo se přihlásit k IMAP serveru") + QLatin1Char(' ') + client->ServerText() +
                   QStringLiteral(":\n") + client->LoginFailure() + QLatin1Char('.');
  } else {
    result.LoggedIn = true;
    if (!ImapListFolders(client.get(), &result.Folders))
      result.Error = QStringLiteral("Nepodařilo se načíst seznam složek z IMAP serveru");
    else if (!client->Logout())
      result.Error = QStringLiteral("Nepodařilo se odhlásit od IMAP serveru");
  }
  // Detail is filled even on success, and then holds whatever the client last recorded.
  if (client) result.Detail = client->LastError();
  return result;
}

// "Name <x>" gives "x". A value with no "<", or with no ">" after the last "<", is returned
// unchanged.
QString ExtractAddress(const QString& value) {
  const qsizetype open = value.lastIndexOf(QLatin1Char('<'));
  if (open < 0) return value;
  const qsizetype close = value.indexOf(QLatin1Char('>'), open);
  if (close < 0) return value;
  return value.mid(open + 1, close - open - 1);
}

// Entries are joined with commas and no spaces, and entries whose address comes out empty are
// dropped.
QString AddressListText(const QStringList& list) {
  QStringList out;
  for (const QString& entry : list) {
    const QString address = ExtractAddress(entry);
    if (!address.isEmpty()) out << address;
  }
  return out.join(QLatin1Char(','));
}

}  // namespace PellIMAP
