/*
 * Tests of the service-control layer: state texts, the mapping of systemd load and active states,
 * state queries, start and stop waits, verb dispatch in RunVerb, unit-file installation, and the
 * exit codes and stderr of the built control program. Most tests drive a FakeManager. Its fields
 * (available, exists, readFails, refuse, before, after) script the answers, and its calls and
 * waitedMs record what the code asked and how long it slept. The last test runs the real
 * executable in a child process, with environment variables pointing its home, unit and documents
 * folders into a temporary directory.
 */
#include "PellWinSvc.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "FakeServiceManager.h"

using namespace PellWinSvc;


TEST(PellWinSvc, StateTextsAndTheirLowSevenBits) {
  const QStringList texts = {"?", "Služba není nainstalovaná", "Služba je zastavená", "Služba se spouští",
                             "Služba se zastavuje", "Služba je spuštěná", "Služba se spouští",
                             "Služba se pozastavuje", "Služba je pozastavena", "?"};
  // States 0 to 9 index the list. 0 and 9 give "?", and states 3 and 6 share the starting text.
  for (int s = 0; s < texts.size(); ++s) EXPECT_EQ(ServiceStateText(s), texts[s]) << s;
  // 0x85 gives the text of 5, so a flag in the high bit does not change the text.
  EXPECT_EQ(ServiceStateText(0x80 | 5), QStringLiteral("Služba je spuštěná"));
}

// StateOf takes the load state and then the active state. not-found means not installed whatever
// the active state, failed counts as stopped, and an unknown active state falls back to
// ssNoManager.
TEST(PellWinSvc, SystemdStatesMapToTheServiceStates) {
  EXPECT_EQ(TSystemdManager::StateOf("not-found", "inactive"), ssNotInstalled);
  EXPECT_EQ(TSystemdManager::StateOf("loaded", "inactive"), ssStopped);
  EXPECT_EQ(TSystemdManager::StateOf("loaded", "failed"), ssStopped);
  EXPECT_EQ(TSystemdManager::StateOf("loaded", "activating"), ssStartPending);
  EXPECT_EQ(TSystemdManager::StateOf("loaded", "deactivating"), ssStopPending);
  EXPECT_EQ(TSystemdManager::StateOf("loaded", "active"), ssRunning);
  EXPECT_EQ(TSystemdManager::StateOf("loaded", "weird"), ssNoManager);
}

// The call returns false only when no manager is available. A missing service is a successful
// query giving ssNotInstalled, and an unreadable state is also a success but leaves ssNoManager.
TEST(PellWinSvc, QueryGivesZeroWithoutAManagerAndOneForAMissingService) {
  FakeManager m;
  int state = -1;
  m.available = false;
  EXPECT_FALSE(QueryServiceState(m, "NorvantaHeron", state));
  EXPECT_EQ(state, ssNoManager);
  m.available = true;
  m.exists = false;
  EXPECT_TRUE(QueryServiceState(m, "NorvantaHeron", state));
  EXPECT_EQ(state, ssNotInstalled);
  m.exists = true;
  m.readFails = true;
  EXPECT_TRUE(QueryServiceState(m, "NorvantaHeron", state));
  EXPECT_EQ(state, ssNoManager);
  m.readFails = false;
  EXPECT_TRUE(QueryServiceState(m, "NorvantaHeron", state));
  EXPECT_EQ(state, ssStopped);
}

// Each after entry is one status returned after the request: state, checkpoint, wait hint.
// waitedMs sums the sleeps.
TEST(PellWinSvc, StartAndStopWaitWhilePendingAndEndWithinTheBound) {
  const struct {
    const char* name;
    bool start;
    QList<TServiceStatus> after;
    bool result;
    int waitedMs;
  } cases[] = {
      {"progress", true, {{ssStartPending, 1, 300}, {ssStartPending, 2, 300}, {ssRunning, 0, 0}}, true, 600},
      {"no hint waits at least 100 ms", true, {{ssStartPending, 0, 0}, {ssRunning, 0, 0}}, true, 100},
      {"checkpoint goes back", true, {{ssStartPending, 5, 200}, {ssStartPending, 2, 200}}, false, 200},
      {"failed start ends the wait", true, {{ssStartPending, 1, 200}, {ssStopped, 0, 0}}, false, 200},
      {"stuck pending ends at the bound", true, {{ssStartPending, 3, 10000}}, false, kMaxWaitMs},
      {"stop", false, {{ssStopPending, 1, 1000}, {ssStopped, 0, 0}}, true, 1000},
      {"stuck stop", false, {{ssStopPending, 0, 0}}, false, kMaxWaitMs},
  };
  // A fresh fake per case; before makes a start begin from stopped and a stop from running.
  for (const auto& c : cases) {
    FakeManager m;
    m.after = c.after;
    m.before.state = c.start ? ssStopped : ssRunning;
    EXPECT_EQ(c.start ? StartServiceAndWait(m, "S") : StopServiceAndWait(m, "S"), c.result) << c.name;
    EXPECT_EQ(m.waitedMs, c.waitedMs) << c.name;
  }
}

