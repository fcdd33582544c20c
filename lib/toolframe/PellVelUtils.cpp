/*
 * Loads, saves, compares and sends the result-mail settings, and fills the choice lists of their
 * settings pages. SendEmailLog, SendEmailSMS, SendEmailStandard and TestConnection all end in
 * SendEmailExt. SendEmailExt checks the send condition, splits the recipients, creates the mail,
 * server and mailer objects on first use and logs in. It then builds the subject with
 * buildSubject, writes the log file with writeLogFile for the attachment kind, and sends one mail
 * per recipient. The collected log lines, the extra attachments and the lazily made mailer are
 * shared by all of these calls; TestConnection changes the mailer's cancel flag and timeout only
 * for its own mail.
 */
#include "PellVelUtils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <utility>

#include "Cp1250.h"
#include "IniFile.h"
#include "PellMailSynapse.h"
#include "PellSysUtils.h"

namespace {

// A kind read from a settings page or a file: an empty choice (-1, kept as the
// byte 255) or any other value outside the list becomes the default kind.
TEmailTypeLog validType(int value, TEmailTypeLog def) {
  // A byte read from a file is checked against the range 0..3. An empty choice stored as -1
  // arrives as 255, which is above tlLogInSubject, so it yields Def.
  return value >= tlSubjectOnly && value <= tlLogInSubject ? TEmailTypeLog(value) : def;
}

QString mailTypeText(int value) {
  switch (value) {
    case tlSubjectOnly: return QStringLiteral("jen předmět");
    case tlBody: return QStringLiteral("protokol v těle zprávy");
    case tlAttachment: return QStringLiteral("protokol v příloze");
    // Reached by tlLogInSubject and by any value outside the list; the text names the subject
    // length, 100.
    default: return QStringLiteral("protokol v předmětu (%1 znaků)").arg(EmailSubjectLogLength);
  }
}

}  // namespace

void FillEmailMode(TPellChoiceList& list) {
  list.clear();
  // The items are in value order, so for this list an item's index equals its value.
  list << TPellChoiceItem{QStringLiteral("neodesílat"), seNo} << TPellChoiceItem{QStringLiteral("při úspěchu"), seSuccess}
       << TPellChoiceItem{QStringLiteral("při neúspěchu"), seError} << TPellChoiceItem{QStringLiteral("odeslat vždy"), seYes};
}

void FillEmailTypeLog(TPellChoiceList& list, bool sms) {
  list.clear();
  // The SMS list holds only tlSubjectOnly and then tlLogInSubject. Its second item has value 3, so
  // a page must map by Value, not by index.
  list << TPellChoiceItem{mailTypeText(tlSubjectOnly), tlSubjectOnly};
  if (!sms) {
    list << TPellChoiceItem{mailTypeText(tlBody), tlBody} << TPellChoiceItem{mailTypeText(tlAttachment), tlAttachment};
  }
  list << TPellChoiceItem{mailTypeText(tlLogInSubject), tlLogInSubject};
}

TPellSendMailObject::TPellSendMailObject() = default;
TPellSendMailObject::~TPellSendMailObject() = default;

// SubjectPrefix, LogFileName, the log lines, the attachments, OnLog and TestTimeout are not
// copied.
void TPellSendMailObject::Assign(const TPellSendMailObject& other) {
  if (&other == this) return;
  EmailFrom = other.EmailFrom;
  SMTPHost = other.SMTPHost;
  SMTPPort = other.SMTPPort;
  SMTPTLS = other.SMTPTLS;
  EmailLog = other.EmailLog;
  EmailSubjectLog = other.EmailSubjectLog;
  EmailModeLog = other.EmailModeLog;
  EmailTypeLog = other.EmailTypeLog;
  EmailSMS = other.EmailSMS;
  EmailSubjectSMS = other.EmailSubjectSMS;
  EmailModeSMS = other.EmailModeSMS;
  EmailTypeSMS = other.EmailTypeSMS;
}

bool TPellSendMailObject::FillDefaults(bool sms, const QString& email, const QString& subject) {
  const int mode = sms ? EmailModeSMS : EmailModeLog;
  // A mode byte above seYes, such as 255 from a stored -1, counts as switched off, just as in
  // SendEmailExt.
  if (mode == seNo || mode > seYes) return false;
  QString& to = sms ? EmailSMS : EmailLog;
  QString& title = sms ? EmailSubjectSMS : EmailSubjectLog;
  // With mode seError and an empty EmailLog, Email becomes the recipient; recipients and subjects
  // that are already set are kept.
  if (to.isEmpty()) to = email;
  if (title.isEmpty()) title = subject;
  return true;
}

bool TPellSendMailObject::IsEqual(const TPellSendMailObject& other) const {
  return EmailLog == other.EmailLog && EmailSubjectLog == other.EmailSubjectLog && EmailModeLog == other.EmailModeLog &&
         EmailTypeLog == other.EmailTypeLog && EmailSMS == other.EmailSMS && EmailSubjectSMS == other.EmailSubjectSMS &&
         EmailModeSMS == other.EmailModeSMS && EmailTypeSMS == other.EmailTypeSMS;
}

