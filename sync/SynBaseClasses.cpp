/*
 * Holds one FTP account's settings, copies them into a TPellFTP client and checks the account
 * against the server. TestConnection drives the steps in order: SetUpClient, Login, ChangeDir,
 * then optionally PutFile and DeleteFile, then Logout. The first step that fails returns its
 * message with the client's ResultText appended.
 */
#include "SynBaseClasses.h"

#include <QFile>
#include <QTemporaryDir>

#include "SynFTP.h"

int PortNumberOr(const QString& text, int fallback) {
  bool ok = false;
  const int port = text.trimmed().toInt(&ok);
  // Example: " 2121 " trims to 2121 and is returned, while "0", "70000", "ftp" or an empty text
  // fall back, since toInt then fails or the number is out of range.
  return ok && port > 0 && port < 65536 ? port : fallback;
}

void TSynFtpParam::Clear() {
  Host.clear();
  Port = 21;
  Account.clear();
  Password.clear();
  Subdir.clear();
  Passive = true;
  UseTLS = false;
  TrustFile.clear();
}

// Copy construction and assignment are deleted, so this field-by-field copy, Password and
// TrustFile included, is how an account is duplicated.
void TSynFtpParam::Assign(const TSynFtpParam& source) {
  Host = source.Host;
  Port = source.Port;
  Account = source.Account;
  Password = source.Password;
  Subdir = source.Subdir;
  Passive = source.Passive;
  UseTLS = source.UseTLS;
  TrustFile = source.TrustFile;
}

void TSynFtpParam::SetUpClient(TPellFTP& ftp) const {
  ftp.Host = Host;
  ftp.Port = Port;
  ftp.UserName = Account;
  ftp.Password = Password;
  ftp.Passive = Passive;
  ftp.UseTLS = UseTLS;
  ftp.TrustFile = TrustFile;
}

QString TSynFtpParam::TestConnection(bool writeTest, const std::atomic_bool* cancel) const {
  TPellFTP ftp;
  SetUpClient(ftp);
  ftp.Cancel = cancel;
  // Puts the client's last server answer on its own line when there is one, so each failure text
  // also carries the server's reason.
  const auto failed = [&ftp](const QString& text) { return ftp.ResultText.isEmpty() ? text : text + QLatin1Char('\n') + ftp.ResultText; };
  if (!ftp.Login()) return failed(QStringLiteral("Nepodařilo se připojit k FTP účtu %1").arg(Account));
  // An empty Subdir keeps the folder the login lands in.
  if (!Subdir.isEmpty() && !ftp.ChangeDir(Subdir))
    return failed(QStringLiteral("Nepodařilo se nastavit do adresáře %1 FTP účtu %2.").arg(Subdir, Account));
  if (writeTest) {
    // The test file is written in a private temporary folder: the program's folder
    // need not be writable.
    QTemporaryDir local;
    const QString file = local.filePath(QStringLiteral("test.txt"));
    {
      // Scoped so the QFile is closed and its content flushed before PutFile reads the file.
      QFile out(file);
      if (out.open(QIODevice::WriteOnly)) out.write("test\r\n");
    }
    if (!ftp.PutFile(file, QStringLiteral("test.txt")))
      return failed(QStringLiteral("Do FTP adresáře %1 účtu %2 se nepodařilo nakopírovat soubor.").arg(Subdir, Account));
    // Removes the probe again, so a passing write test leaves the remote folder as it was.
    if (!ftp.DeleteFile(QStringLiteral("test.txt")))
      return failed(QStringLiteral("Z FTP adresáře %1 účtu %2 se nepodařilo vymazat soubor.").arg(Subdir, Account));
  }
  ftp.Logout();
  return {};
}
