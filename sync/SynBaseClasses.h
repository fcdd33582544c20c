// TSynFtpParam: the connection settings of one FTP account (host, port, user name
// and password). The monitor's FTP sources descend from it. The password is kept
// in plain form in memory only; INI files hold it scrambled. Plain value object.
#pragma once

#include <QString>

class TSynFtpParam {
 public:
  TSynFtpParam() { TSynFtpParam::Clear(); }
  virtual ~TSynFtpParam() = default;
  TSynFtpParam(const TSynFtpParam&) = delete;
  TSynFtpParam& operator=(const TSynFtpParam&) = delete;

  // Empty texts, port 21.
  virtual void Clear();
  virtual void Assign(const TSynFtpParam& source);

  QString Host;
  int Port = 21;
  QString Account;
  QString Password;
};