TEST(PellWinSvc, ARefusedOrImpossibleChangeDoesNotWait) {
  FakeManager running;  // systemd refuses to start a running service here
  running.refuse = true;
  // A refused request returns at once without sleeping.
  EXPECT_FALSE(StartServiceAndWait(running, "NorvantaHeron"));
  EXPECT_EQ(running.waitedMs, 0);
  FakeManager missing;
  missing.exists = false;
  EXPECT_FALSE(StopServiceAndWait(missing, "NorvantaHeron"));
  // For a service that does not exist, the stop makes no manager call at all.
  EXPECT_TRUE(missing.calls.isEmpty());
  FakeManager fine;
  // A name starting with a dash is rejected before any call, so it can never reach systemctl as an
  // option.
  EXPECT_FALSE(StartServiceAndWait(fine, "--force"));  // never an option of systemctl
  EXPECT_TRUE(fine.calls.isEmpty());
}

// RunVerb gives -1 when the arguments are not a verb (none, no name, wrong case, unknown word), 0
// when the verb was done, and 1 when it was refused or failed. Only the base service name, or that
// name with an underscore and digits, is controlled. A trailing newline, an empty suffix or any
// other service gives 1 with no calls.
TEST(PellWinSvc, VerbsNeedTheirExactNameAndAnArgument) {
  const struct {
    QStringList args;
    int result;
    QStringList calls;
  } cases[] = {
      {{}, -1, {}},
      {{"StartSvc"}, -1, {}},
      {{"startsvc", "NorvantaHeron"}, -1, {}},
      {{"Jiný", "x"}, -1, {}},
      {{"StartSvc", "NorvantaHeron_2"}, 0, {"start NorvantaHeron_2"}},
      {{"StopSvc", "NorvantaHeron"}, 0, {"stop NorvantaHeron"}},
      {{"InstallSvc", "/tmp/jiny"}, 1, {}},
      // Run as root, the verbs reach no service but the import's own.
      {{"StopSvc", "ssh"}, 1, {}},
      {{"StartSvc", "NorvantaHeronX"}, 1, {}},
      {{"StartSvc", "NorvantaHeron_"}, 1, {}},
      {{"StartSvc", "NorvantaHeron_1\n"}, 1, {}},
      {{"StopSvc", "NorvantaHeron\n"}, 1, {}},
  };
  for (const auto& c : cases) {
    FakeManager m;
    // The fake is preset so that the requested change succeeds at once, leaving the name checks
    // alone to decide each result.
    const bool stop = !c.args.isEmpty() && c.args.first() == "StopSvc";
    m.before = {stop ? ssRunning : ssStopped, 0, 0};
    m.after = {{stop ? ssStopped : ssRunning, 0, 0}};
    EXPECT_EQ(RunVerb(c.args, m, QDir::tempPath()), c.result) << c.args.join(' ').toStdString();
    EXPECT_EQ(m.calls, c.calls) << c.args.join(' ').toStdString();
  }
}

