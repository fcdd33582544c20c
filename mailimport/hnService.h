// The e-mail import of Heron: its settings (ThnSettings, the "Heron" section and
// one "Heron.IMAP_n" section per account of Heron.ini) and the importer service
// (ThnService) that copies mail of the known addresses into the CRM profile.
//
// The settings belong to their creator (the service's worker or the panel) and are
// used by one thread at a time; loads and saves run under the storage's lock.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <initializer_list>
#include <utility>
#include <vector>

#include "LastingCondition.h"
#include "PellSvcCore.h"
#include "PlainLogin.h"

class TPellImapClient;
namespace PellIMAP {
class TImapMessage;
}

class ThnSettings : public TPlSettingsNexusDB {
 public:
  static constexpr int kMaxAccounts = 1000;
  static constexpr int kMailFilter = 14;
  static constexpr qint64 kMaxMessageSize = 64ll * 1024 * 1024;
  static constexpr qint64 kMaxHeaderSize = 1024ll * 1024;

  ThnSettings() { Reset(); }
  QString GetSectionName() const override { return QStringLiteral("Heron"); }
  // The account list: one record per account, records joined by CR LF.
  // Only tests call it: with SetImapAccounts, the raw account records; the service reads them
  // parsed.
  QString GetImapAccounts() const { return accounts_; }
  void SetImapAccounts(const QString& accounts) { accounts_ = accounts; }
  // The same list as records, the way the service and the panel walk it: blank lines
  // are no accounts.
  QStringList ImapAccountList() const;
  void SetImapAccountList(const QStringList& records) { accounts_ = records.join(QStringLiteral("\r\n")); }
  static QString ImapSectionName(int n) { return QStringLiteral("Heron.IMAP_") + QString::number(n); }

  // The first fault that keeps these settings from working, in the panel's words: no
  // profile ("Chybný profil."), or attachments to be saved without a folder that is
  // there ("Chybný adresář příloh."); empty when none.
  QString Fault() const;

  int MailFilter = kMailFilter;  // days
  bool SaveAttachment = false;
  QString AttachmentPath;
  QString AttachmentCategory;
  QString AttachmentExt;
  // Messages larger than this (bytes), or whose header lines in all their parts
  // cost more than MaxHeaderSize (PellIMAP::HeaderCost), are not imported: a warning
  // line, and they are marked so that later runs do not fetch them again. Values of
  // 0 or less read as the default.
  qint64 MaxMessageSize = kMaxMessageSize;
  qint64 MaxHeaderSize = kMaxHeaderSize;

 protected:
  bool DoReset() override;
  bool DoLoad() override;
  // Rewrites the whole file: only the sections these settings write remain, except
  // the cluster section, which is kept as it was.
  bool DoSave() override;
  QString ClassName() const override { return QStringLiteral("ThnSettings"); }

 private:
  QString accounts_;
};

// The importer. Runs on its worker (TPlSvcNexusDB): each due run logs in to every
// account, searches its folders for the mail of the last MailFilter days and imports
// each message whose sender or a recipient is an e-mail address of the profile's
// CONNECT entries: an EMAIL row, LINK rows to the owners of the addresses and,
// when asked, the attachments saved below AttachmentPath with their DOCUMENT rows.
// Messages stay on the server as they were (read with BODY.PEEK; an unread message
// gets its unread state back on every path); unmatched ones may be flagged.
// A stop request ends the run between two messages, never inside one.
//
// A message is stored whole or not at all: its EMAIL, LINK and DOCUMENT rows in one
// transaction that holds the profile's e-mail table against other writers (so two
// importers on one profile cannot both find a message new), its attachment files
// written before the commit and removed again when it fails. A journal beside the
// files (AttachmentPath/.heron) lets the next run remove the files of a message
// whose process died before its commit. A message that failed is tried again whole
// in the next run.
class ThnService : public TPlSvcNexusDB {
 public:
  using TPlSvcNexusDB::TPlSvcNexusDB;

  QString GetName() const override { return QStringLiteral("Heron"); }
  ThnSettings* Settings() const { return static_cast<ThnSettings*>(DBSettings()); }
  // Certificates trusted for the IMAP servers beside the system's (a private CA).
  // For tests: a private CA of the test IMAP server.
  void SetTrustFile(const QString& file) { trustFile_ = file; }

  // Found entries: records "ID","CPCX","CX" (and "Tag": 1 sender, 2 recipient) joined by CR LF.
  bool FindAddressEntries(const QString& address, QString& records);
  // The statement FindAddressEntries runs, with the address as :EMAIL; the index
  // iTELEFON_CI of CONNECT serves it.
  static QString AddressEntriesSQL();
  bool FindEntriesForAddresses(const QString& addresses, int tag, QString& entries);
  static void AddEntryTags(const QString& records, int tag, QString& entries);
  static QString MessageUID(const QString& messageID);
  // Only tests call it: the allowed attachments of a mail.
  static QString FilterAttachments(const QString& allowed, const QString& names);
  // The same on a list of names; the result is the kept names.
  static QStringList FilterAttachmentList(const QString& allowed, const QStringList& names);
  // The keyword a message gets when it is too large to be imported.
  static QString SkippedKeyword() { return QStringLiteral("$HeronSkipped"); }
  static QString CreateAttachmentMemo(const QString& subject, const QString& from, const QString& to,
                                      const QDateTime& date);
  static QString TrimDesc(const QString& name);
  // The folder for a sender's attachments: AttachmentPath and the sender's domain;
  // false when AttachmentPath is no existing folder or the domain is no usable name.
  static bool GetOutputFolder(const QString& attachmentPath, const QString& from, QString& folder);

