// The SMTP sender of the system.
//
// TPellMailerSynapse holds one connection to one SMTP server between Login and
// Logout. libcurl opens it (TCP, TLS or STARTTLS, the greeting, EHLO and the
// authentication; STARTTLS, once chosen, is required and the certificate is
// verified); the mail transactions (RSET, MAIL FROM, RCPT TO, DATA) and QUIT are
// then spoken over that connection, so that every step can log the server's
// own reply line. Messages are built as MIME by GMime: a multipart/mixed part
// holding a multipart/related part with the text, then one part per attachment.
// The caller owns the object; it is used on one thread.
#pragma once

#include <QByteArray>
#include <atomic>
#include <memory>

#include "PellMailCommon.h"

class TPellMailerSynapse : public TPellSmtpMailer {
 public:
  TPellMailerSynapse();
  ~TPellMailerSynapse() override;  // logs out first when still logged in

  // Connects, greets and authenticates (when a user name is set). Logs
  // "* SMTP Login ok" or "# SMTP Login failed: " with the result text; with a
  // security choice also whether the credentials were accepted. Never raises.
  bool Login(const TPellSmtpServer* server) override;
  // QUIT: "* Logout ok" or "# Logout failed: ..."; the connection is closed in
  // every case. False without a log line when not logged in.
  bool Logout() override;
  // One message to every recipient of the To, Cc and Bcc lists that the server
  // accepts; true iff the server took the message. REQUIRES: logged in.
  bool SendMail(const TPellMail* mail) override;

  // The server's last reply line, " / " and the description of the enhanced
  // status code of that reply; empty when there is no connection object.
  QString GetResultText() const;
  // The description of the enhanced status code (RFC 3463) in a reply line, as
  // "<class>: <detail>"; empty when the line carries none.
  static QString EnhancedCodeText(const QString& replyLine);
  // What the last failed step of Login or SendMail met, as a Czech sentence for a
  // window: the failure in Czech, a server's refusal with its reply in parentheses.
  // Empty after a Login that succeeded until a step fails.
  QString FailureText() const { return failure_; }

  // Seconds allowed for connecting and for each reply of the server.
  int Timeout = 60;
  // PEM certificates trusted in place of the system's (empty: the system's).
  QString TrustFile;
  // When set (from another thread), the step under way ends soon as failed.
  const std::atomic_bool* Cancel = nullptr;

 private:
  class TSmtpClient;
  QByteArray buildMessage(const TPellMail& mail);
  void noteFailure(const QString& step);

  QString failure_;

  std::unique_ptr<TSmtpClient> client_;
};
