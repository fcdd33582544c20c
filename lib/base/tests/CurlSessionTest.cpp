/*
 * Tests TCurlSession against local test servers and closed ports, and the Czech failure texts
 * built from libcurl codes. Each live test sets up a server, fills a TRequest, and calls Perform
 * with a callback that sets extra libcurl options. It then checks the returned code, what the
 * server received, and the text FailureDetail gives for that code. TlsFailureText and
 * CurlErrorText are also tested directly, on fixed codes with no network.
 */
#include <gtest/gtest.h>

#include "CurlSession.h"
#include "LineTestServer.h"
#include "TestPorts.h"

namespace {

// A distinctive password, so that finding it in the server's received bytes proves it was sent.
const char kPassword[] = "Tajne-heslo-77";

}  // namespace

// Servers that do not give TLS: asked for TLS, the session sends no user name or
// password and says why in Czech; without TLS the same server logs it in, which
// shows that only the missing TLS stopped the login.
TEST(CurlSession, TlsRequiredOrNoCredentials) {
  // Each case is a greeting plus scripted answers. The second POP3 case accepts STLS and then
  // closes, so the TLS handshake itself fails.
  struct TCase {
    const char* name;
    const char* protocol;
    std::string greeting;
    TLineTestServer::TAnswer answer;
    const char* reason;  // in FailureDetail with TLS asked for
  } const cases[] = {
      {"POP3 without STLS", "pop3", "+OK ready", TLineTestServer::Pop3(), "nenabízí šifrované spojení"},
      {"POP3 that answers STLS but speaks no TLS", "pop3", "+OK ready", TLineTestServer::Pop3("+OK go<close>"), "nepodařilo navázat"},
      {"FTP without AUTH TLS", "ftp", "220 ready", TLineTestServer::Ftp(), "nenabízí šifrované spojení"},
  };
  for (const TCase& c : cases) {
    // Each server is tried twice: with TLS to see the login refused, and plain to show that the
    // same server accepts it.
    for (const bool tls : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (tls ? " with TLS" : " plain"));
      TLineTestServer server(c.greeting, c.answer);
      ASSERT_NE(server.port(), 0);
      TCurlSession session;
      TCurlSession::TRequest request;
      request.Url = QByteArray(c.protocol) + "://127.0.0.1:" + QByteArray::number(server.port()) + '/';
      request.Protocol = c.protocol;
      request.UserName = QStringLiteral("synchro");
      request.Password = QString::fromLatin1(kPassword);
      request.Timeout = 20;
      request.UseTLS = tls;
      // The callback gets the easy handle before the transfer. For POP3 the custom request NOOP
      // replaces libcurl's default command, and NOBODY asks for no body, so success rests on the
      // login alone.
      const CURLcode code = session.Perform(request, [&c](CURL* curl) {
        if (QByteArray(c.protocol) == "pop3") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "NOOP");
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
      });
      // Read after Perform returns, so it holds every line the client sent.
      const std::string received = server.received();
      if (tls) {
        EXPECT_NE(code, CURLE_OK);
        EXPECT_EQ(received.find(kPassword), std::string::npos) << received;
        // No USER line either, so not even the user name left the client.
        EXPECT_EQ(received.find("USER"), std::string::npos) << received;
        const QString detail = session.FailureDetail(code);
        EXPECT_TRUE(detail.contains(QString::fromUtf8(c.reason))) << detail.toStdString();
        EXPECT_TRUE(detail.contains(QStringLiteral("přihlašovací údaje nebyly odeslány"))) << detail.toStdString();
      } else {
        EXPECT_EQ(code, CURLE_OK) << session.FailureDetail(code).toStdString();
        // The plain run proves the password does reach the server as a PASS line, so its absence
        // above is meaningful.
        EXPECT_NE(received.find(std::string("PASS ") + kPassword), std::string::npos) << received;
      }
    }
  }
}