  // The e-mail row; CPCEM and CEM both 0 when the message is already stored.
  struct TEmail {
    QString To, From, Subject, Body, Creator, MessageID;
    QDateTime Date;
    bool HasAttach = false;
    int BodyKind = 0;  // 0 HTML (or no text part), 1 plain
  };
  bool CreateEmail(const TEmail& email, int& cpcem, int& cem);
  // The rows of a message without attachments (EMAIL and its LINK rows for the
  // entries) in the message's one transaction; false when it is already stored or
  // failed (logged). The import's database work without IMAP, for the benchmark.
  // For tests: stores one mail as the worker does.
  bool StoreEmail(const TEmail& email, const QString& entries, int& cpcem, int& cem);
  bool CreateLinks(const QString& creator, int cpcem, int cem, const QString& entries);
  bool CreateAttachmentLinks(const QString& creator, const QString& entries, const QString& memo,
                             const QStringList& names, const QString& folder);
  bool CreateDocumentLink(const QString& creator, int type, int cpcx, int cx, const QString& memo,
                          const QString& category, const QString& folder, const QString& name);

  bool ImportEmails(const QString& account, const QDateTime& cutOff);
  bool ImportFolders(const QString& creator, const QString& folders, bool markUnimported, TPellImapClient* client,
                     const QDateTime& cutOff);
  bool ImportFolder(const QString& creator, const QString& folder, bool markUnimported, TPellImapClient* client,
                    const QDateTime& cutOff);
  bool ImportEmail(const QString& creator, bool markUnimported, TPellImapClient* client, quint32 number);
  bool ProcessChanges() override;
  // Removes the attachment files of messages whose importer died before their
  // rows were committed (journals nobody holds); keeps those of committed ones.
  void RecoverAttachments();

 protected:
  void CreateSettings() override;
  QString ClassName() const override { return QStringLiteral("ThnService"); }

 private:
  using TValues = std::vector<std::pair<QString, QVariant>>;
  // A found entry of the entry list.
  struct TEntry {
    int ID = 0, CPCX = 0, CX = 0, Tag = 0;
  };
  static QList<TEntry> readEntries(const QString& entries);
  // True when the entry names a CRM record and Kind is one of Kinds; else a warning.
  bool usable(const TEntry& entry, int kind, std::initializer_list<int> kinds, const QString& method) const;
  // Runs Sql with the values as parameters; with rows when WithRows.
  bool run(const QString& sql, const TValues& values, bool withRows = false);
  int intResult(const QString& column);
  // Inserts a row numbered by the site's counter: in one transaction the counter
  // LastColumn of SITESET goes up by one; a number already used in Table goes on
  // from the site's highest plus 100. Rolled back on any failure.
  bool insertNumbered(const QString& table, const QString& siteColumn, const QString& numberColumn,
                      const QString& lastColumn, TValues values, int& site, int& number);
  bool siteAndNumber(const QString& table, const QString& siteColumn, const QString& numberColumn,
                     const QString& lastColumn, int& site, int& number);
  // The statements siteAndNumber runs for one table, written once for its columns.
  struct TNumberTexts {
    QString SiteColumn, NumberColumn, LastColumn;
    QString Bump, Last, Used, Highest, Set;
  };
  const TNumberTexts& numberTexts(const QString& table, const QString& siteColumn, const QString& numberColumn,
                                  const QString& lastColumn);
  bool insertRow(const QString& table, const TValues& values);
  bool isDuplicate(const TEmail& email, const QString& uid);
  // The rows and files of one message in one transaction; false when the message is
  // already stored. Throws EDbg on a failure, with everything undone.
  bool storeMessage(const TEmail& email, const QString& entries, const PellIMAP::TImapMessage& message,
                    const QStringList& kept, int& cpcem, int& cem, QStringList& saved);
  // A message not to be imported for its size: a warning line and the marks.
  void skipMessage(TPellImapClient* client, quint32 number, bool markUnimported, const QString& why, qint64 size,
                   qint64 limit);

  QHash<QString, TNumberTexts> numberTexts_;  // by table
  TPlFieldDataList params_;                   // run's, kept for the next statement
  QString trustFile_;
  // Accounts already warned of a login without TLS to another machine in this run.
  TPlainLoginWarnings plainLogins_;
  QString accountParams_;  // the account in hand as log parameters (no password)
  // The profile takes no commit (a full disk): logged when it begins, hourly and
  // when a message is stored again, not for every message at every run.
  TLastingCondition storeFailure_{[this](const QString& text) { logStoreFailure(text); }};
  void logStoreFailure(const QString& text) const;
};
