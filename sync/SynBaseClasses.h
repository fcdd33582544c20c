// TSynFtpParam: one FTP account of the system — host, port, user name and
// password, transfer mode, TLS choice and folder — with the client set-up and the
// connection test that the monitor's FTP sources and Tern's upload share; the
// windows only show what the test answers. PortNumberOr: the port rule of every
// account typed in a window. The password is kept in plain form in memory only;
// INI files hold it scrambled. Plain value object.
#pragma once

#include <QString>
#include <atomic>

class TPellFTP;

// A port typed as text: its number when that is one from 1 to 65535, else Fallback.
int PortNumberOr(const QString& text, int fallback);

class TSynFtpParam {
 public:
  TSynFtpParam() { TSynFtpParam::Clear(); }
  virtual ~TSynFtpParam() = default;
  TSynFtpParam(const TSynFtpParam&) = delete;
  TSynFtpParam& operator=(const TSynFtpParam&) = delete;

  // Empty texts, port 21, passive mode, no TLS.
  virtual void Clear();
  virtual void Assign(const TSynFtpParam& source);

  // Gives the client this account's server, login, transfer mode and TLS choice.
  void SetUpClient(TPellFTP& ftp) const;
  // Logs in and changes to Subdir; with WriteTest also puts a small file there and
  // deletes it. Empty when every step went well, else what failed (Czech) with the
  // server's last answer. Cancel, set from another thread, ends the step under way.
  QString TestConnection(bool writeTest, const std::atomic_bool* cancel = nullptr) const;

  QString Host;
  int Port = 21;
  QString Account;
  QString Password;
  QString Subdir;
  bool Passive = true;
  // AUTH TLS required (see TPellFTP::UseTLS).
  bool UseTLS = false;
  // PEM certificates trusted in place of the system's (empty: the system's).
  QString TrustFile;
};
