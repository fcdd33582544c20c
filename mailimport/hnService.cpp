/*
 * Imports mail from IMAP accounts into a database profile. ThnSettings loads and saves the account
 * records and the import limits. ThnService walks each account's folders and fetches every message
 * found since the cut-off date. It matches the message's From and To addresses against contacts,
 * then stores the message, its contact links and its kept attachments in one transaction.
 * Attachment files are written before the commit, so a TAttachmentJournal names them on disk
 * first; RecoverAttachments runs at the start of each ProcessChanges and removes the files of
 * journals whose message row never committed. Row numbers come from counters in SITESET, and every
 * statement goes through run, which reuses one parameter list.
 */
#include "hnService.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QUuid>
#include <algorithm>

#include "FileSystem.h"
#include "MD5.h"
#include "PellCotx.h"
#include "PellDBClasses.h"
#include "PellDBTables.h"
#include "PellDateTime.h"
#include "PellDebug.h"
#include "PellIMAP.h"
#include "PellPassword.h"
#include "PellSysUtils.h"
#include "ProcessControl.h"
#include "hnCommon.h"

namespace {

// A message whose transaction the profile would not commit: a condition of the
// profile (its disk is full), not of the message, so it is reported as one.
class EStoreFailed : public EDbg {
 public:
  using EDbg::EDbg;
};

}  // namespace

namespace {

// The section that holds the installed service's name; DoSave reads it before erasing the storage
// and writes it back afterwards.
const QString kCluster = QStringLiteral("Cluster");
// The default extension list for FilterAttachmentList: comma-separated, compared without regard to
// case.
const QString kAttachmentExt = QStringLiteral("doc,docx,xls,xlsx");

}  // namespace

// --- ThnSettings -------------------------------------------------------------------------------

bool ThnSettings::DoReset() {
  // Every field goes back to its compiled default, and the account list is emptied.
  TPlSettingsNexusDB::DoReset();
  accounts_.clear();
  MailFilter = kMailFilter;
  SaveAttachment = false;
  AttachmentPath.clear();
  AttachmentCategory = hnCommon::AttachmentCategoryDefault();
  AttachmentExt = kAttachmentExt;
  MaxMessageSize = kMaxMessageSize;
  MaxHeaderSize = kMaxHeaderSize;
  return true;
}

// The result reports only the base class load; a missing key falls back to its default instead of
// failing.
bool ThnSettings::DoLoad() {
  const bool ok = TPlSettingsNexusDB::DoLoad();
  TPlCustomStorage* s = Storage();
  accounts_.clear();
  // Accounts sit in numbered sections 0 to kMaxAccounts-1, and reading stops at the first empty
  // one, so a gap hides every later account. For example, if sections 0, 1 and 3 are filled, only
  // the first two are loaded.
  for (int n = 0; n < kMaxAccounts; ++n) {
    const QString record = s->ReadSection(ImapSectionName(n), QString());
    if (record.isEmpty()) break;
    // The records are kept as one CRLF-joined text, which ImapAccountList splits again.
    PellCotx::AppendItem(record, accounts_, QStringLiteral("\r\n"));
  }
  const QString section = GetSectionName();
  MailFilter = s->ReadInteger(QStringLiteral("MailFilter"), kMailFilter, section);
  SaveAttachment = s->ReadBool(QStringLiteral("SaveAttachment"), false, section);
  AttachmentPath = s->ReadString(QStringLiteral("AttachmentPath"), QString(), section);
  AttachmentCategory =
      s->ReadString(QStringLiteral("AttachmentCategory"), hnCommon::AttachmentCategoryDefault(), section);
  AttachmentExt = s->ReadString(QStringLiteral("AttachmentExt"), kAttachmentExt, section);
  // A limit is read as text and must be a positive integer; anything else gives the default. For
  // example, " 5000 " gives 5000, while "0", "-1" or "abc" give def.
  const auto limit = [&](const QString& key, qint64 def) {
    bool number = false;
    const qint64 value = s->ReadString(key, QString(), section).trimmed().toLongLong(&number);
    return number && value > 0 ? value : def;
  };
  MaxMessageSize = limit(QStringLiteral("MaxMessageSize"), kMaxMessageSize);
  MaxHeaderSize = limit(QStringLiteral("MaxHeaderSize"), kMaxHeaderSize);
  return ok;
}

// An empty result means the settings are usable. Otherwise the result is the text to show for the
// first problem found, and the profile's connection string is checked before the attachment
// folder.
QString ThnSettings::Fault() const {
  if (ConnectionString.trimmed().isEmpty()) return QStringLiteral("Chybný profil.");
  const QString folder = AttachmentPath.trimmed();
  // The folder is required only when SaveAttachment is on, and it must already exist as a
  // directory.
  if (SaveAttachment && (folder.isEmpty() || !QFileInfo(folder).isDir())) return QStringLiteral("Chybný adresář příloh.");
  return {};
}

// The accounts_ text is split back into one record per line, with empty lines skipped by
// NextLineEx's last argument.
QStringList ThnSettings::ImapAccountList() const {
  QStringList records;
  int position = 1;
  QString record;
  while (PellCotx::NextLineEx(accounts_, record, position, true)) records << record;
  return records;
}

// Each write is placed before "&& ok", so a failed write does not skip the later ones; the result
// is false if any of them failed.
bool ThnSettings::DoSave() {
  TPlCustomStorage* s = Storage();
  // The service's name lives in the same file; the panel saving the import
  // settings must not rename the installed service.
  const QString cluster = s->ReadSection(kCluster, QString());
  // EraseAll clears the whole storage, so any section not written again below is lost; this is why
  // the Cluster section is saved first.
  bool ok = s->EraseAll();
  if (!cluster.isEmpty()) ok = s->WriteSection(cluster, kCluster) && ok;
  ok = TPlSettingsNexusDB::DoSave() && ok;
  int n = 0;
  // Accounts are rewritten as sections 0, 1, 2 and so on, in list order, which matches the
  // numbering DoLoad expects.
  for (const QString& record : ImapAccountList()) ok = s->WriteSection(record, ImapSectionName(n++)) && ok;
  const QString section = GetSectionName();
  ok = s->WriteInteger(QStringLiteral("MailFilter"), MailFilter, section) && ok;
  ok = s->WriteBool(QStringLiteral("SaveAttachment"), SaveAttachment, section) && ok;
  ok = s->WriteString(QStringLiteral("AttachmentPath"), AttachmentPath, section) && ok;
  ok = s->WriteString(QStringLiteral("AttachmentCategory"), AttachmentCategory, section) && ok;
  ok = s->WriteString(QStringLiteral("AttachmentExt"), AttachmentExt, section) && ok;
  // Both limits are stored as text, which the limit lambda in DoLoad parses back.
  ok = s->WriteString(QStringLiteral("MaxMessageSize"), QString::number(MaxMessageSize), section) && ok;
  return s->WriteString(QStringLiteral("MaxHeaderSize"), QString::number(MaxHeaderSize), section) && ok;
}

// --- ThnService ---------------------------------------------------------------------------------

