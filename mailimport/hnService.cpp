#include "hnService.h"

#include "PellCotx.h"
#include "hnCommon.h"

namespace {

const QString kCluster = QStringLiteral("Cluster");
const QString kAttachmentExt = QStringLiteral("doc,docx,xls,xlsx");

}  // namespace

// --- ThnSettings -------------------------------------------------------------------------------

bool ThnSettings::DoReset() {
  TPlSettingsNexusDB::DoReset();
  accounts_.clear();
  MailFilter = kMailFilter;
  SaveAttachment = false;
  AttachmentPath.clear();
  AttachmentCategory = hnCommon::AttachmentCategoryDefault();
  AttachmentExt = kAttachmentExt;
  return true;
}

bool ThnSettings::DoLoad() {
  const bool ok = TPlSettingsNexusDB::DoLoad();
  TPlCustomStorage* s = Storage();
  accounts_.clear();
  for (int n = 0; n < kMaxAccounts; ++n) {
    const QString record = s->ReadSection(ImapSectionName(n), QString());
    if (record.isEmpty()) break;
    PellCotx::AppendItem(record, accounts_, QStringLiteral("\r\n"));
  }
  const QString section = GetSectionName();
  MailFilter = s->ReadInteger(QStringLiteral("MailFilter"), kMailFilter, section);
  SaveAttachment = s->ReadBool(QStringLiteral("SaveAttachment"), false, section);
  AttachmentPath = s->ReadString(QStringLiteral("AttachmentPath"), QString(), section);
  AttachmentCategory =
      s->ReadString(QStringLiteral("AttachmentCategory"), hnCommon::AttachmentCategoryDefault(), section);
  AttachmentExt = s->ReadString(QStringLiteral("AttachmentExt"), kAttachmentExt, section);
  return ok;
}

bool ThnSettings::DoSave() {
  TPlCustomStorage* s = Storage();
  // The service's name lives in the same file; the panel saving the import
  // settings must not rename the installed service.
  const QString cluster = s->ReadSection(kCluster, QString());
  bool ok = s->EraseAll();
  if (!cluster.isEmpty()) ok = s->WriteSection(cluster, kCluster) && ok;
  ok = TPlSettingsNexusDB::DoSave() && ok;
  int n = 0;
  int position = 1;
  QString line;
  while (PellCotx::NextLineEx(accounts_, line, position, true))
    ok = s->WriteSection(line, ImapSectionName(n++)) && ok;
  const QString section = GetSectionName();
  ok = s->WriteInteger(QStringLiteral("MailFilter"), MailFilter, section) && ok;
  ok = s->WriteBool(QStringLiteral("SaveAttachment"), SaveAttachment, section) && ok;
  ok = s->WriteString(QStringLiteral("AttachmentPath"), AttachmentPath, section) && ok;
  ok = s->WriteString(QStringLiteral("AttachmentCategory"), AttachmentCategory, section) && ok;
  return s->WriteString(QStringLiteral("AttachmentExt"), AttachmentExt, section) && ok;
}
