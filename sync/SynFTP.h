// TPellFTP: the FTP client of the export program and the monitor.
//
// It keeps the account settings and one control connection (a libcurl easy
// handle, reused from Login to Logout) and runs one FTP command per call: the
// working folder, full listings (LIST), uploads with APPE, RNFR/RNTO, downloads
// and DELE. After each call ResultText holds the server's last reply, which the
// callers write into their logs. No call raises; the Boolean result says whether
// the server accepted the command.
//
// Remote file names are single names inside the working folder: a name holding
// "/", "\", a line break or being "." or ".." is refused without contacting the
// server. The caller owns the object; one thread.
#pragma once

#include <QList>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>

// One entry of a directory listing.
struct TFTPListItem {
  QString Name;
  bool Directory = false;
};

// The entries of a full listing in Unix ("drwxr-xr-x 2 user group 4096 Mar 10 12:00
// name") or DOS/IIS ("03-10-26  12:00PM  <DIR>  name") form; names keep their inner
// blanks, a link entry keeps only its own name, "." and ".." and lines of neither
// form ("total 12") are left out. Lines end at CR LF, CR or LF; the time taken
// grows with the length of the listing only.
QList<TFTPListItem> ParseFTPListing(const QString& listing);

class TPellFTP {
 public:
  TPellFTP();
  ~TPellFTP();  // logs out when still connected
  TPellFTP(const TPellFTP&) = delete;
  TPellFTP& operator=(const TPellFTP&) = delete;

  // Connects and logs in with the settings below.
  bool Login();
  // QUIT and close; the working folder returns to the login folder.
  void Logout();
  // CWD: relative to the current folder, or from the root when it starts with "/".
  bool ChangeDir(const QString& folder);
  // The full listing (LIST) of Directory (the current folder when empty): file names
  // into Files, folder names into Folders, in listing order; a null list is skipped
  // and both null only test that the folder can be listed.
  bool ListDir(QStringList* files, QStringList* folders, const QString& directory);
  bool GetFileList(QStringList& files, const QString& directory) { return ListDir(&files, nullptr, directory); }
  // Whether the current folder holds the file Name (compared without case); a
  // listing that succeeded leaves ResultText empty.
  bool FileExists(const QString& name);
  // APPE: appends the local file to RemoteName (a new file when it does not exist).
  bool PutFile(const QString& localFile, const QString& remoteName);
  // The same for the whole of Data, an open device, from its start.
  bool PutData(QIODevice& data, const QString& remoteName);
  bool RenameFile(const QString& oldName, const QString& newName);
  // RETR into LocalFile (replaced only by a complete download), then DELE when asked;
  // the result is the download's. Deleted (when given) says whether DELE succeeded.
  bool GetFile(const QString& remoteName, const QString& localFile, bool deleteRemote, bool* deleted = nullptr);
  // DELE of a file of the working folder.
  bool DeleteFile(const QString& remoteName);

  // Whether Name may be used as a remote file name (see the header comment).
  static bool IsSafeRemoteName(const QString& name);

  QString UserName;
  QString Password;
  QString Host;
  int Port = 21;
  bool Passive = true;
  // AUTH TLS required (control and data protected; the certificate and host name
  // are verified): a server that does not offer it gets no user name or password.
  bool UseTLS = false;
  // PEM certificates trusted in place of the system's (empty: the system's).
  QString TrustFile;
  QString ResultText;
  // Seconds allowed for connecting and for a stalled transfer.
  int Timeout = 30;
  // When set (from another thread), the step under way ends soon as failed.
  const std::atomic_bool* Cancel = nullptr;

 private:
  class TClient;
  bool refuseName(const QString& name);
  QByteArray url(const QString& name = QString()) const;
  TClient& client();

  std::unique_ptr<TClient> client_;
  // The working folder as path segments from the login folder; "/" first for the root.
  QStringList folder_;
};