namespace {

// The line separator of the entries text built by AddEntryTags.
const QString kCRLF = QStringLiteral("\r\n");

// Names each in double quotes (inner ones doubled), joined by commas.
QString quotedNames(const QStringList& names) {
  QStringList quoted;
  // The loop variable is a copy, so replace does not touch the caller's list. For example, the
  // name ab"c becomes "ab""c".
  for (QString name : names) quoted << QLatin1Char('"') + name.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
  return quoted.join(QLatin1Char(','));
}

// The account record as log parameters: without its password.
QString accountParams(const QString& account) {
  // The record is read pair by pair into a new record; pairs with an empty name are dropped, and
  // so is Password in any letter case.
  QString rest = account, name, value, params;
  while (PellCotx::CotxNextPair(rest, name, value))
    if (!name.isEmpty() && name.compare(QLatin1String("Password"), Qt::CaseInsensitive) != 0)
      PellCotx::CotxAddString(name, value, params, false);
  return params;
}

// Text for an RTF document: control words and groups cannot be opened by it.
QString rtfText(const QString& text) {
  QString out;
  for (QChar c : text) {
    const ushort u = c.unicode();
    if (u == '\\' || u == '{' || u == '}') out += QLatin1Char('\\') + c;
    else if (u < 0x20) out += QLatin1Char(' ');
    else if (u < 0x80) out += c;
    else out += QStringLiteral("\\u%1?").arg(qint16(u));
  }
  return out;
}

// A test's fault hook: PELLANE_HERON_KILL_AT names a step of storing a message
// ("email", "links", "files", "documents", "commit"); the process is killed there,
// as a power cut or kill -9 would end it.
void killPoint(const char* step) {
  // The variable is read once per process, at the first call; later changes to the environment
  // have no effect.
  static const QByteArray wanted = qgetenv("PELLANE_HERON_KILL_AT");
  // A kill of this very process does not come back.
  if (!wanted.isEmpty() && wanted == step) (void)ProcessControl::terminate(QCoreApplication::applicationPid());
}

// The subfolder of AttachmentPath where journals are kept; RecoverAttachments looks in the same
// place.
const QString kJournalFolder = QStringLiteral(".heron");
// The size of DOCUMENT.PATH.
constexpr int kPathChars = 255;
// A journal gets this name only after its contents are synced, so a .tmp file may still be
// incomplete.
const QString kJournalSuffix = QStringLiteral(".journal");

// The attachment files of one message while its rows are not committed. The
// journal, written (and on disk) before the first file, names the message's key
// and every file; it is locked (flock) as long as its importer lives. Discard
// removes the files and the journal, Done the journal alone. The destructor
// discards what was not done.
class TAttachmentJournal {
 public:
  // The object does nothing until Begin opens a file; Done and Discard return at once when no file
  // is open.
  TAttachmentJournal() = default;
  // If Begin failed after opening the file, files_ is still empty, so this only empties and
  // removes the partial journal.
  ~TAttachmentJournal() { Discard(); }
  TAttachmentJournal(const TAttachmentJournal&) = delete;
  TAttachmentJournal& operator=(const TAttachmentJournal&) = delete;

  bool Begin(const QString& root, const QString& head, const QStringList& files) {
    // The journal folder lies under the attachment root, which is where RecoverAttachments
    // searches.
    const QString dir = QDir(root).filePath(kJournalFolder);
    if (!QDir().mkpath(dir)) return false;
    const QString base = QDir(dir).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
    file_.setFileName(base + QStringLiteral(".tmp"));
    // NewOnly makes the open fail instead of reusing an existing file with the same random name.
    if (!file_.open(QIODevice::ReadWrite | QIODevice::NewOnly)) return false;
    path_ = file_.fileName();
    // Locked before it carries the name a recovery looks at, and renamed under the
    // lock (QFile::rename would close the file).
    TFileLock::TOptions options;
    options.Create = false;
    // Wait mode blocks until the lock is held. Recovery uses Try on the same file, so while this
    // lock stands, recovery skips the journal.
    lock_ = std::make_unique<TFileLock>(path_, TFileLock::TMode::Wait, options);
    if (!lock_->Held()) return false;
    // The first line is the head record, the key the recovery checks; each later line is a File
    // pair with a full path.
    QByteArray text = head.toUtf8() + "\r\n";
    for (const QString& f : files) {
      QString line;
      PellCotx::CotxAddString(QStringLiteral("File"), f, line, false);
      text += line.toUtf8() + "\r\n";
    }
    TFileSystem& fs = TFileSystem::Current();
    // The text is flushed and synced before the rename, so a journal under its final name always
    // lists every file before any of them is written.
    if (file_.write(text) != text.size() || !file_.flush() || fs.Sync(file_.handle()) != 0) return false;
    const QString named = base + kJournalSuffix;
    // This renames by path while the descriptor stays open and locked, so the lock is kept across
    // the rename.
    if (fs.Rename(QFile::encodeName(path_), QFile::encodeName(named), true) != 0) return false;
    path_ = named;
    // The files are recorded only once the journal exists under its final name, so Discard never
    // removes files that no journal named.
    files_ = files;
    return true;
  }
  void Done() {
    // With files_ cleared, the attachment files stay: this is the path taken once the rows are
    // committed.
    if (!file_.isOpen()) return;
    files_.clear();
    finish();
  }
  void Discard() {
    if (!file_.isOpen()) return;
    // Failed removals are ignored; a file that was never written simply does not exist.
    for (const QString& f : std::as_const(files_)) QFile::remove(f);
    files_.clear();
    finish();
  }

 private:
  // The order is truncate, remove, close, unlock. The lock is released last, so a recovery never
  // sees a journal that is half-finished.
  void finish() {
    // Emptied before it goes: a recovery that opened it meanwhile finds nothing to do.
    file_.resize(0);
    (void)FileSystem::Remove(path_);  // left emptied when it cannot go: nothing to recover from it
    // Closing the file after the resize and the removal keeps the lock's descriptor valid until
    // lock_ is reset on the next line.
    file_.close();
    lock_.reset();
  }
  QFile file_;
  std::unique_ptr<TFileLock> lock_;
  QString path_;
  QStringList files_;
};

}  // namespace

// Both objects read from the same Storage(). A load failure is only logged; the objects are
// installed anyway, holding whatever they managed to load.
void ThnService::CreateSettings() {
  auto cluster = std::make_unique<ThnSettingsCluster>();
  auto settings = std::make_unique<ThnSettings>();
  if (!cluster->SetStorage(Storage(), false, true) || !settings->SetStorage(Storage(), false, true))
    PellDebug::LogError(QStringLiteral("Failed to load the configuration settings"), ClassName(),
                        QStringLiteral("CreateSettings"));
  SetSettings(std::move(cluster), std::move(settings));
}

bool ThnService::ProcessChanges() {
  const qint64 start = PellDebug::GetTickCounter();
  ThnSettings* settings = Settings();
  if (!settings) return false;
  // The cut-off is now minus MailFilter days; for example, a MailFilter of 7 searches the last
  // week.
  const QDateTime cutOff = PellDebug::Clock().Now().addDays(-settings->MailFilter);
  // Journals left by a process that was killed are resolved before any new message is stored.
  RecoverAttachments();
  for (const QString& account : settings->ImapAccountList()) {
    if (StopRequested()) break;
    // The result of each account is ignored; its failures are logged inside ImportEmails.
    ImportEmails(account, cutOff);
  }
  PellDebug::LogInfoParams(QString(), ClassName(), QStringLiteral("ProcessChanges"), {QStringLiteral("ElapsedTime")},
                           {PellDebug::ElapsedTimeText(start)});
  // The result is true whenever settings exist, even if accounts or messages failed.
  return true;
}

