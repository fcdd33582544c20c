// The e-mail import of Heron: its settings (ThnSettings, the "Heron" section and
// one "Heron.IMAP_n" section per account of Heron.ini) and the importer service
// (ThnService) that copies mail of the known addresses into the CRM profile.
//
// The settings belong to their creator (the service's worker or the panel) and are
// used by one thread at a time; loads and saves run under the storage's lock.
#pragma once

#include <QString>

#include "PellSvcCore.h"

class ThnSettings : public TPlSettingsNexusDB {
 public:
  static constexpr int kMaxAccounts = 1000;
  static constexpr int kMailFilter = 14;

  ThnSettings() { Reset(); }
  QString GetSectionName() const override { return QStringLiteral("Heron"); }
  // The account list: one record per account, records joined by CR LF.
  QString GetImapAccounts() const { return accounts_; }
  void SetImapAccounts(const QString& accounts) { accounts_ = accounts; }
  static QString ImapSectionName(int n) { return QStringLiteral("Heron.IMAP_") + QString::number(n); }

  int MailFilter = kMailFilter;  // days
  bool SaveAttachment = false;
  QString AttachmentPath;
  QString AttachmentCategory;
  QString AttachmentExt;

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
