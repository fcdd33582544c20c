/*
 * Copies, compares and clears the settings of the three package sources: watched folders, POP3
 * mailboxes and FTP accounts. It also finds which required fields of a source were left blank, and
 * prepares a mail receiver from a mailbox's settings. For a quick connection test, that receiver
 * is used to log in once and log out again.
 */
#include "KestrelBaseClasses.h"

#include "SynReceiveMail.h"

void TSynFolder::Assign(const TSynFolder& source) {
  Path = source.Path;
  Enabled = source.Enabled;
}

bool TSynFolder::IsEqual(const TSynFolder& other) const { return Path == other.Path && Enabled == other.Enabled; }

int TSynFolderList::IndexOfPath(const QString& path, int skip) const {
  for (int i = 0; i < Count(); ++i) {
    // Case-insensitive, so "/Srv/In" and "/srv/in" count as the same folder. Skip lets an entry
    // being edited ignore itself.
    if (i != skip && GetItem(i)->Path.compare(path, Qt::CaseInsensitive) == 0) return i;
  }
  return -1;
}

void TSynMail::Assign(const TSynMail& source) {
  Enabled = source.Enabled;
  Host = source.Host;
  Port = source.Port;
  Account = source.Account;
  Password = source.Password;
  Subject = source.Subject;
  TestSubject = source.TestSubject;
  UseTLS = source.UseTLS;
}

void TSynMail::Clear() {
  Enabled = true;
  Host.clear();
  Port = QStringLiteral("110");
  Account.clear();
  Password.clear();
  Subject = QStringLiteral("Synchronizacni balik");
  TestSubject = false;
  UseTLS = false;
}

bool TSynMail::IsEqual(const TSynMail& other) const {
  return Enabled == other.Enabled && Host == other.Host && Port == other.Port && Account == other.Account &&
         Password == other.Password && Subject == other.Subject && TestSubject == other.TestSubject &&
         UseTLS == other.UseTLS;
}

// Stops at one character: "/" stays "/", "a//" becomes "a", and a lone "\" stays too.
QString WithoutTrailingSlash(QString path) {
  while (path.size() > 1 && (path.endsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('\\')))) path.chop(1);
  return path;
}

// Whitespace counts as blank: {"Port:", " "} yields "Port:".
QStringList BlankFields(std::initializer_list<std::pair<QString, QString>> captionsAndValues) {
  QStringList blank;
  for (const auto& [caption, value] : captionsAndValues)
    if (value.trimmed().isEmpty()) blank << caption;
  return blank;
}

namespace {

// The mailbox and the FTP source share this rule and differ only in the caption of the host field.
QStringList missingAccountFields(const QString& account, const QString& hostCaption, const QString& host,
                                 const QString& port) {
  return BlankFields({{QStringLiteral("Název účtu:"), account}, {hostCaption, host}, {QStringLiteral("Port:"), port}});
}

}  // namespace

QStringList TSynMail::MissingFields() const {
  return missingAccountFields(Account, QStringLiteral("POP3 server:"), Host, Port);
}

// Checked against the text as typed: Port is a number and cannot show that the field was left
// empty.
QStringList TSynFTP::MissingFields(const QString& portText) const {
  return missingAccountFields(Account, QStringLiteral("FTP server:"), Host, portText);
}

// Non-numeric or empty text gives 110, the POP3 default.
int TSynMail::PortNumber() const { return PortNumberOr(Port, 110); }

void TSynFTP::Clear() {
  TSynFtpParam::Clear();
  Enabled = true;
}

// Enabled is copied only from another TSynFTP; a plain TSynFtpParam leaves it as it was.
void TSynFTP::Assign(const TSynFtpParam& source) {
  TSynFtpParam::Assign(source);
  if (auto* other = dynamic_cast<const TSynFTP*>(&source)) Enabled = other->Enabled;
}

// Every field, Enabled included, must match exactly; Host and Account are compared with case.
bool TSynFTP::IsEqual(const TSynFTP& other) const {
  return Host == other.Host && Port == other.Port && Account == other.Account && Password == other.Password &&
         Enabled == other.Enabled && Subdir == other.Subdir && Passive == other.Passive &&
         UseTLS == other.UseTLS;
}

// Disconnect runs even after a failed Connect. On failure the server's last reply is appended on a
// new line after the Czech text.
QString TSynMail::TestConnection(const std::atomic_bool* cancel) const {
  TPellReceiveMail receiver;
  SetUpReceiver(receiver);
  receiver.Cancel = cancel;
  const bool ok = receiver.Connect();
  receiver.Disconnect();
  if (ok) return {};
  return QStringLiteral("Nepodařilo se připojit k poštovnímu účtu %1").arg(Account) + QLatin1Char('\n') + receiver.LastReply;
}

void TSynMail::SetUpReceiver(TPellReceiveMail& receiver) const {
  receiver.Host = Host;
  receiver.Port = PortNumber();
  receiver.UserName = Account;
  receiver.Password = Password;
  receiver.UseTLS = UseTLS;
}