bool ThnService::ImportEmails(const QString& account, const QDateTime& cutOff) {
  using namespace PellCotx;
  const QString method = QStringLiteral("ImportEmails");
  const QString params = accountParams(account);
  // These parameters are kept for ImportFolder, which logs a failed search without having the
  // account record.
  accountParams_ = params;
  const hnCommon::TAccount a = hnCommon::TAccount::FromRecord(account);
  std::unique_ptr<TPellImapClient> client;
  try {
    // An empty stored password is passed on as empty without decoding.
    const QString password = a.Password.isEmpty() ? QString() : PellPassword::DecodePassword(a.Password);
    PellIMAP::ImapCreate(a.UserName, password, a.TargetHost, client, a.FullSSL, a.AutoTLS, a.TargetPort);
    client->TrustFile = trustFile_;
    // The warning applies only to logins with no encryption at all; Check may return an empty
    // text, in which case nothing is logged.
    if (!a.FullSSL && !a.AutoTLS) {
      const QString warning =
          plainLogins_.Check(QStringLiteral("IMAP"), a.UserName, a.TargetHost, QStringLiteral("AutoTLS (Auto TLS v HeronControl)"));
      if (!warning.isEmpty()) PellDebug::LogWarning(warning, ClassName(), method, params);
    }
    if (!client->Login()) {
      QString why = params;
      CotxAddString(QStringLiteral("Error"), client->LastError(), why, true);
      // The thrown error carries the account parameters plus the client's error, and the catch
      // below logs it.
      throw EDbg(QStringLiteral("Imap.Login failed"), why, method, ClassName());
    }
    ImportFolders(a.Creator, a.Folders, a.MarkUnimported, client.get(), cutOff);
    // A failed logout still counts as a successful import, because the messages are already
    // stored.
    if (!client->Logout()) PellDebug::LogWarning(QStringLiteral("Imap.Logout failed"), ClassName(), method, params);
    return true;
  } catch (const std::exception& e) {
    PellDebug::LogException(e, ClassName(), method, params);
    return false;
  }
}

bool ThnService::ImportFolders(const QString& creator, const QString& folders, bool markUnimported,
                               TPellImapClient* client, const QDateTime& cutOff) {
  bool ok = true;
  // ImportFolder is called before "&& ok", so a failed folder does not stop the others from being
  // imported.
  for (const QString& folder : PellSysUtils::FromCommaText(folders)) {
    if (StopRequested()) break;
    ok = ImportFolder(creator, folder, markUnimported, client, cutOff) && ok;
  }
  return ok;
}

bool ThnService::ImportFolder(const QString& creator, const QString& folder, bool markUnimported,
                              TPellImapClient* client, const QDateTime& cutOff) {
  const QString method = QStringLiteral("ImportFolder");
  // A folder that cannot be selected is logged by name, and the account's other folders still
  // proceed.
  if (!PellIMAP::ImapSelectFolder(client, folder)) {
    PellDebug::LogErrorParams(QStringLiteral("Invalid folder"), ClassName(), method, {QStringLiteral("FolderName")},
                              {folder});
    return false;
  }
  QStringList numbers;
  if (!PellIMAP::ImapSearchDate(client, numbers, cutOff)) {
    PellDebug::LogError(QStringLiteral("ImapSearchDate failed"), ClassName(), method, accountParams_);
    return false;
  }
  // Per-message results are ignored: a message that fails is logged inside ImportEmail, and the
  // loop moves on to the next.
  for (const QString& item : numbers) {
    // A stop waits for the message in hand only.
    if (StopRequested()) {
      PellDebug::LogInfo(QStringLiteral("Stopped between messages"), ClassName(), method);
      break;
    }
    // Without a connection every later message would fail its transaction, so the folder is left
    // at this point.
    if (!DataSource() || !DataSource()->IsConnected()) {
      PellDebug::LogWarning(QStringLiteral("Connection to the database lost; the run ends"), ClassName(), method);
      break;
    }
    bool isNumber = false;
    const uint number = item.toUInt(&isNumber);
    // Entries that are not numbers, or that are 0, are skipped without a log.
    if (isNumber && number > 0) ImportEmail(creator, markUnimported, client, number);
  }
  return true;
}

bool ThnService::ImportEmail(const QString& creator, bool markUnimported, TPellImapClient* client, quint32 number) {
  const QString method = QStringLiteral("ImportEmail");
  try {
    const qint64 start = PellDebug::GetTickCounter();
    if (!client) throw EDbg(QStringLiteral("Invalid param"), QString(), method, ClassName());
    ThnSettings* settings = Settings();
    // The compiled limits are used when no settings object exists.
    const qint64 maxMessage = settings ? settings->MaxMessageSize : ThnSettings::kMaxMessageSize;
    const qint64 maxHeader = settings ? settings->MaxHeaderSize : ThnSettings::kMaxHeaderSize;
    // The size first: a message over the limit is never fetched; one marked as
    // skipped by an earlier run is not looked at again.
    qint64 size = 0;
    QStringList flags;
    if (!client->FetchSizeAndFlags(number, size, flags))
      throw EDbg(QStringLiteral("ImapReadMess failed"), client->LastError(), method, ClassName());
    // The keyword check ignores case, matching how IMAP compares flags.
    if (flags.contains(SkippedKeyword(), Qt::CaseInsensitive)) return false;
    if (size > maxMessage) {
      skipMessage(client, number, markUnimported, QStringLiteral("Message too large"), size, maxMessage);
      return false;
    }
    // Messages are read with BODY.PEEK: their seen state never changes.
    QByteArray bytes;
    if (!client->FetchMessage(number, bytes))
      throw EDbg(QStringLiteral("ImapReadMess failed"), client->LastError(), method, ClassName());
    // The header lines of every part count, not only the message's own.
    const qint64 headerSize = PellIMAP::HeaderCost(bytes, maxHeader);
    if (headerSize > maxHeader) {
      skipMessage(client, number, markUnimported, QStringLiteral("Message header too large"), headerSize, maxHeader);
      return false;
    }
    // Parsed once; the header, the body and the attachments all come from here.
    const PellIMAP::TImapMessage message(bytes, maxHeader);
    // A message that fails to parse is logged as a read failure under its number and is not
    // flagged.
    if (!message.Valid()) throw EDbg(QStringLiteral("ImapReadMess failed"), QString(), method, ClassName());
    const PellIMAP::TImapHeader& header = message.Header();
    QString entries;
    // From is searched first, so a contact found in both From and To keeps tag 1: AddEntryTags
    // skips records already present.
    FindEntriesForAddresses(header.From, 1, entries);
    FindEntriesForAddresses(header.To, 2, entries);
    // With no matching contact nothing is stored; with markUnimported set, the message is flagged
    // and its header is logged.
    if (entries.isEmpty()) {
      if (markUnimported) {
        client->StoreFlag(number, QStringLiteral("\\Flagged"), true);
        PellDebug::LogParams(QLatin1Char('?'), QStringLiteral("Flagged"), ClassName(),
                             {QStringLiteral("From"), QStringLiteral("To"), QStringLiteral("Subject")},
                             {header.From, header.To, header.Subject}, method);
      }
      return false;
    }
    TEmail email;
    email.Body = message.Body();
    // BodyKind is 0 when the message has no body, and CreateEmail turns that into BODYTYPE 1.
    email.BodyKind = message.HasBody() ? message.BodyKind() : 0;
    // Attachments are kept only when saving is on and the name's extension passes the filter;
    // HasAttach then drives the file branch in storeMessage.
    const QStringList kept = settings && settings->SaveAttachment
                                 ? FilterAttachmentList(settings->AttachmentExt, message.AttachmentNames())
                                 : QStringList();
    email.HasAttach = !kept.isEmpty();
    email.To = header.To;
    email.From = header.From;
    email.Subject = header.Subject;
    email.Date = header.Date;
    email.Creator = creator;
    email.MessageID = header.MessageID;
    int cpcem = 0, cem = 0;
    QStringList saved;
    // A false result here means CreateEmail found a duplicate. The transaction is rolled back and
    // nothing is logged.
    if (!storeMessage(email, entries, message, kept, cpcem, cem, saved)) return false;  // already stored
    PellDebug::LogInfoParams(
        QString(), ClassName(), method,
        {QStringLiteral("From"), QStringLiteral("To"), QStringLiteral("CC"), QStringLiteral("Subject"),
         QStringLiteral("BodyLen"), QStringLiteral("Attachment"), QStringLiteral("Date"), QStringLiteral("UID"),
         QStringLiteral("ElapsedTime")},
        {header.From, header.To, header.CC, header.Subject, int(email.Body.size()), quotedNames(saved),
         PellDateTime::fromQDateTime(header.Date), header.MessageID, PellDebug::ElapsedTimeText(start)});
    // This handler comes before the std::exception one, so a failed commit goes to storeFailure_
    // and is not logged as a single message's exception.
    return true;
  } catch (const EStoreFailed& e) {
    // The source's error begins with the failed step already.
    storeFailure_.Met(e.Params.startsWith(e.Message) ? e.Params : e.Message + QStringLiteral(": ") + e.Params,
                      QDateTime::currentMSecsSinceEpoch());
    return false;
  } catch (const std::exception& e) {
    PellDebug::LogExceptionParams(e, ClassName(), method, {QStringLiteral("MessIndex")}, {number});
    return false;
  }
}

