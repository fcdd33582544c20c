// The package sources of the monitor: watched folders (TSynFolder), POP3 mailboxes
// (TSynMail) and FTP folders (TSynFTP), their owning lists, and the export templates
// that run after FTP downloads (TFtpExportParams).
//
// Plain settings objects: the monitor's manager owns the lists and the window edits
// copies of the entries. Passwords are plain in memory only. Main thread only.
#pragma once

#include <QString>
#include <QStringList>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "SynBaseClasses.h"

class TPellReceiveMail;

// Path without the slashes of either kind at its end (a root "/" stays).
QString WithoutTrailingSlash(QString path);

// The captions of the fields left blank, in the order given; empty when all are filled in.
QStringList BlankFields(std::initializer_list<std::pair<QString, QString>> captionsAndValues);

// An owning list whose entries keep their address while the list grows.
template <class T>
class TSourceList {
 public:
  int Count() const { return int(items_.size()); }
  T* GetItem(int index) const { return items_.at(size_t(index)).get(); }
  // Appends a new entry with the defaults of its class.
  T* Add() {
    items_.push_back(std::make_unique<T>());
    return items_.back().get();
  }
  void Delete(int index) { items_.erase(items_.begin() + index); }
  void Clear() { items_.clear(); }

 private:
  std::vector<std::unique_ptr<T>> items_;
};

class TSynFolder {
 public:
  void Assign(const TSynFolder& source);
  // Empties Path only.
  void Clear() { Path.clear(); }
  // Both fields equal, the path compared exactly.
  bool IsEqual(const TSynFolder& other) const;

  QString Path;
  bool Enabled = true;
};

class TSynFolderList : public TSourceList<TSynFolder> {
 public:
  // The first folder other than the one at Skip whose path equals Path without regard
  // to case; -1 when none.
  int IndexOfPath(const QString& path, int skip = -1) const;
};

class TSynMail {
 public:
  TSynMail() { Clear(); }
  void Assign(const TSynMail& source);
  // Enabled, port "110", subject "Synchronizacni balik", everything else empty or off.
  void Clear();
  bool IsEqual(const TSynMail& other) const;
  // The port text as a number; 110 when it is no number.
  int PortNumber() const;
  // Gives the receiver this mailbox's server, login and TLS choice.
  void SetUpReceiver(TPellReceiveMail& receiver) const;
  // Logs in to the mailbox and out again: empty when that went well, else what
  // failed (Czech) with the server's last answer. Cancel, set from another thread,
  // ends the step under way.
  QString TestConnection(const std::atomic_bool* cancel = nullptr) const;
  // What a mailbox needs before it is added or tried: the captions of the blank ones
  // of "Název účtu:", "POP3 server:" and "Port:".
  QStringList MissingFields() const;

  bool Enabled = true;
  QString Host;
  QString Port;
  QString Account;
  QString Password;
  QString Subject;
  bool TestSubject = false;
  // Ask for TLS (STLS) where the server offers it.
  bool UseTLS = false;
};

using TSynMailList = TSourceList<TSynMail>;

class TSynFTP : public TSynFtpParam {
 public:
  TSynFTP() { TSynFTP::Clear(); }
  // Enabled, no folder, passive mode.
  void Clear() override;
  // Enabled too when Source is a TSynFTP.
  void Assign(const TSynFtpParam& source) override;
  bool IsEqual(const TSynFTP& other) const;
  // What an FTP source needs before it is added or tried, the mailbox's rule: the
  // captions of the blank ones of "Název účtu:", "FTP server:" and "Port:". The port
  // is given as typed: Port holds a number even when none was.
  QStringList MissingFields(const QString& portText) const;

  bool Enabled = true;
};

using TSynFTPList = TSourceList<TSynFTP>;

class TFtpExportParams {
 public:
  bool Enabled = false;
  QStringList Templates;
};
