// Names and defaults shared by the e-mail import service Heron and its control
// panel: the cluster settings that name the system service, the account record
// (TAccount: its keys and the defaults both read), and the texts of the program's
// resources.
//
// Stateless apart from the settings object, which belongs to its creator; any thread.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

#include "PellSvcCore.h"

namespace hnCommon {

// An account without the key connects with TLS from the start; the panel shows
// the same default, so both read it from here.
inline constexpr bool kDefaultFullSSL = true;
inline constexpr bool kDefaultAutoTLS = false;
inline constexpr bool kDefaultMarkUnimported = false;

// One IMAP account as its record in Heron.ini holds it (one "Heron.IMAP_n" section).
struct TAccount {
  QString TargetHost;
  QString TargetPort;
  QString UserName;
  QString Password;  // as stored: scrambled (PellPassword)
  bool AutoTLS = kDefaultAutoTLS;
  bool FullSSL = kDefaultFullSSL;
  QString Folders;  // comma text
  QString Creator;  // the CRM user the imported rows belong to
  bool MarkUnimported = kDefaultMarkUnimported;

  // A key the record lacks takes its default.
  static TAccount FromRecord(const QString& record);
  // Every key, in the order the panel has always written them.
  QString Record() const;
};

// The server part of an account record (TargetHost, TargetPort, AutoTLS, FullSSL, as
// far as the record has them): what a further account on the same server starts from.
QString AccountServer(const QString& record);

// The check of the accounts' creators against the profile's users (IsUser answers for
// one creator), over the records up to the first empty one (the panel's list ends
// there): "V nastaveni IMAP serveru se nepodařilo ověřit uživatele" at the first
// creator it does not know; empty when it knows them all.
QString CreatorFault(const QStringList& records, const std::function<bool(const QString& creator)>& isUser);

// Texts of the program's resources.
QString AttachmentCategoryDefault();  // "Příloha"
QString LogSubFolder();               // "Pellane\Import e-mailů z IMAP serveru"

}  // namespace hnCommon

// The cluster settings of Heron: service "NorvantaHeron", display name "NORVANTA Heron".
class ThnSettingsCluster : public TPlSettingsCluster {
 public:
  QString GetBaseServiceName() const override { return QStringLiteral("NorvantaHeron"); }
  QString GetBaseDisplayName() const override { return QStringLiteral("NORVANTA Heron"); }

 protected:
  QString ClassName() const override { return QStringLiteral("ThnSettingsCluster"); }
};