bool ThnService::StoreEmail(const TEmail& email, const QString& entries, int& cpcem, int& cem) {
  // The copy has HasAttach cleared, so storeMessage never enters the attachment branch and the
  // empty message is never read.
  TEmail plain = email;
  plain.HasAttach = false;
  QStringList saved;
  try {
    return storeMessage(plain, entries, PellIMAP::TImapMessage(QByteArray()), {}, cpcem, cem, saved);
  } catch (const std::exception& e) {
    PellDebug::LogException(e, ClassName(), QStringLiteral("StoreEmail"));
    return false;
  }
}

void ThnService::skipMessage(TPellImapClient* client, quint32 number, bool markUnimported, const QString& why,
                             qint64 size, qint64 limit) {
  // The log records the message number, the measured size and the limit that it exceeded.
  PellDebug::LogWarningParams(why, ClassName(), QStringLiteral("ImportEmail"),
                              {QStringLiteral("MessIndex"), QStringLiteral("Size"), QStringLiteral("Limit")},
                              {number, size, limit});
  // Flagged as unmatched mail is, and marked so that no later run fetches it.
  if (markUnimported) client->StoreFlag(number, QStringLiteral("\\Flagged"), true);
  // The SkippedKeyword flag is what makes ImportEmail's flag check return early on later runs. If
  // it cannot be stored, the message is measured again next time.
  if (!client->StoreFlag(number, SkippedKeyword(), true))
    PellDebug::LogWarningParams(QStringLiteral("The message could not be marked"), ClassName(),
                                QStringLiteral("ImportEmail"), {QStringLiteral("MessIndex"), QStringLiteral("Error")},
                                {number, client->LastError()});
}

bool ThnService::storeMessage(const TEmail& email, const QString& entries, const PellIMAP::TImapMessage& message,
                              const QStringList& kept, int& cpcem, int& cem, QStringList& saved) {
  const QString method = QStringLiteral("ImportEmail");
  // Builds an EDbg under the ImportEmail method name; each step throws its own text, so the log
  // names the step that failed.
  const auto failed = [&](const QString& what, const QString& why = QString()) {
    return EDbg(what, why, method, ClassName());
  };
  TPlDataSourceNX* source = DataSource();
  if (!source || !source->StartTransaction())
    throw failed(QStringLiteral("StartTransaction failed"), source ? source->LastError() : QString());
  // The journal is constructed before the guard, so it still exists when the guard runs Discard
  // during unwinding.
  TAttachmentJournal journal;
  // The guard runs on every exit except the dismiss after the commit, including the duplicate
  // return. It rolls back the rows and removes any attachment files written so far.
  auto rollback = qScopeGuard([&]() noexcept {
    try {
      source->Rollback();  // a failure was reported by the engine; a destructor never raises
    } catch (...) {
    }
    journal.Discard();
  });
  // The e-mail table is held against other writers until the commit: a second
  // importer on this profile waits here, then finds this message stored. (The
  // embedded engine's write transaction already holds the whole profile.)
  if (!source->Engine()->LockTableAgainstWriters(QStringLiteral("EMAIL")))
    throw failed(QStringLiteral("Lock of EMAIL failed"));
  // CreateEmail returns true with both numbers at 0 when the message is a duplicate, which the
  // next line turns into false.
  if (!CreateEmail(email, cpcem, cem)) throw failed(QStringLiteral("CreateEmail failed"));
  if (cpcem == 0 && cem == 0) return false;
  killPoint("email");
  if (!CreateLinks(email.Creator, cpcem, cem, entries)) throw failed(QStringLiteral("CreateLinks failed"));
  killPoint("links");
  if (email.HasAttach) {
    ThnSettings* settings = Settings();
    QString folder;
    // The folder is the attachment root plus a subfolder taken from the sender's text after the @.
    if (!settings || !GetOutputFolder(settings->AttachmentPath, email.From, folder))
      throw failed(QStringLiteral("GetOutputFolder failed"));
    if (!QDir().mkpath(folder)) throw failed(QStringLiteral("ForceDirectories failed"));
    // The document rows keep the whole path in a column of 255 characters.
    const int room = kPathChars - int(QDir(folder).filePath(QStringLiteral("x")).size() - 1);
    const QList<PellIMAP::TImapMessage::TFile> plan = message.PlanFiles(kept, folder, room);
    if (plan.isEmpty()) {
      // The kept names are all deeper in the message (a forwarded one): nothing to save.
      PellDebug::LogWarningParams(QStringLiteral("No attachment to save"), ClassName(), method,
                                  {QStringLiteral("Attachment")}, {quotedNames(kept)});
    } else {
      QStringList paths;
      for (const auto& f : plan) paths << QDir(folder).filePath(f.Name);
      QString head;
      // The head holds the same key and texts that CreateEmail stored: the UID comes from
      // MessageUID and the subject is cut to 255 characters. RecoverAttachments compares against
      // these.
      PellCotx::CotxAddString(QStringLiteral("CPCEM"), QString::number(cpcem), head, false);
      PellCotx::CotxAddString(QStringLiteral("CEM"), QString::number(cem), head, false);
      PellCotx::CotxAddString(QStringLiteral("UID"), MessageUID(email.MessageID), head, false);
      PellCotx::CotxAddString(QStringLiteral("Subject"), email.Subject.left(255), head, false);
      // The journal exists on disk before the first file is written. A failure here throws, and
      // the guard rolls back the rows.
      if (!journal.Begin(settings->AttachmentPath, head, paths))
        throw failed(QStringLiteral("ImapSaveAttachments failed"), QStringLiteral("journal"));
      QString error;
      // On any write failure, the files already written are removed by the guard's Discard,
      // because they are all listed in the journal.
      for (const auto& f : plan) {
        if (!message.WriteFile(f, folder, error))
          throw failed(QStringLiteral("ImapSaveAttachments failed"), f.Name + QStringLiteral(": ") + error);
        // Only names that were written are passed to CreateAttachmentLinks and to the log.
        saved << f.Name;
      }
      killPoint("files");
      const QString memo = CreateAttachmentMemo(email.Subject, email.From, email.To, email.Date);
      if (!CreateAttachmentLinks(email.Creator, entries, memo, saved, folder))
        throw failed(QStringLiteral("CreateAttachmentLinks failed"));
      killPoint("documents");
    }
  }
  {
    const TPlDataSourceNX::TQuiet quiet(*source);
    // A failed commit throws EStoreFailed. ImportEmail reports it through storeFailure_ instead of
    // the per-message log, and the guard still rolls back and removes the files.
    if (!source->Commit()) throw EStoreFailed(QStringLiteral("Commit failed"), source->LastError(), method, ClassName());
  }
  rollback.dismiss();
  // A successful commit ends any outage of failed commits reported earlier.
  storeFailure_.Ended(QStringLiteral("Profil opět přijímá zprávy"));
  // A kill here leaves a committed message with a journal. Recovery then finds the row and keeps
  // the files.
  killPoint("commit");
  // The files belong to the committed rows from now on; only the journal is removed.
  journal.Done();
  return true;
}

