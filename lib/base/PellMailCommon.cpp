/*
 * Fills the mail and server settings field by field and gives every sender the base login check
 * and the one log path that all its steps use.
 */
#include "PellMailCommon.h"

#include <QLoggingCategory>

// Off unless QT_LOGGING_RULES enables it, like output to an absent debugger.
Q_LOGGING_CATEGORY(lcPellMail, "pellane.mail", QtInfoMsg)

void TPellMail::Init(TPellMailType mailType, const QString& from, const QString& toList, const QString& ccList,
                     const QString& bccList, const QString& subject, const QString& body,
                     const QString& inlinePictures, const QString& attachments, int reserved) {
  (void)reserved;
  MailType = mailType;
  From = from;
  ToList = toList;
  CcList = ccList;
  BccList = bccList;
  Subject = subject;
  Body = body;
  InlinePictures = inlinePictures;
  Attachments = attachments;
}

void TPellSmtpServer::Init(const QString& host, const QString& port, const QString& user, const QString& password,
                           TPellSmtpSecurity security) {
  Host = host;
  Port = port;
  User = user;
  Password = password;
  Security = security;
}

// Checks only the preconditions: a second Login while logged in, or a null server, fails before a
// descendant opens any connection.
bool TPellSmtpMailer::Login(const TPellSmtpServer* server) { return !LoggedIn && server != nullptr; }

void TPellSmtpMailer::DoLog(const QString& text) {
  // The debug line appears only when the category is enabled, while OnLog gets the text either
  // way.
  qCDebug(lcPellMail).noquote() << text;
  if (OnLog) OnLog(this, text);
}