void TPellSendMailObject::LoadFromIni(const TIniFile& ini, const QString& section) {
  // ReadInteger's value is cut to a byte, so -1 becomes mode 255. SendEmailExt treats that mode as
  // never wanted.
  EmailModeLog = TEmailSendCondition(quint8(ini.ReadInteger(section, QStringLiteral("EmailModeLog"), seNo)));
  EmailLog = ini.ReadString(section, QStringLiteral("EmailLog"), QString());
  EmailSubjectLog = ini.ReadString(section, QStringLiteral("EmailSubjectLog"), QString());
  EmailTypeLog = validType(ini.ReadInteger(section, QStringLiteral("EmailTypeLog"), tlBody), tlBody);
  EmailSMS = ini.ReadString(section, QStringLiteral("EmailSMS"), QString());
  EmailSubjectSMS = ini.ReadString(section, QStringLiteral("EmailSubjectSMS"), QString());
  EmailModeSMS = TEmailSendCondition(quint8(ini.ReadInteger(section, QStringLiteral("EmailModeSMS"), seNo)));
  EmailTypeSMS = validType(ini.ReadInteger(section, QStringLiteral("EmailTypeSMS"), tlSubjectOnly), tlSubjectOnly);
}

void TPellSendMailObject::LoadFromIni(const QString& fileName, const QString& section) {
  if (fileName.isEmpty()) return;
  const TIniFile ini(fileName);
  LoadFromIni(ini, section);
}

void TPellSendMailObject::SaveToIni(TIniFile& ini, const QString& section) const {
  ini.BeginUpdate();
  ini.WriteInteger(section, QStringLiteral("EmailModeLog"), EmailModeLog);
  ini.WriteString(section, QStringLiteral("EmailLog"), EmailLog);
  ini.WriteString(section, QStringLiteral("EmailSubjectLog"), EmailSubjectLog);
  // The kinds are saved normalised, so a kind outside the list in memory is written as its mail's
  // default.
  ini.WriteInteger(section, QStringLiteral("EmailTypeLog"), validType(EmailTypeLog, tlBody));
  ini.WriteString(section, QStringLiteral("EmailSMS"), EmailSMS);
  ini.WriteString(section, QStringLiteral("EmailSubjectSMS"), EmailSubjectSMS);
  ini.WriteInteger(section, QStringLiteral("EmailModeSMS"), EmailModeSMS);
  ini.WriteInteger(section, QStringLiteral("EmailTypeSMS"), validType(EmailTypeSMS, tlSubjectOnly));
  ini.EndUpdate();
}

void TPellSendMailObject::SaveToIni(const QString& fileName, const QString& section) const {
  if (fileName.isEmpty()) return;
  TIniFile ini(fileName);
  SaveToIni(ini, section);
}

bool TPellSendMailObject::SendEmailLog(bool success) {
  // AddResult is true, so a subject not of the log-in-subject kind ends with " - OK" or " -
  // Error".
  return SendEmailExt(EmailModeLog, validType(EmailTypeLog, tlBody), EmailLog, EmailSubjectLog, success, true);
}

bool TPellSendMailObject::SendEmailSMS(bool success) {
  return SendEmailExt(EmailModeSMS, validType(EmailTypeSMS, tlSubjectOnly), EmailSMS, EmailSubjectSMS, success, true);
}

// Mode seYes always passes the condition; with AddResult false, Success has no effect on the
// subject.
bool TPellSendMailObject::SendEmailStandard() { return SendEmailExt(seYes, tlBody, EmailLog, EmailSubjectLog, false, false); }

QString TPellSendMailObject::TestConnection(const QString& recipient, const std::atomic_bool* cancel) {
  if (!mailer_) mailer_ = std::make_unique<TPellMailerSynapse>();
  mailer_->Cancel = cancel;
  // Someone waits at the window: a silent server is given up on as the POP3, IMAP
  // and FTP tests do, not after the notification mails' longer wait.
  const int timeout = std::exchange(mailer_->Timeout, TestTimeout);
  // Restores the earlier cancel pointer (null) and timeout on every return. Later notification
  // mails therefore neither see the test's cancel flag nor use its short wait.
  const auto forget = qScopeGuard([this, timeout] {
    mailer_->Cancel = nullptr;
    mailer_->Timeout = timeout;
  });
  // The subject-only kind sends no body and no log file; AddResult false leaves the subject
  // without a result word.
  const bool sent = SendEmailExt(seYes, tlSubjectOnly, recipient, QStringLiteral("Test připojení"), true, false);
  if (sent) return {};
  // The window gets the reason in Czech; the log lines (with their English step
  // names) went to OnLog as ever.
  const QString why = mailer_->FailureText();
  const QString head = QStringLiteral("Zkušební zprávu se nepodařilo odeslat na %1.").arg(recipient);
  return why.isEmpty() ? head : head + QLatin1Char('\n') + why;
}