void ThnService::logStoreFailure(const QString& text) const {
  // Store failures are logged under ImportEmail, the method whose commits failed.
  PellDebug::LogError(text, ClassName(), QStringLiteral("ImportEmail"));
}

void ThnService::RecoverAttachments() {
  ThnSettings* settings = Settings();
  // Without an attachment root or a database, nothing can be checked, and journals stay for a
  // later run.
  if (!settings || settings->AttachmentPath.isEmpty() || !DataSource()) return;
  // The canonical root is the base that every journaled path must lie under; it is empty if the
  // folder no longer exists.
  const QString root = QDir(settings->AttachmentPath).canonicalPath();
  const QDir dir(QDir(settings->AttachmentPath).filePath(kJournalFolder));
  if (root.isEmpty() || !dir.exists()) return;
  const QString method = QStringLiteral("RecoverAttachments");
  // .tmp files are included: they come from a Begin that died before its rename.
  for (const QString& name : dir.entryList({QStringLiteral("*") + kJournalSuffix, QStringLiteral("*.tmp")}, QDir::Files)) {
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::ReadWrite)) continue;
    // Held: its importer still lives and is storing that message now.
    TFileLock::TOptions options;
    options.Create = false;
    const TFileLock lock(file.fileName(), TFileLock::TMode::Try, options);
    // A journal that cannot be locked is left as it is, because its owner is still storing that
    // message.
    if (!lock.Held()) continue;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    bool committed = false;
    // A journal emptied by finish has no lines, so it counts as uncommitted, has no files to
    // remove, and is just deleted.
    if (!lines.isEmpty()) {
      const QString& head = lines.first();
      const int cpcem = PellCotx::CotxReadString(QStringLiteral("CPCEM"), head, QString()).toInt();
      const int cem = PellCotx::CotxReadString(QStringLiteral("CEM"), head, QString()).toInt();
      if (!run(QStringLiteral("SELECT \"UID\", \"SUBJECT\" FROM \"EMAIL\" WHERE \"CPCEM\" = :A AND \"CEM\" = :B"),
               {{QStringLiteral("A"), cpcem}, {QStringLiteral("B"), cem}}, true))
        continue;  // not known now: asked again in the next run
      TDataSet* rows = GetDataSet();
      // The numbers alone are not enough: after a rollback, CPCEM and CEM can be given to another
      // message. So the stored UID and subject must also equal those in the head.
      committed = rows && !rows->IsEmpty() &&
                  rows->FieldByName(QStringLiteral("UID"))->AsString() ==
                      PellCotx::CotxReadString(QStringLiteral("UID"), head, QString()) &&
                  rows->FieldByName(QStringLiteral("SUBJECT"))->AsString() ==
                      PellCotx::CotxReadString(QStringLiteral("Subject"), head, QString());
    }
    QStringList removed;
    if (!committed) {
      for (qsizetype i = 1; i < lines.size(); ++i) {
        const QString path = PellCotx::CotxReadString(QStringLiteral("File"), lines[i], QString());
        // Only files below AttachmentPath, whatever the journal says.
        const QString folder = QFileInfo(path).absolutePath();
        const QString real = QDir(folder).canonicalPath();
        // The parent folder is resolved through canonicalPath, so links and ".." cannot lead
        // outside the root; a folder that no longer exists gives an empty path and is skipped.
        if (real.isEmpty() || !(real == root || real.startsWith(root + QLatin1Char('/')))) continue;
        if (QFile::remove(path)) removed << path;
      }
    }
    // The journal is emptied before removal, as in TAttachmentJournal::finish, and this happens
    // while the lock is still held.
    file.resize(0);
    file.remove();
    PellDebug::LogInfoParams(committed ? QStringLiteral("Journal of a stored message removed")
                                       : QStringLiteral("Attachments of an unfinished message removed"),
                             ClassName(), method, {QStringLiteral("Journal"), QStringLiteral("Files")},
                             {name, removed.join(QLatin1Char(','))});
  }
}

bool ThnService::FindEntriesForAddresses(const QString& addresses, int tag, QString& entries) {
  QString text = addresses;
  // Commas, semicolons and line breaks all separate addresses, and each piece is looked up on its
  // own.
  text.replace(QLatin1Char(','), QLatin1Char('\n')).replace(QLatin1Char(';'), QLatin1Char('\n'));
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    QString records;
    if (FindAddressEntries(line, records)) AddEntryTags(records, tag, entries);
  }
  // The result is always true. Callers check whether entries is empty instead.
  return true;
}

void ThnService::AddEntryTags(const QString& records, int tag, QString& entries) {
  int position = 1;
  QString record;
  while (PellCotx::NextLineEx(records, record, position, true)) {
    // The check is a substring test against the tagged records, so a contact already added under
    // tag 1 is not added again under tag 2.
    if (entries.contains(record)) continue;
    PellCotx::CotxAddString(QStringLiteral("Tag"), QString::number(tag), record, false);
    // Each record gets its Tag pair, 1 for From and 2 for To, which CreateLinks stores as
    // PRIORITA.
    PellCotx::AppendItem(record, entries, kCRLF);
  }
}

bool ThnService::FindAddressEntries(const QString& address, QString& records) {
  records.clear();
  const QString trimmed = address.trimmed();
  // Pieces that are empty or only whitespace, such as the text after a trailing comma, are never
  // sent to the database.
  if (trimmed.isEmpty() || !DataSource()) return false;
  if (!run(AddressEntriesSQL(), {{QStringLiteral("EMAIL"), trimmed}}, true)) return false;
  // False when the query fails or finds no contact; records then stays empty.
  return QueryToCotx(GetDataSet(), records) && !records.isEmpty();
}

