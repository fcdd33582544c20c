// Result e-mails of tool templates and planner tasks.
//
// TPellSendMailObject keeps the mail settings of one template or task (the log
// mail and the short "SMS" mail, each with recipients, subject, send condition and
// kind), collects the log lines of a run and sends the mails after the run through
// the SMTP sender, one mail per recipient. The owner copies its sender address,
// SMTP server, port, TLS choice and subject prefix in before sending, and names
// its CSV log (which names the attachment of the log mail). The object owns its
// lists and mail objects; it is used on the owner's thread.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

class TIniFile;
class TPellMail;
class TPellSmtpServer;
class TPellMailerSynapse;

// When a mail is sent (stored as a byte).
enum TEmailSendCondition : quint8 { seNo = 0, seSuccess = 1, seError = 2, seYes = 3 };
// What a mail carries (stored as a byte).
enum TEmailTypeLog : quint8 { tlSubjectOnly = 0, tlBody = 1, tlAttachment = 2, tlLogInSubject = 3 };

// Length of the subject of a mail that carries the log in its subject.
constexpr int EmailSubjectLogLength = 100;

// One entry of a choice list on a settings page: its text and the value it stands for.
struct TPellChoiceItem {
  QString Text;
  int Value = 0;
};
using TPellChoiceList = QList<TPellChoiceItem>;

// The four send conditions, in value order.
void FillEmailMode(TPellChoiceList& list);
// The kinds a mail may carry; the SMS list offers only the subject kinds.
void FillEmailTypeLog(TPellChoiceList& list, bool sms);

class TPellSendMailObject {
 public:
  TPellSendMailObject();
  ~TPellSendMailObject();
  TPellSendMailObject(const TPellSendMailObject&) = delete;
  TPellSendMailObject& operator=(const TPellSendMailObject&) = delete;

  // Copies the sender, server, port and TLS choice and the eight stored settings.
  void Assign(const TPellSendMailObject& other);
  // True iff the eight stored settings are equal (texts compared exactly).
  bool IsEqual(const TPellSendMailObject& other) const;

  // The eight keys of Section. A kind that is no valid choice (an empty choice is
  // stored as -1) reads as the default kind of its mail.
  void LoadFromIni(const TIniFile& ini, const QString& section);
  // Only tests call it: with the SaveToIni below, the mail settings by file name.
  void LoadFromIni(const QString& fileName, const QString& section);  // nothing for an empty name
  void SaveToIni(TIniFile& ini, const QString& section) const;
  void SaveToIni(const QString& fileName, const QString& section) const;

  // The log mail (with Sms the SMS), when it is switched on, gets Email as recipient
  // and Subject as subject where they are empty. True iff that mail is switched on.
  bool FillDefaults(bool sms, const QString& email, const QString& subject);

  // The log lines of the run ("dd.mm.yyyy hh:mm:ss  text"), kept by the owner.
  QStringList& GetLog() { return log_; }
  // Further files attached to every mail.
  // Only tests call it: with AddAttachFile, files attached to every result mail.
  QStringList& GetAttachFiles() { return attachFiles_; }
  void AddAttachFile(const QString& fileName) { attachFiles_ << fileName; }

  // Sends one mail per recipient when Mode says so for Success; true iff at least
  // one mail was sent. Recipients are separated by ",", ";" or blanks. The log
  // file written for tlAttachment is removed again in every case.
  bool SendEmailExt(TEmailSendCondition mode, TEmailTypeLog type, const QString& recipients, const QString& subject,
                    bool success, bool addResult);
  bool SendEmailLog(bool success);
  bool SendEmailSMS(bool success);
  // The log mail, always, with the log in its body and no result word.
  // Only tests call it: the tools send the result mail through SendEmailSMS.
  bool SendEmailStandard();
  // The connection test of the mail server: one mail with the subject "Test připojení"
  // (after the prefix) to Recipient. Empty when it was sent, else what failed and why,
  // in Czech (the server's own reply in parentheses). A server silent for TestTimeout
  // seconds is given up on. Cancel, set from another thread, ends the step under way.
  QString TestConnection(const QString& recipient, const std::atomic_bool* cancel = nullptr);
  int TestTimeout = 30;

  // Copied from the owner before sending.
  QString EmailFrom;
  QString SMTPHost;
  QString SMTPPort = QStringLiteral("25");
  bool SMTPTLS = false;  // STARTTLS required
  QString SubjectPrefix;
  // Names the attachment of the log mail (the owner's CSV log).
  QString LogFileName;

  // Stored per template or task.
  QString EmailLog;
  QString EmailSubjectLog;
  TEmailSendCondition EmailModeLog = seNo;
  TEmailTypeLog EmailTypeLog = tlBody;
  QString EmailSMS;
  QString EmailSubjectSMS;
  TEmailSendCondition EmailModeSMS = seNo;
  TEmailTypeLog EmailTypeSMS = tlSubjectOnly;

  // Receives the log lines of the SMTP sender when assigned.
  std::function<void(const QString&)> OnLog;

 private:
  QString buildSubject(TEmailTypeLog type, const QString& subject, bool success, bool addResult) const;
  QString writeLogFile() const;

  QStringList log_;
  QStringList attachFiles_;
  std::unique_ptr<TPellMail> mail_;
  std::unique_ptr<TPellSmtpServer> server_;
  std::unique_ptr<TPellMailerSynapse> mailer_;
};
