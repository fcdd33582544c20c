// Fixture of the backup and restore tests: a private environment, a profile made
// from the product's script files on the engine of the test's parameter, a
// writer on a second connection, and readers for archives and table images.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include "BackupClasses.h"
#include "PellDBBackend.h"
#include "PellDBClasses.h"
#include "PellDBConnection.h"
#include "PellZip.h"
#include "ScriptRunnerProfile.h"
#include "TestEngines.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

inline QByteArray ReadFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The permission bits of File (0 when it is missing); a settings file with passwords has 0600.
inline unsigned FileMode(const QString& file) {
  struct stat st {};
  return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? unsigned(st.st_mode & 0777) : 0u;
}

class BackupEngineTest : public ::testing::TestWithParam<TestEngine> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    PrepareTestEnvironment(GetParam(), root_);
    if (HasFatalFailure()) return;
    QDir(root_.path()).mkpath(QStringLiteral("archives"));
    CreateProfile(QStringLiteral("FIRMA"));
  }

  bool OnServer() const { return GetParam() == TestEngine::PostgreSQL; }
  QString ProfilPath(const QString& alias) const { return ProfilePathOn(GetParam(), root_, alias); }
  QString Home() const { return root_.path() + QStringLiteral("/home"); }
  QString Archives() const { return root_.path() + QStringLiteral("/archives"); }

  void CreateProfile(const QString& alias) {
    TDBEngine engine;
    ScriptRunnerProfile::TProfileSpec spec;
    spec.Folder = OnServer() ? ProfilPath(alias) : root_.path() + QStringLiteral("/data/") + alias;
    spec.ProfilNum = 1;
    spec.Name = alias;
    spec.ScriptFolder = QStringLiteral(PELL_BUILD_DIR "/bin");
    QStringList errors;
    ASSERT_TRUE(ScriptRunnerProfile::CreateProfile(engine, spec, [&](const QString& t) { errors << t; }))
        << errors.join("\n").toStdString();
    engine.Close();
  }

  // Runs Sql on the profile over a connection of its own, in one transaction, and closes it.
  void Write(const QString& alias, const QStringList& statements) {
    TDBEngine engine;
    QStringList errors;
    engine.OnError = [&](const QString& t) { errors << t; };
    ASSERT_TRUE(OpenProfileOn(GetParam(), engine, ProfilPath(alias))) << errors.join("\n").toStdString();
    ASSERT_TRUE(engine.StartTransaction()) << errors.join("\n").toStdString();
    for (const QString& sql : statements) {
      TPellQuery* query = engine.AddQuery(QStringLiteral("Write"));
      query->Close();
      query->SQL = QStringList{sql};
      ASSERT_TRUE(query->ExecSQL()) << sql.toStdString() << errors.join("\n").toStdString();
    }
    ASSERT_TRUE(engine.Commit()) << errors.join("\n").toStdString();
    engine.Close();
  }
  // One firm and one partner site, committed together.
  void AddPair(const QString& alias, int number) {
    Write(alias, {QStringLiteral("INSERT INTO \"FIRM\" (\"CPCF\", \"CF\", \"FIRMA\") VALUES (1, %1, 'Firma %1')").arg(number),
                  QStringLiteral("INSERT INTO \"SYNSITES\" (\"CP\", \"NAME\", \"PROFILTYP\") VALUES (%1, 'Místo %1', 1)")
                      .arg(number)});
  }
  int Count(const QString& alias, const QString& table) { return CountAt(ProfilPath(alias), table); }
  // The rows of Table in the profile at Path; -1 when it does not open.
  int CountAt(const QString& path, const QString& table) {
    TDBEngine engine;
    if (!OpenProfileOn(GetParam(), engine, path)) return -1;
    TPellQuery* query = engine.AddQuery(QStringLiteral("Count"));
    query->SQL = QStringList{QStringLiteral("SELECT COUNT(*) FROM \"%1\"").arg(table)};
    if (!query->OpenQuery()) return -1;
    const int n = query->Fields(0)->Value().toInt();
    query->Close();
    engine.Close();
    return n;
  }

  // A closed session's server process ends on its own time: before a run that
  // asks the server whether anybody else works in the profile, wait until the
  // server has let the test's own closed sessions go (the engine's session is not
  // counted). Nothing to wait for on the embedded engine.
  void AwaitClosedSessions(TDBEngine& engine) {
    if (!OnServer()) return;
    QDeadlineTimer deadline(60000);
    while (!engine.TablesNotInUse() && !deadline.hasExpired()) QThread::msleep(10);
  }

  // The entries of an archive (extracted with Password into a new folder): table -> row count.
  std::map<QString, int> ArchiveTables(const QString& archive, const QString& password) {
    const QString folder = root_.path() + QStringLiteral("/unpacked%1").arg(++unpacked_);
    QDir().mkpath(folder);
    TPellZip zip;
    zip.SetFileName(archive);
    zip.SetBaseDirectory(folder);
    zip.SetPasswords(password);
    EXPECT_TRUE(zip.Extract(QStringLiteral("*.*"))) << zip.LastError.toStdString();
    return ImageTables(folder);
  }

  // The images of a folder: table -> row count, -1 for an image that holds
  // anything but its one table.
  static std::map<QString, int> ImageTables(const QString& folder) {
    std::map<QString, int> tables;
    for (const QString& file : QDir(folder).entryList(QDir::Files)) {
      std::unique_ptr<TDBConnection> image = PellDBBackends::OpenTableImage(QDir(folder).filePath(file), false);
      const QString table = QFileInfo(file).completeBaseName();
      if (image->TableNames() != QStringList{table}) {
        tables[table] = -1;
        continue;
      }
      auto stmt = image->Prepare(QStringLiteral("SELECT COUNT(*) FROM \"%1\"").arg(table));
      tables[table] = stmt->Step() ? stmt->Column(0).toInt() : -1;
    }
    return tables;
  }

  // Info-ZIP's answer to "unzip -P password -t archive": its exit status.
  static int UnzipTest(const QString& archive, const QString& password, QByteArray* output = nullptr) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("unzip"), {QStringLiteral("-P"), password, QStringLiteral("-t"), archive});
    if (!p.waitForFinished(60000)) return -1;
    if (output) *output = p.readAll();
    return p.exitCode();
  }

  QTemporaryDir root_;
  int unpacked_ = 0;
};