TEST(PellWinSvc, InstallSvcWritesHeronsUnitWithItsFullPathAndUnInstallSvcRemovesIt) {
  QTemporaryDir root;
  for (const char* sub : {"home", "units", "docs"}) QDir(root.path()).mkpath(sub);
  // These variables move the home, unit and documents folders into the temporary tree.
  qputenv("PELLANE_HOME", root.filePath("home").toUtf8());
  qputenv("PELLANE_UNIT_DIR", root.filePath("units").toUtf8());
  qputenv("PELLANE_PUBLICDOCUMENTS", root.filePath("docs").toUtf8());
  QFile ini(root.filePath("home/Heron.ini"));
  ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
  // NodeID=2 gives the unit its _2 suffix.
  ini.write("[Cluster]\r\nNodeID=2\r\nNodeCount=3\r\n");
  ini.close();
  const QString unit = root.filePath("units/NorvantaHeron_2.service");
  FakeManager m;
  ASSERT_EQ(RunVerb({"InstallSvc", "Heron"}, m, PELL_BUILD_DIR "/bin"), 0);
  QFile file(unit);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // ExecStart holds the quoted full path of the program in the folder passed to RunVerb.
  EXPECT_TRUE(file.readAll().contains("ExecStart=\"" PELL_BUILD_DIR "/bin/Heron\"\n"));
  // Enabling is a symbolic link in multi-user.target.wants that points back to the unit file.
  EXPECT_EQ(QFileInfo(root.filePath("units/multi-user.target.wants/NorvantaHeron_2.service")).symLinkTarget(), unit);
  ASSERT_EQ(RunVerb({"UnInstallSvc", "Heron"}, m, PELL_BUILD_DIR "/bin"), 0);
  EXPECT_FALSE(QFileInfo::exists(unit));
  EXPECT_TRUE(m.calls.isEmpty());  // installing is the service program's own step
}

// The elevated copy's verbs, run as the panel runs them: a failed step ends with 1
// and says on stderr which service or program failed and why; a done one ends with
// 0 and says nothing.
TEST(PellWinSvc, AVerbThatFailsEndsWithOneAndSaysWhy) {
  QTemporaryDir root;
  for (const char* sub : {"home", "units", "docs"}) QDir(root.path()).mkpath(sub);
  // A plain file used as the unit folder, so that installing into it fails.
  QFile notAFolder(root.filePath("file"));
  ASSERT_TRUE(notAFolder.open(QIODevice::WriteOnly));
  notAFolder.close();
  // The cases share one tree and run in order. Uninstall fails while nothing is installed, and the
  // final uninstall removes what the install before it wrote.
  const struct {
    const char* name;
    QStringList args;
    const char* unitDir;
    int code;
    QStringList said;
  } cases[] = {
      {"program with a folder", {"InstallSvc", "/tmp/jiny"}, "units", 1, {"/tmp/jiny", "bez cesty"}},
      {"unit folder is a file", {"InstallSvc", "Heron"}, "file", 1, {"Heron /install", "skončil s kódem"}},
      {"nothing to uninstall", {"UnInstallSvc", "Heron"}, "units", 1, {"Heron /uninstall", "skončil s kódem"}},
      {"service without a manager", {"StartSvc", "NorvantaHeron_97"}, "units", 1, {"NorvantaHeron_97", "spustit: "}},
      {"stop without a manager", {"StopSvc", "NorvantaHeron_97"}, "units", 1, {"NorvantaHeron_97", "zastavit: "}},
      {"another service", {"StopSvc", "ssh"}, "units", 1, {"ssh", "zastavit: ", "není to služba importu"}},
      // A line break in the name stays inside the one line of the message.
      {"name with a line break", {"StartSvc", "NorvantaHeron\nssh"}, "units", 1, {"„NorvantaHeron\\nssh“ se nepodařilo spustit: "}},
      {"program with a line break", {"InstallSvc", "Heron\n/x"}, "units", 1, {"„Heron\\n/x“"}},
      {"installed", {"InstallSvc", "Heron"}, "units", 0, {}},
      {"uninstalled", {"UnInstallSvc", "Heron"}, "units", 0, {}},
  };
  // Each case runs the built control program with its own environment and reads its stderr in the
  // local 8-bit encoding.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PELLANE_HOME", root.filePath("home"));
    env.insert("PELLANE_UNIT_DIR", root.filePath(c.unitDir));
    env.insert("PELLANE_PUBLICDOCUMENTS", root.filePath("docs"));
    p.setProcessEnvironment(env);
    p.start(PELL_BUILD_DIR "/bin/HeronControl", c.args);
    // Up to a minute per run before the case fails.
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), c.code);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    for (const QString& part : c.said) EXPECT_TRUE(err.contains(part)) << part.toStdString() << "\n" << err.toStdString();
    if (c.code == 0) {
      EXPECT_TRUE(err.isEmpty()) << err.toStdString();
    }
    // In the line-break cases the name appears with an escaped \n, so the trimmed message holds no
    // real newline.
    if (QString(c.name).contains("line break")) {
      EXPECT_EQ(err.trimmed().count(QLatin1Char('\n')), 0) << err.toStdString();
    }
  }
}
