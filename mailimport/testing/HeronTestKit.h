// Pieces shared by the importer tests and the import benchmark: a private machine,
// an embedded profile made from the product's script files with a few e-mail
// addresses, Heron.ini for one or more accounts, and row reading.
#pragma once

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QVariantMap>
#include <memory>

#include "Cp1250.h"
#include "PellCotx.h"
#include "PellDBClasses.h"
#include "PellDBTables.h"
#include "PellPassword.h"
#include "PellSettings.h"
#include "ScriptRunnerProfile.h"
#include "hnService.h"

namespace HeronTestKit {

// A service whose worker steps the test runs by hand on its own thread.
class TTestHeron : public ThnService {
 public:
  using ThnService::ThnService;
  void Start() { OnStart(); }
  void Stop() { OnStop(); }
};

// Points the machine, user settings, temporary folder and program home at Root.
inline void PrivateMachine(const QString& root) {
  for (const char* sub : {"etc", "config", "tmp", "home"}) QDir(root).mkpath(QLatin1String(sub));
  qputenv("PELLANE_ETC", (root + "/etc").toUtf8());
  qputenv("XDG_CONFIG_HOME", (root + "/config").toUtf8());
  qputenv("TMPDIR", (root + "/tmp").toUtf8());
  qputenv("PELLANE_HOME", (root + "/home").toUtf8());
}

// A profile (site Num) in Folder (a folder: embedded; a server path: on the server);
// null when it cannot be made.
inline std::unique_ptr<TDBEngine> MakeProfile(const QString& folder, int num) {
  auto engine = std::make_unique<TDBEngine>();
  ScriptRunnerProfile::TProfileSpec spec;
  spec.Folder = folder;
  spec.ProfilNum = num;
  spec.Name = QStringLiteral("Pošta");
  spec.ScriptFolder = QStringLiteral(PELL_BUILD_DIR "/bin");
  QStringList errors;
  if (!ScriptRunnerProfile::CreateProfile(*engine, spec, [&](const QString& text) { errors << text; })) {
    qWarning("profile: %s", qPrintable(errors.join(QLatin1Char('\n'))));
    return nullptr;
  }
  return engine;
}

inline bool Exec(TDBEngine& engine, const QString& sql) {
  TPellQuery* q = engine.AddQuery(QStringLiteral("Kit"));
  q->Close();
  q->SQL = QStringList{sql};
  return q->ExecSQL();
}

// An address entry of CONNECT: ID 61 firm, 62 person, 64 other; Category null when null.
inline bool AddAddress(TDBEngine& engine, int cs, int id, int cpcx, int cx, const QString& address,
                       const QString& category = QString()) {
  return Exec(engine, QStringLiteral("INSERT INTO \"CONNECT\" (\"ID\", \"CPCS\", \"CS\", \"CPCX\", \"CX\", \"SPOJTYP\", "
                                     "\"TYP\", \"TELEFON\", \"KATEGORIE\") VALUES (%1, 7, %2, %3, %4, 1, 1, '%5', %6)")
                          .arg(id)
                          .arg(cs)
                          .arg(cpcx)
                          .arg(cx)
                          .arg(address)
                          .arg(category.isNull() ? QStringLiteral("NULL") : QLatin1Char('\'') + category + QLatin1Char('\'')));
}

// The rows of a query, each column by name.
inline QList<QVariantMap> Rows(TDBEngine& engine, const QString& sql) {
  QList<QVariantMap> rows;
  TPellQuery* q = engine.AddQuery(QStringLiteral("KitRows"));
  q->Close();
  q->SQL = QStringList{sql};
  if (!q->Open()) return rows;
  for (q->First(); !q->Eof(); q->Next()) {
    QVariantMap row;
    for (int i = 0; i < q->FieldCount(); ++i) row.insert(q->Fields(i)->FieldName(), q->Fields(i)->Value());
    rows << row;
  }
  q->Close();
  return rows;
}

// An account record as the panel writes it.
inline QString Account(quint16 port, bool fullSSL, const QString& folders, bool markUnimported = true) {
  QString r;
  PellCotx::CotxAddString(QStringLiteral("TargetHost"), QStringLiteral("localhost"), r, false);
  PellCotx::CotxAddString(QStringLiteral("TargetPort"), QString::number(port), r, false);
  PellCotx::CotxAddString(QStringLiteral("UserName"), QStringLiteral("jan"), r, false);
  PellCotx::CotxAddString(QStringLiteral("Password"), PellPassword::EncodePassword(QStringLiteral("heslo")), r, false);
  PellCotx::CotxAddString(QStringLiteral("AutoTLS"), QStringLiteral("0"), r, false);
  PellCotx::CotxAddString(QStringLiteral("FullSSL"), fullSSL ? QStringLiteral("1") : QStringLiteral("0"), r, false);
  PellCotx::CotxAddString(QStringLiteral("Folders"), folders, r, false);
  PellCotx::CotxAddString(QStringLiteral("Creator"), QStringLiteral("ADMIN"), r, false);
  PellCotx::CotxAddString(QStringLiteral("MarkUnimported"), markUnimported ? QStringLiteral("1") : QStringLiteral("0"), r,
                          false);
  return r;
}

// Writes Heron.ini with the profile, the accounts and the attachment settings.
inline bool WriteSettings(const QString& iniFile, const QString& profilePath, const QStringList& accounts,
                          const QString& attachmentPath) {
  TPlStorageIni storage(iniFile, true);
  ThnSettings s;
  if (!s.SetStorage(&storage, false, true)) return false;
  s.ConnectionString = profilePath;
  s.SetImapAccounts(accounts.join(QStringLiteral("\r\n")));
  s.SaveAttachment = !attachmentPath.isEmpty();
  s.AttachmentPath = attachmentPath;
  return s.Save();
}

}  // namespace HeronTestKit
