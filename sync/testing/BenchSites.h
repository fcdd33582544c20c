// What the synchronisation benchmarks share: a private environment in a
// temporary folder, embedded profiles made from the product's script files
// (which lie beside the benchmark program), and the import of a package as the
// import task runs it. One thread.
#pragma once

#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <functional>
#include <memory>

#ifndef PELL_BUILD_DIR
#define PELL_BUILD_DIR ""  // the kit's default script folder is not used here
#endif
#include "PloverTestKit.h"
#include "PloverProfiles.h"

namespace BenchSites {

inline void Report(const QString& text) { std::fprintf(stderr, "%s\n", qPrintable(text)); }

// Settings, homes and temporary files of the run below Base.
inline void PrepareEnvironment(const QString& base) {
  for (const char* sub : {"etc", "home", "config", "tmp", "data"}) QDir(base).mkpath(sub);
  qputenv("PELLANE_ETC", (base + "/etc").toUtf8());
  qputenv("PELLANE_HOME", (base + "/home").toUtf8());
  qputenv("XDG_CONFIG_HOME", (base + "/config").toUtf8());
  qputenv("TMPDIR", (base + "/tmp").toUtf8());
}

// A new profile in Folder (embedded) or at a server profile path; null when it
// could not be made.
inline std::unique_ptr<PloverTestKit::TSite> NewSite(const QString& folder, int num, const QString& name) {
  auto site = std::make_unique<PloverTestKit::TSite>();
  site->Folder = folder;
  site->Path = folder.contains(QStringLiteral("://")) ? folder : QStringLiteral("DIRECT://") + folder;
  site->Num = num;
  site->Name = name;
  site->Engine = std::make_unique<TDBEngine>();
  site->Engine->OnError = Report;
  ScriptRunnerProfile::TProfileSpec spec;
  spec.Folder = folder;
  spec.ProfilNum = num;
  spec.Name = name;
  spec.ScriptFolder = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
  if (!ScriptRunnerProfile::CreateProfile(*site->Engine, spec, site->Engine->OnError)) return nullptr;
  return site;
}

// The import of the package File into At as the import task runs it (the
// tables Tables); true when it applied the package. Apply, when given, replaces
// the import engine's ImportData and history row on the extracted package.
inline bool Import(PloverTestKit::TSite& at, const QString& file, const QString& tables,
                   const std::function<bool(TPloverProfil&)>& apply = {}) {
  TPellBaseManager manager;
  manager.OnUserError = Report;
  TPloverProfil p;
  p.SetManager(manager);
  p.SetOnUserError(Report);
  const TEngineAttachment attached(p, *at.Engine);
  p.FileName = file;
  TPellBaseProfilList server;
  auto profile = std::make_unique<TSynBaseProfil>();
  profile->SetProfil(at.Num, at.Name, at.Path);
  server.Add(std::move(profile));
  bool ok = p.ValidateTask(server);
  if (ok) {
    p.SelectedTables = tables;
    p.CreateWorkFolder();
    ok = p.ExtractPackage() && (apply ? apply(p) : p.ImportData() && p.WriteSynEvent(p.Sender.ProfilNum, 3));
    p.RemoveWorkFolder();
  }
  return ok;
}

// "N words, M links" of a profile: a baseline that did the import's work
// leaves the same word index as the import engine.
inline QString IndexSize(PloverTestKit::TSite& at) {
  TPellQuery* q = at.Engine->AddQuery(QStringLiteral("Count"));
  q->Close();
  q->SQL = QStringList{QStringLiteral("SELECT (SELECT COUNT(*) FROM \"WORDS\"), (SELECT COUNT(*) FROM \"WORDLINK\")")};
  if (!q->OpenQuery()) return QString();
  const QString text = QStringLiteral("%1 words, %2 links").arg(q->Fields(0)->AsInteger()).arg(q->Fields(1)->AsInteger());
  q->Close();
  return text;
}

}  // namespace BenchSites