// Only TLS codes get a text. OK and a login denial give an empty string even with a libcurl
// message. A failed verification gives the Czech phrase with libcurl's message in parentheses.
TEST(CurlSession, TlsFailureTextOnlyForTlsCodes) {
  EXPECT_TRUE(TlsFailureText(CURLE_OK, nullptr).isEmpty());
  EXPECT_TRUE(TlsFailureText(CURLE_LOGIN_DENIED, "x").isEmpty());
  EXPECT_EQ(TlsFailureText(CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem: self-signed certificate"),
            QStringLiteral("certifikát serveru nebyl ověřen, přihlašovací údaje nebyly odeslány (SSL certificate "
                           "problem: self-signed certificate)"));
}

// The reasons a user reads after a failed connection test are Czech; libcurl's own
// text is left only for codes a user hardly meets, in parentheses.
TEST(CurlSession, ReasonsAreCzech) {
  // osError refines the reason: the same COULDNT_CONNECT reads as a refusal with ECONNREFUSED and
  // as a general failure with 0. An unlisted code falls back to its number and libcurl's English
  // text.
  const struct {
    CURLcode code;
    int osError;
    const char* text;
  } cases[] = {
      {CURLE_COULDNT_CONNECT, ECONNREFUSED, "spojení bylo odmítnuto"},
      {CURLE_COULDNT_CONNECT, 0, "k serveru se nelze připojit"},
      {CURLE_COULDNT_RESOLVE_HOST, 0, "jméno serveru nelze přeložit na adresu"},
      {CURLE_RECV_ERROR, ECONNRESET, "chyba při příjmu dat (spojení ukončila protistrana)"},
      {CURLE_SEND_ERROR, EPIPE, "chyba při odesílání dat (protistrana uzavřela spojení)"},
      {CURLE_OPERATION_TIMEDOUT, 0, "server neodpověděl v časovém limitu"},
      {CURLE_GOT_NOTHING, 0, "server neposlal žádnou odpověď"},
      {CURLE_LOGIN_DENIED, 0, "server odmítl přihlášení"},
      {CURLE_REMOTE_ACCESS_DENIED, 0, "server odepřel přístup"},
      {CURLE_REMOTE_FILE_NOT_FOUND, 0, "soubor na serveru neexistuje"},
      {CURLE_WEIRD_SERVER_REPLY, 0, "server odpověděl nesrozumitelně"},
      {CURLE_ABORTED_BY_CALLBACK, 0, "přerušeno uživatelem"},
      {CURLE_FTP_ACCEPT_TIMEOUT, 0, "server se nepřipojil zpět (aktivní režim FTP)"},
      {CURLE_UPLOAD_FAILED, 0, "server odmítl uložit soubor"},
      {CURLE_REMOTE_DISK_FULL, 0, "na serveru není místo"},
      {CURLE_TOO_MANY_REDIRECTS, 0, "chyba spojení 47 (Number of redirects hit maximum amount)"},
  };
  // Streaming the code names the failing case.
  for (const auto& c : cases) EXPECT_EQ(CurlErrorText(c.code, c.osError), QString::fromUtf8(c.text)) << c.code;
}

// The same reasons from real sockets: a port nobody listens on, and a server that
// drops the connection with a reset in the middle of the login.
TEST(CurlSession, AFailedConnectionSaysWhyInCzech) {
  // A port with no listener, so connecting ends in ECONNREFUSED.
  const TClosedPort closed;
  // Greets like FTP, then answers the first command by resetting the connection, so the failure
  // comes while receiving.
  TLineTestServer resetting("220 ready", [](const std::string&) { return std::string("<reset>"); });
  // Port 0 means the listener could not be set up.
  ASSERT_NE(closed.port(), 0);
  ASSERT_NE(resetting.port(), 0);
  const struct {
    quint16 port;
    const char* detail;
  } cases[] = {
      {closed.port(), "spojení bylo odmítnuto"},
      {resetting.port(), "chyba při příjmu dat (spojení ukončila protistrana)"},
  };
  for (const auto& c : cases) {
    TCurlSession session;
    TCurlSession::TRequest request;
    request.Url = "ftp://127.0.0.1:" + QByteArray::number(c.port) + '/';
    request.Protocol = "ftp";
    request.UserName = QStringLiteral("synchro");
    request.Password = QString::fromLatin1(kPassword);
    request.Timeout = 20;
    const CURLcode code = session.Perform(request, [](CURL* curl) { curl_easy_setopt(curl, CURLOPT_NOBODY, 1L); });
    // Exact equality: the detail must be the bare reason with nothing added.
    EXPECT_EQ(session.FailureDetail(code), QString::fromUtf8(c.detail)) << code;
  }
}
