#include "SynBaseClasses.h"

void TSynFtpParam::Clear() {
  Host.clear();
  Port = 21;
  Account.clear();
  Password.clear();
}

void TSynFtpParam::Assign(const TSynFtpParam& source) {
  Host = source.Host;
  Port = source.Port;
  Account = source.Account;
  Password = source.Password;
}