QString TPellSendMailObject::buildSubject(TEmailTypeLog type, const QString& subject, bool success,
                                          bool addResult) const {
  using PellSysUtils::AddString;
  // The prefix and the subject are joined with a blank by AddString.
  QString result = AddString(SubjectPrefix, subject, QStringLiteral(" "));
  if (type == tlLogInSubject) {
    QString text = log_.join(QStringLiteral("\r\n"));
    // CRLF pairs are replaced before lone CR and LF, so each pair becomes one blank rather than
    // two.
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" ")).replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // The log-in-subject kind never gets the result word; the whole subject is cut to 100
    // characters.
    return AddString(result, text, QStringLiteral(" ")).left(EmailSubjectLogLength);
  }
  if (addResult) result = AddString(result, success ? QStringLiteral("OK") : QStringLiteral("Error"), QStringLiteral(" - "));
  return result;
}

// The log lines as a file beside the CSV log: its name with the time of sending
// before the extension. Returns the file's name; a file that could not be written
// is not left behind (the sender then reports the attachment as missing).
QString TPellSendMailObject::writeLogFile() const {
  const QFileInfo info(LogFileName);
  // Without a log name, the file goes to the temporary root and its base name is empty, giving
  // just "_yyyyMMdd_HHmmss".
  const QString folder = LogFileName.isEmpty() ? PellSysUtils::GetTempRootPath() : info.absolutePath() + QLatin1Char('/');
  const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
  // Example: log "logs/run.csv" gives "logs/run_yyyyMMdd_HHmmss.csv", with the time of sending
  // filled in.
  const QString name = QDir::cleanPath(folder + info.completeBaseName() +
                                       QDateTime::currentDateTime().toString(QStringLiteral("_yyyyMMdd_HHmmss")) + suffix);
  QFile file(name);
  bool ok = file.open(QIODevice::WriteOnly | QIODevice::Truncate);
  if (ok) {
    QString text;
    for (const QString& line : log_) text += line + QStringLiteral("\r\n");
    const QByteArray bytes = Cp1250::encode(text);
    // A short write counts as a failure, as does a failed open.
    ok = file.write(bytes) == bytes.size();
    file.close();
  }
  if (!ok) QFile::remove(name);
  // The name is returned even after a failure, so the sender is handed a path that no longer
  // exists.
  return name;
}

bool TPellSendMailObject::SendEmailExt(TEmailSendCondition mode, TEmailTypeLog type, const QString& recipients,
                                       const QString& subject, bool success, bool addResult) {
  // seSuccess sends only on success, seError only on failure and seYes always; seNo and any other
  // byte send nothing.
  const bool wanted = (mode == seSuccess && success) || (mode == seError && !success) || mode == seYes;
  if (!wanted || EmailFrom.isEmpty() || SMTPHost.isEmpty()) return false;
  type = validType(type, tlBody);

  QStringList to;
  // Semicolons become commas before FromCommaText splits the text; items that are empty after
  // trimming are dropped.
  for (const QString& item : PellSysUtils::FromCommaText(QString(recipients).replace(QLatin1Char(';'), QLatin1Char(',')))) {
    if (!item.trimmed().isEmpty()) to << item.trimmed();
  }
  if (to.isEmpty()) return false;

  if (!mail_) mail_ = std::make_unique<TPellMail>();
  if (!server_) server_ = std::make_unique<TPellSmtpServer>();
  if (!mailer_) mailer_ = std::make_unique<TPellMailerSynapse>();
  // Rebound on every send, so the current OnLog receives the sender's lines.
  mailer_->OnLog = [this](TPellSmtpMailer*, const QString& text) {
    if (OnLog) OnLog(text);
  };
  // An empty port falls back to 25; SMTPTLS chooses STARTTLS.
  server_->Init(SMTPHost, SMTPPort.isEmpty() ? QStringLiteral("25") : SMTPPort, QString(), QString(),
                SMTPTLS ? ssStartTls : ssNone);
  const QString mailSubject = buildSubject(type, subject, success, addResult);
  // A failed login returns before the cleanup exists: no logout is made and no log file has been
  // written.
  if (!mailer_->Login(server_.get())) return false;

  // Logs out and removes the written log file however the sending ends.
  struct TCleanup {
    TPellMailerSynapse* mailer;
    QString file;
    // Declared after a successful login, so every later return removes the written file first and
    // then logs out.
    ~TCleanup() {
      if (!file.isEmpty()) QFile::remove(file);
      mailer->Logout();
    }
  } cleanup{mailer_.get(), QString()};

  // A copy, so the log file added for this send does not stay in attachFiles_.
  QStringList attachments = attachFiles_;
  QString body;
  if (type == tlBody) {
    body = log_.join(QStringLiteral("\r\n"));
  } else if (type == tlAttachment) {
    cleanup.file = writeLogFile();
    attachments << cleanup.file;
  }
  bool result = false;
  for (const QString& recipient : to) {
    // All attachments are passed as one CRLF-separated string.
    mail_->Init(mtPlainText, EmailFrom, QString(), QString(), recipient, mailSubject, body, QString(),
                attachments.join(QStringLiteral("\r\n")), 0);
    // One failed recipient does not stop the rest; the result is true if any mail went out.
    if (mailer_->SendMail(mail_.get())) result = true;
  }
  return result;
}
