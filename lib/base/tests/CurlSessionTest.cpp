#include <gtest/gtest.h>

#include "CurlSession.h"
#include "LineTestServer.h"

namespace {

const char kPassword[] = "Tajne-heslo-77";

}  // namespace

// Servers that do not give TLS: asked for TLS, the session sends no user name or
// password and says why in Czech; without TLS the same server logs it in, which
// shows that only the missing TLS stopped the login.
TEST(CurlSession, TlsRequiredOrNoCredentials) {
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
      const CURLcode code = session.Perform(request, [&c](CURL* curl) {
        if (QByteArray(c.protocol) == "pop3") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "NOOP");
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
      });
      const std::string received = server.received();
      if (tls) {
        EXPECT_NE(code, CURLE_OK);
        EXPECT_EQ(received.find(kPassword), std::string::npos) << received;
        EXPECT_EQ(received.find("USER"), std::string::npos) << received;
        const QString detail = session.FailureDetail(code);
        EXPECT_TRUE(detail.contains(QString::fromUtf8(c.reason))) << detail.toStdString();
        EXPECT_TRUE(detail.contains(QStringLiteral("přihlašovací údaje nebyly odeslány"))) << detail.toStdString();
      } else {
        EXPECT_EQ(code, CURLE_OK) << session.FailureDetail(code).toStdString();
        EXPECT_NE(received.find(std::string("PASS ") + kPassword), std::string::npos) << received;
      }
    }
  }
}

TEST(CurlSession, TlsFailureTextOnlyForTlsCodes) {
  EXPECT_TRUE(TlsFailureText(CURLE_OK, nullptr).isEmpty());
  EXPECT_TRUE(TlsFailureText(CURLE_LOGIN_DENIED, "x").isEmpty());
  EXPECT_EQ(TlsFailureText(CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem: self-signed certificate"),
            QStringLiteral("certifikát serveru nebyl ověřen, přihlašovací údaje nebyly odeslány (SSL certificate "
                           "problem: self-signed certificate)"));
}