QString ThnService::AddressEntriesSQL() {
  // The address is compared whole (no pattern characters) and without regard to
  // case: in the collation of the index iTELEFON_CI, so that one index search
  // finds it whatever the number of contacts. Entries without a category count
  // as synchronised.
  return QStringLiteral(
      "SELECT \"ID\", \"CPCX\", \"CX\" FROM \"CONNECT\" WHERE \"TELEFON\" IGNORE CASE = :EMAIL "
      "AND \"ID\" IN (61, 62, 64) AND \"SPOJTYP\" = 1 AND \"TYP\" = 1 "
      "AND (\"KATEGORIE\" IS NULL OR UPPER(\"KATEGORIE\") <> 'NESYNCHRONIZOVAT')");
}

// The result is at most 60 characters: shorter identifiers pass unchanged, and longer ones become
// "MD5:" plus 32 hex digits, which is 36 characters. It is stored as UID and ENTRYID, and is also
// written to the journal head.
QString ThnService::MessageUID(const QString& messageID) {
  if (messageID.size() <= 60) return messageID;
  const QByteArray digest = MD5String(messageID.toUtf8());
  // If the digest is not 16 bytes, the identifier's first 60 characters are used.
  if (digest.size() != 16) return messageID.left(60);
  return QStringLiteral("MD5:") + MD5DigestToHex(digest);
}

QStringList ThnService::FilterAttachmentList(const QString& allowed, const QStringList& names) {
  // An empty or blank list keeps every name.
  if (allowed.trimmed().isEmpty()) return names;
  QStringList extensions;
  // The allowed items are trimmed and lowercased, so " DOCX" matches "report.docx".
  for (const QString& item : allowed.split(QLatin1Char(','))) extensions << item.trimmed().toLower();
  QStringList kept;
  for (const QString& name : names) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // The extension is the text after the last dot. A name with no dot, or ending in a dot, has an
    // empty extension and is always dropped.
    const QString ext = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    if (!ext.isEmpty() && extensions.contains(ext)) kept << name;
  }
  return kept;
}

QString ThnService::FilterAttachments(const QString& allowed, const QString& names) {
  // With no filter, the input text comes back unchanged, without being quoted again.
  if (allowed.trimmed().isEmpty()) return names;
  return quotedNames(FilterAttachmentList(allowed, PellSysUtils::FromCommaText(names)));
}

// Names of at most 50 characters pass unchanged. Longer names are logged and cut to 50.
QString ThnService::TrimDesc(const QString& name) {
  if (name.size() <= 50) return name;
  PellDebug::LogWarningParams(QStringLiteral("Attachment description too long"), QStringLiteral("ThnService"),
                              QStringLiteral("CreateDocumentLink.TrimDesc"),
                              {QStringLiteral("Length"), QStringLiteral("Description")}, {int(name.size()), name});
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  // An extension of up to four characters is dropped before the cut. For example, a 60-character
  // name ending in ".docx" has its dot at index 55, 60-55 is 5, so the part before the dot is cut
  // to 50.
  if (dot >= 0 && name.size() - dot <= 5) return name.left(dot).left(50);
  return name.left(50);
}

bool ThnService::GetOutputFolder(const QString& attachmentPath, const QString& from, QString& folder) {
  folder.clear();
  // The attachment root must already exist; the subfolder is created later, by storeMessage.
  if (attachmentPath.isEmpty() || !QFileInfo(attachmentPath).isDir()) return false;
  const qsizetype at = from.indexOf(QLatin1Char('@'));
  // The text after the first @ is used; without an @, the whole sender text is used. It then
  // passes through BareFileName, and an empty result refuses the folder.
  const QString domain = PellIMAP::BareFileName(at < 0 ? from : from.mid(at + 1));
  if (domain.isEmpty()) return false;
  folder = QDir(attachmentPath).filePath(domain);
  return true;
}

QString ThnService::CreateAttachmentMemo(const QString& subject, const QString& from, const QString& to,
                                         const QDateTime& date) {
  // A fixed RTF document whose <!--Subject-->, <!--Time-->, <!--Sender--> and <!--Recipient-->
  // markers are filled in by FillTemplate.
  static const QStringList lines = {
      QStringLiteral("{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fnil\\fcharset0 Tahoma;}{\\f1\\fswiss\\fcharset0 "
                     "Tahoma;}{\\f2\\fswiss\\fcharset238 Tahoma;}{\\f3\\fnil MS Sans Serif;}}"),
      QStringLiteral("{\\colortbl ;\\red128\\green128\\blue128;\\red0\\green0\\blue255;}"),
      QStringLiteral("\\viewkind4\\uc1\\pard\\cf1\\lang1033\\b\\f0\\fs16 Dokument \\lang1029 "
                     "poch\\'e1z\\'ed z n\\'e1sleduj\\'edc\\'edho e-mailu\\lang1033 :\\cf0"),
      QStringLiteral("\\par \\f1"),
      QStringLiteral("\\par P\\lang1029\\f2\\'f8edm\\'ect: \\b0\\f3 <!--Subject--> \\f2"),
      QStringLiteral("\\par \\b Datum a \\f2\\'e8as: \\b0 <!--Time-->\\b\\f2"),
      QStringLiteral("\\par \\b Odes\\'edlatel\\b0 : \\cf2\\ul <!--Sender-->"),
      QStringLiteral("\\par \\cf0\\ulnone\\b P\\f2\\'f8\\'edjemce:\\b0  \\cf2\\ul <!--Recipient-->\\cf0\\ulnone\\f2"),
      QStringLiteral("\\par }"),
  };
  QString record;
  // The values are escaped by rtfText before they go in, so braces or backslashes in a subject
  // cannot end the document's groups.
  PellCotx::CotxAddString(QStringLiteral("Subject"), rtfText(subject), record, true);
  PellCotx::CotxAddString(QStringLiteral("Sender"), rtfText(from), record, true);
  PellCotx::CotxAddString(QStringLiteral("Recipient"), rtfText(to), record, true);
  // The Time value is added only for a valid date.
  if (date.isValid()) PellCotx::CotxAddVariant(QStringLiteral("Time"), date, record, true);
  return PellCotx::FillTemplate(lines.join(kCRLF), record, true, false);
}

// --- Rows ----------------------------------------------------------------------------------------

bool ThnService::run(const QString& sql, const TValues& values, bool withRows) {
  // Every statement of the service goes through here, and the rows of a query are then read
  // through GetDataSet.
  TPlDataSourceNX* source = DataSource();
  if (!source) return false;
  // The parameter objects of the last statement take the new names and values
  // where they are of the right kind: a message runs a dozen statements.
  TPlFieldDataList& params = params_;
  // resize keeps the first objects. New slots are empty, so dynamic_cast gives null for them and a
  // new object is made.
  params.resize(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    const auto& [name, value] = values[i];
    // Byte arrays, such as an e-mail's BODY, become BLOB parameters; every other value becomes a
    // variant parameter.
    if (value.typeId() == QMetaType::QByteArray) {
      if (auto* blob = dynamic_cast<TPlFieldDataBLOB*>(params[i].get())) {
        blob->Name = name;
        blob->Data = value.toByteArray();
        blob->LastError.clear();
      } else {
        params[i] = std::make_unique<TPlFieldDataBLOB>(name, value.toByteArray());
      }
    } else if (auto* plain = dynamic_cast<TPlFieldDataVariant*>(params[i].get())) {
      plain->Name = name;
      plain->Value = value;
      plain->LastError.clear();
    } else {
      params[i] = std::make_unique<TPlFieldDataVariant>(name, value);
    }
  }
  // withRows selects a query that returns rows, read later through GetDataSet or intResult;
  // otherwise a statement without rows runs.
  return withRows ? source->ExecuteQuery(sql, &params) : source->ExecuteSQL(sql, &params);
}

