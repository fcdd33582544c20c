#include "CurlewClasses.h"

#include <QFileInfo>

#include "IniFile.h"
#include "Registry.h"

void TUpgradeSourceProfil::Assign(const TPellBaseProfil& source) {
  TPellBaseDBProfil::Assign(source);
  if (auto* old = dynamic_cast<const TUpgradeSourceProfil*>(&source)) OldAlias = old->OldAlias;
}

void TUpgradeSourceProfilList::LoadFromIni(const QString& fileName) {
  TIniFile ini(fileName);
  const QString section = QStringLiteral("PROFILES");
  const int count = ini.ReadInteger(section, QStringLiteral("Count"), 0);
  for (int i = 1; i <= count; ++i) {
    const QString n = QString::number(i);
    const int number = ini.ReadInteger(section, QStringLiteral("CP_") + n, 0);
    if (number <= 10) continue;
    TPellBaseProfil* profil = AddProfil();
    profil->SetProfil(number, ini.ReadString(section, QStringLiteral("Name_") + n, QString()), QString());
    profil->SetProfilPath(ini.ReadString(section, QStringLiteral("Path_") + n, QString()));
    profil->Flag1 = ini.ReadBool(section, QStringLiteral("Active_") + n, false);
  }
  LastCP = ini.ReadInteger(QStringLiteral("LOCALSET"), QStringLiteral("LastCP"), 0);
}

TUpgradeSourceProfil* TUpgradeSourceProfilList::ProfilByPath(const QString& path) const {
  for (int i = 0; i < Count(); ++i)
    if (GetItem(i)->ProfilPath.compare(path, Qt::CaseInsensitive) == 0) return GetItem(i);
  return nullptr;
}

QString OldProfileListFile() {
  TRegistry reg(TRegRoot::HKEY_CURRENT_USER);
  if (!reg.OpenKeyReadOnly(QStringLiteral("\\SOFTWARE\\PELLANE\\Tessary\\4.0\\Server"))) return {};
  if (!reg.ValueExists(QStringLiteral("ProgramPath"))) return {};
  // The program's folder, then its parent; both separators are accepted.
  QString value = reg.ReadString(QStringLiteral("ProgramPath"));
  value.replace('\\', '/');
  int slash = value.lastIndexOf('/');
  if (slash < 0) return {};
  QString folder = value.left(slash);
  slash = folder.lastIndexOf('/');
  if (slash < 0) return {};
  const QString file = folder.left(slash + 1) + QStringLiteral("Tessary4_FF.ini");
  return QFileInfo(file).isFile() ? file : QString();
}
