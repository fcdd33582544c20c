// One libcurl easy handle kept between requests.
//
// Its connection lives from the first request until the session is freed (which
// sends QUIT on a live connection), so consecutive requests speak over one logged-in
// session. The server's last reply is taken from the protocol trace: every command
// sent starts a new reply; a line "ddd text" ends a numbered reply and a later line
// starts the next (FTP's final 226 after a preliminary 125, for example). The FTP
// client and the POP3 reader each own one; it is used on one thread.
#pragma once

#include <curl/curl.h>

#include <QByteArray>
#include <QString>
#include <atomic>
#include <functional>

// Why a connection that asked for TLS did not get it, in Czech, followed by curl's
// own text (ErrorText) where it adds something; empty when Code is no TLS failure.
QString TlsFailureText(CURLcode code, const char* errorText);

// Why a request failed, in Czech, for the codes a user meets (no connection, a
// connection reset, a server that does not answer, a refused login, ...); with
// OsError (the socket's errno, 0 when none) the system's reason follows in
// parentheses, or stands alone for a connection that was not made. Any other code
// keeps libcurl's own text in parentheses.
QString CurlErrorText(CURLcode code, int osError = 0);

class TCurlSession {
 public:
  struct TRequest {
    QByteArray Url;
    const char* Protocol = "";  // the one protocol the request may use ("ftp", "pop3")
    QString UserName;
    QString Password;
    int Timeout = 0;  // seconds: connecting, each reply, a stalled transfer
    // TLS (STLS, AUTH TLS) is required: a server that does not offer it, or whose
    // certificate or host name does not verify, gets no user name or password.
    bool UseTLS = false;
    // PEM certificates trusted in place of the system's (empty: the system's).
    QString TrustFile;
    // Set from another thread to end the request soon (CURLE_ABORTED_BY_CALLBACK).
    const std::atomic_bool* Cancel = nullptr;
  };

  TCurlSession();
  ~TCurlSession();
  TCurlSession(const TCurlSession&) = delete;
  TCurlSession& operator=(const TCurlSession&) = delete;

  bool IsValid() const { return curl_ != nullptr; }
  // One request with the common settings plus those Setup adds.
  CURLcode Perform(const TRequest& request, const std::function<void(CURL*)>& setup);
  // The server's last reply, trimmed.
  QString ReplyText() const;
  // What to say after a failed request: why TLS failed (TlsFailureText), else the
  // reply, or the reason in Czech (CurlErrorText) when the server said nothing.
  QString FailureDetail(CURLcode code) const;
  // The last response code of the server (0 when there is none).
  long ResponseCode() const;

 private:
  static int progress(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  static int trace(CURL*, curl_infotype type, char* data, size_t size, void* user);

  CURL* curl_ = nullptr;
  QByteArray reply_;
  bool complete_ = false;
  char error_[CURL_ERROR_SIZE] = {0};
};