// The value comes from the first row. No rows, a missing column or a NULL value all give 0.
int ThnService::intResult(const QString& column) {
  TDataSet* rows = GetDataSet();
  if (!rows || rows->IsEmpty()) return 0;
  TField* field = rows->FindField(column);
  return field && !field->IsNull() ? field->AsInteger() : 0;
}

const ThnService::TNumberTexts& ThnService::numberTexts(const QString& table, const QString& siteColumn,
                                                        const QString& numberColumn, const QString& lastColumn) {
  // The texts are cached per table and rebuilt only when the column names differ from those used
  // last time.
  TNumberTexts& texts = numberTexts_[table];
  if (texts.Bump.isEmpty() || texts.SiteColumn != siteColumn || texts.NumberColumn != numberColumn ||
      texts.LastColumn != lastColumn) {
    texts.SiteColumn = siteColumn;
    texts.NumberColumn = numberColumn;
    texts.LastColumn = lastColumn;
    // COALESCE makes a NULL counter count as 0, so the first number handed out is 1.
    texts.Bump = QStringLiteral("UPDATE \"SITESET\" SET \"%1\" = COALESCE(\"%1\", 0) + 1 WHERE \"PROFIL_CP\" = :SITE").arg(lastColumn);
    texts.Last = QStringLiteral("SELECT \"%1\" AS N FROM \"SITESET\" WHERE \"PROFIL_CP\" = :SITE").arg(lastColumn);
    texts.Used = QStringLiteral("SELECT COUNT(*) AS C FROM \"%1\" WHERE \"%2\" = :SITE AND \"%3\" = :NUM")
                     .arg(table, siteColumn, numberColumn);
    texts.Highest = QStringLiteral("SELECT MAX(\"%1\") AS M FROM \"%2\" WHERE \"%3\" = :SITE").arg(numberColumn, table, siteColumn);
    texts.Set = QStringLiteral("UPDATE \"SITESET\" SET \"%1\" = :NUM WHERE \"PROFIL_CP\" = :SITE").arg(lastColumn);
  }
  return texts;
}

bool ThnService::siteAndNumber(const QString& table, const QString& siteColumn, const QString& numberColumn,
                               const QString& lastColumn, int& site, int& number) {
  const TNumberTexts& texts = numberTexts(table, siteColumn, numberColumn, lastColumn);
  // The site is taken from the first SITESET row, and the same value is used to filter every later
  // statement.
  if (!run(QStringLiteral("SELECT \"PROFIL_CP\" FROM \"SITESET\""), {}, true)) return false;
  site = intResult(QStringLiteral("PROFIL_CP"));
  const TValues key{{QStringLiteral("SITE"), site}};
  // The counter is bumped first and then read back, so the number is the new value.
  if (!run(texts.Bump, key) || !run(texts.Last, key, true)) return false;
  number = intResult(QStringLiteral("N"));
  if (!run(texts.Used, {{QStringLiteral("SITE"), site}, {QStringLiteral("NUM"), number}}, true)) return false;
  // An unused number is taken as it is.
  if (intResult(QStringLiteral("C")) == 0) return true;
  if (!run(texts.Highest, key, true)) return false;
  // A number already in use moves to the table's highest number plus 100, and the counter is set
  // to it. For example, LASTCEM going from 41 to 42 while CEM 42 exists and the maximum is 57
  // gives 157.
  number = intResult(QStringLiteral("M")) + 100;
  return run(texts.Set, {{QStringLiteral("SITE"), site}, {QStringLiteral("NUM"), number}});
}

bool ThnService::insertRow(const QString& table, const TValues& values) {
  // Written once into room reserved for it: a message's rows build this text
  // for every row.
  qsizetype length = table.size() + 32;
  for (const auto& [name, value] : values) length += 2 * name.size() + 7;
  QString sql, placeholders;
  sql.reserve(length);
  placeholders.reserve(length / 2);
  sql += QLatin1String("INSERT INTO \"");
  sql += table;
  sql += QLatin1String("\" (");
  for (const auto& [name, value] : values) {
    // The empty placeholders text marks the first column, which gets no leading separator.
    if (!placeholders.isEmpty()) {
      sql += QLatin1String(", ");
      placeholders += QLatin1String(", ");
    }
    sql += QLatin1Char('"');
    sql += name;
    sql += QLatin1Char('"');
    placeholders += QLatin1Char(':');
    placeholders += name;
  }
  sql += QLatin1String(") VALUES (");
  sql += placeholders;
  sql += QLatin1Char(')');
  // The placeholders carry the column names, so run binds each value to the column with the same
  // name.
  return run(sql, values);
}

bool ThnService::insertNumbered(const QString& table, const QString& siteColumn, const QString& numberColumn,
                                const QString& lastColumn, TValues values, int& site, int& number) {
  TPlDataSourceNX* source = DataSource();
  if (!source) return false;
  // Inside a message's transaction the row belongs to it; alone, it has its own.
  const bool own = !source->InTransaction();
  if (own && !source->StartTransaction()) return false;
  // Never raises (a destructor runs it): a failed rollback was reported by the engine.
  auto rollback = qScopeGuard([source, own]() noexcept {
    try {
      if (own) source->Rollback();
    } catch (...) {
    }
  });
  if (!siteAndNumber(table, siteColumn, numberColumn, lastColumn, site, number)) return false;
  const QDateTime now = PellDebug::Clock().Now();
  // The site and number columns go first, followed by the caller's columns, then the three
  // timestamps, SITE and COUNTER.
  values.insert(values.begin(), {{siteColumn, site}, {numberColumn, number}});
  for (const char* column : {"CRDATE", "EDDATE", "SYNDATE"}) values.push_back({QLatin1String(column), now});
  values.push_back({QStringLiteral("SITE"), site});
  values.push_back({QStringLiteral("COUNTER"), 1});
  if (!insertRow(table, values)) return false;
  if (own && !source->Commit()) return false;
  rollback.dismiss();
  return true;
}

// A query failure throws, and CreateEmail turns the throw into false.
bool ThnService::isDuplicate(const TEmail& email, const QString& uid) {
  // The same subject within a minute, unless both messages carry different identifiers.
  const QString sql = QStringLiteral(
      "SELECT COUNT(*) AS C FROM \"EMAIL\" WHERE \"SUBJECT\" = :SUBJECT AND \"DATE\" >= :DATE_FROM "
      "AND \"DATE\" <= :DATE_TO AND (:UID = '' OR \"UID\" IS NULL OR \"UID\" = '' OR \"UID\" = :UID)");
  // For example, a message dated 10:00:30 matches rows dated from 9:59:30 to 10:01:30. An empty
  // uid on either side counts as no identifier and matches.
  if (!run(sql,
           {{QStringLiteral("SUBJECT"), email.Subject},
            {QStringLiteral("DATE_FROM"), email.Date.addSecs(-60)},
            {QStringLiteral("DATE_TO"), email.Date.addSecs(60)},
            {QStringLiteral("UID"), uid}},
           true))
    throw EDbg(QStringLiteral("Duplicate check failed"), DataSource()->LastError(), QStringLiteral("CreateEmail"),
               ClassName());
  return intResult(QStringLiteral("C")) > 0;
}

