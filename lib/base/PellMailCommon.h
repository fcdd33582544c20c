// One e-mail, the SMTP server settings and the abstract sender.
//
// Callers build one TPellMail per message, log a TPellSmtpMailer in once, send and
// log out; every step of the sender reports one log line through OnLog ("* " for a
// step that succeeded, "# " for one that failed). The caller owns the mail, the
// server settings and the sender. A sender is used on one thread.
#pragma once

#include <QLoggingCategory>
#include <QString>
#include <functional>

// The debug output of the mail classes (category "pellane.mail", off by default).
Q_DECLARE_LOGGING_CATEGORY(lcPellMail)

enum TPellMailType : int { mtPlainText = 0 };

class TPellMail {
 public:
  // Sets every field at once. InlinePictures and the final integer are kept for
  // the callers' sake; nothing in this system uses them.
  void Init(TPellMailType mailType, const QString& from, const QString& toList, const QString& ccList,
            const QString& bccList, const QString& subject, const QString& body, const QString& inlinePictures,
            const QString& attachments, int reserved);

  TPellMailType MailType = mtPlainText;
  QString From;         // an address, or a display name with the address in angle brackets
  QString ToList;       // shown in the header, comma-separated
  QString CcList;       // shown in the header, comma-separated
  QString BccList;      // envelope only, comma-separated
  QString Subject;
  QString Body;         // lines separated by line ends
  QString InlinePictures;
  QString Attachments;  // file names, one per line
};

enum TPellSmtpSecurity : int { ssNone = 0, ssStartTls = 1, ssTls = 2 };

class TPellSmtpServer {
 public:
  void Init(const QString& host, const QString& port, const QString& user, const QString& password,
            TPellSmtpSecurity security);

  QString Host;
  QString Port;  // empty: the protocol's default
  QString User;
  QString Password;  // handed to the protocol only, never logged
  TPellSmtpSecurity Security = ssNone;
};

class TPellSmtpMailer;
using TPellMailLogEvent = std::function<void(TPellSmtpMailer* sender, const QString& text)>;

class TPellSmtpMailer {
 public:
  TPellSmtpMailer() = default;
  virtual ~TPellSmtpMailer() = default;
  TPellSmtpMailer(const TPellSmtpMailer&) = delete;
  TPellSmtpMailer& operator=(const TPellSmtpMailer&) = delete;

  // True iff not logged in yet and a server is given; descendants connect.
  virtual bool Login(const TPellSmtpServer* server);
  virtual bool Logout() = 0;
  virtual bool SendMail(const TPellMail* mail) = 0;

  // The text goes to the debug output of the process and to OnLog when assigned.
  void DoLog(const QString& text);

  bool LoggedIn = false;
  TPellMailLogEvent OnLog;
};