bool ThnService::CreateEmail(const TEmail& email, int& cpcem, int& cem) {
  // Both numbers stay 0 on a duplicate or on failure; storeMessage tells these apart by the
  // result.
  cpcem = cem = 0;
  try {
    // Texts longer than their columns are cut, and compared as they are stored.
    TEmail row = email;
    row.Subject = email.Subject.left(255);
    row.From = email.From.left(255);
    const QString uid = MessageUID(email.MessageID);
    if (isDuplicate(row, uid)) return true;
    int site = 0, number = 0;
    const TValues values{{QStringLiteral("TO"), email.To},
                         {QStringLiteral("FROM"), row.From},
                         {QStringLiteral("SUBJECT"), row.Subject},
                         {QStringLiteral("DATE"), email.Date},
                         {QStringLiteral("HAS_ATTACH"), email.HasAttach},
                         {QStringLiteral("BODY"), email.Body.toUtf8()},
                         {QStringLiteral("BODYTYPE"), email.BodyKind == 0 ? 1 : 0},
                         {QStringLiteral("CREATOR"), email.Creator},
                         {QStringLiteral("LASTEDIT"), email.Creator},
                         {QStringLiteral("UID"), uid},
                         {QStringLiteral("ENTRYID"), uid}};
    // Inside storeMessage's transaction this inserts the row without committing it; the number
    // comes from SITESET's LASTCEM.
    if (!insertNumbered(QStringLiteral("EMAIL"), QStringLiteral("CPCEM"), QStringLiteral("CEM"), QStringLiteral("LASTCEM"),
                        values, site, number))
      return false;
    cpcem = site;
    cem = number;
    return true;
  } catch (const std::exception& e) {
    PellDebug::LogException(e, ClassName(), QStringLiteral("CreateEmail"));
    return false;
  }
}

// Each CRLF line of the entries text, as built by AddEntryTags, becomes one TEntry.
QList<ThnService::TEntry> ThnService::readEntries(const QString& entries) {
  QList<TEntry> list;
  int position = 1;
  QString record;
  while (PellCotx::NextLineEx(entries, record, position, true)) {
    TEntry e;
    PellCotx::CotxGetInt(QStringLiteral("ID"), record, e.ID);
    PellCotx::CotxGetInt(QStringLiteral("CPCX"), record, e.CPCX);
    PellCotx::CotxGetInt(QStringLiteral("CX"), record, e.CX);
    PellCotx::CotxGetInt(QStringLiteral("Tag"), record, e.Tag);
    list << e;
  }
  return list;
}

bool ThnService::usable(const TEntry& entry, int kind, std::initializer_list<int> kinds, const QString& method) const {
  // An entry is usable when both of its keys are non-zero and kind is one of the allowed values;
  // otherwise the refusal is logged with all three.
  if (entry.CPCX != 0 && entry.CX != 0 && std::find(kinds.begin(), kinds.end(), kind) != kinds.end()) return true;
  PellDebug::LogWarningParams(QStringLiteral("Invalid params"), ClassName(), method,
                              {QStringLiteral("LinkID"), QStringLiteral("CPCX"), QStringLiteral("CX")},
                              {kind, entry.CPCX, entry.CX});
  return false;
}

bool ThnService::CreateLinks(const QString& creator, int cpcem, int cem, const QString& entries) {
  // A missing message key is refused before any link row is made.
  if (cpcem == 0 || cem == 0) {
    PellDebug::LogErrorParams(QStringLiteral("Invalid ID"), ClassName(), QStringLiteral("CreateLinks"),
                              {QStringLiteral("CPCEM"), QStringLiteral("CEM")}, {cpcem, cem});
    return false;
  }
  for (const TEntry& e : readEntries(entries)) {
    // Only IDs 61 and 62 give allowed kinds, 26 and 27; ID 64 gives 29, which usable refuses with
    // a warning.
    const int linkID = e.ID - 35;
    if (!usable(e, linkID, {26, 27}, QStringLiteral("CreateLinks"))) continue;
    int site = 0, number = 0;
    const bool inserted = insertNumbered(QStringLiteral("LINK"), QStringLiteral("CPCL"), QStringLiteral("CL"), QStringLiteral("LASTCL"),
                   {{QStringLiteral("ID"), linkID},
                    {QStringLiteral("CPCX"), e.CPCX},
                    {QStringLiteral("CX"), e.CX},
                    {QStringLiteral("CPCY"), cpcem},
                    {QStringLiteral("CY"), cem},
                    {QStringLiteral("PRIORITA"), e.Tag},
                    {QStringLiteral("SECTION"), QString(QLatin1String(""))},
                    {QStringLiteral("FUNCTION"), QString(QLatin1String(""))},
                    {QStringLiteral("CREATOR"), creator},
                    {QStringLiteral("LASTEDIT"), creator}},
                   site, number);
    // Every link or none: the message is stored whole.
    if (!inserted) return false;
  }
  return true;
}

bool ThnService::CreateAttachmentLinks(const QString& creator, const QString& entries, const QString& memo,
                                       const QStringList& names, const QString& folder) {
  // The category comes from the settings, or from hnCommon's default when there are no settings.
  const QString category = Settings() ? Settings()->AttachmentCategory : hnCommon::AttachmentCategoryDefault();
  for (const TEntry& e : readEntries(entries)) {
    // IDs 61 and 62 give types 1 and 2. ID 64 gives 4, which usable refuses here.
    const int type = e.ID - 60;
    if (!usable(e, type, {1, 2}, QStringLiteral("CreateAttachmentLinks"))) continue;
    // Only files this message saved: Names are the names it wrote into Folder.
    for (const QString& name : names)
      if (QFileInfo::exists(QDir(folder).filePath(name)) &&
          !CreateDocumentLink(creator, type, e.CPCX, e.CX, memo, category, folder, name))
        return false;
  }
  return true;
}

bool ThnService::CreateDocumentLink(const QString& creator, int type, int cpcx, int cx, const QString& memo,
                                    const QString& category, const QString& folder, const QString& name) {
  // Any type other than 1, 2 or 4 is refused without a row or a log.
  if (type != 1 && type != 2 && type != 4) return false;
  int site = 0, number = 0;
  // The document ID is the type plus 50. PATH holds the full path, which storeMessage's room
  // computation keeps within the column's 255 characters.
  const bool ok = insertNumbered(QStringLiteral("DOCUMENT"), QStringLiteral("CPCT"), QStringLiteral("CT"),
                                 QStringLiteral("LASTCT"),
                                 {{QStringLiteral("ID"), type + 50},
                                  {QStringLiteral("CPCX"), cpcx},
                                  {QStringLiteral("CX"), cx},
                                  {QStringLiteral("DESC"), TrimDesc(name)},
                                  {QStringLiteral("PATH"), QDir(folder).filePath(name)},
                                  {QStringLiteral("CATEGORY"), category},
                                  {QStringLiteral("MEMO"), memo},
                                  {QStringLiteral("CREATOR"), creator},
                                  {QStringLiteral("LASTEDIT"), creator}},
                                 site, number);
  // The data source logs its own last error for a failed insert; the caller then stops adding the
  // remaining documents.
  if (!ok && DataSource()) DataSource()->LogLastError(ClassName(), QStringLiteral("CreateDocumentLink"));
  return ok;
}
