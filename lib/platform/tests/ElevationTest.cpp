#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "Elevation.h"

namespace {

void writeFile(const QString& path, const QByteArray& bytes, mode_t mode = 0644) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
  f.close();
  ::chmod(QFile::encodeName(path).constData(), mode);
}

// A user other than root gets root only for the helper beside the program, and his
// environment goes nowhere: pkexec gets no env program and no variables.
TEST(Elevation, CommandForAUserRunsTheHelperWithoutTheCallersEnvironment) {
  qputenv("PELLANE_HOME", "/tmp/x\"\nExecStartPre=+/bin/touch /tmp/pwned\nEnvironment=\"A=b");
  qputenv("PELLANE_UNIT_DIR", "/home/attacker/units");
  const QStringList command =
      Elevation::ElevatedCommand("/usr/bin/pkexec", "/opt/elsewhere/KestrelSrvc", {QStringLiteral("/install")});
  qunsetenv("PELLANE_HOME");
  qunsetenv("PELLANE_UNIT_DIR");
  const QString helper = QDir(QStringLiteral(PELL_BUILD_DIR "/bin")).canonicalPath() + "/pellane-service";
  EXPECT_EQ(command, QStringList({"/usr/bin/pkexec", helper, "KestrelSrvc", "/install"}));
}

TEST(Elevation, HelperDoesOnlyTheServicesOwnSteps) {
  const Elevation::TServiceRecord record{"pellane", "sluzby", "/var/lib/pellane"};
  const struct {
    QStringList request;
    QStringList command;  // empty: refused
  } cases[] = {
      {{"Lapwing", "/install"}, {"/p/Lapwing", "/install", "/user=pellane", "/group=sluzby"}},
      {{"KestrelSrvc", "/uninstall"}, {"/p/KestrelSrvc", "/uninstall"}},
      {{"Heron", "/install"}, {"/p/Heron", "/install", "/user=pellane", "/group=sluzby"}},
      {{"HeronControl", "InstallSvc", "Heron"}, {"/p/Heron", "/install", "/user=pellane", "/group=sluzby"}},
      {{"HeronControl", "UnInstallSvc", "Heron"}, {"/p/Heron", "/uninstall"}},
      {{"HeronControl", "StartSvc", "NorvantaHeron"}, {"/p/HeronControl", "StartSvc", "NorvantaHeron"}},
      {{"HeronControl", "StopSvc", "NorvantaHeron_3"}, {"/p/HeronControl", "StopSvc", "NorvantaHeron_3"}},
      // Whatever else a caller may ask for.
      {{"HeronControl", "StopSvc", "ssh"}, {}},
      {{"HeronControl", "StartSvc", "NorvantaHeron_3.service --now"}, {}},
      // A line end after the name ("$" of a pattern would match before it).
      {{"HeronControl", "StartSvc", "NorvantaHeron_1\n"}, {}},
      {{"HeronControl", "StopSvc", "NorvantaHeron\n"}, {}},
      {{"HeronControl", "InstallSvc", "../../bin/sh"}, {}},
      {{"Lapwing", "/install", "/user=root"}, {}},
      {{"Lapwing"}, {}},
      {{"Tern", "/EXECUTE"}, {}},
      {{"/usr/bin/env", "PELLANE_HOME=/tmp", "Lapwing", "/install"}, {}},
      {{"../Lapwing", "/install"}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.join(' ').toStdString());
    const Elevation::THelperStep step = Elevation::HelperStep(c.request, record, "/p");
    EXPECT_EQ(step.Command, c.command);
    EXPECT_EQ(step.Error.isEmpty(), !c.command.isEmpty()) << step.Error.toStdString();
  }
}

// The record decides what root writes into the units: only root may have written it.
TEST(Elevation, ServiceRecordIsTakenOnlyFromRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root: the record must be root's";
  QTemporaryDir dir;  // root's, under sticky /tmp
  ASSERT_TRUE(dir.isValid());
  ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
  const QString file = dir.filePath("services.conf");
  const QByteArray good = "# comment\nUser=pellane\nGroup=sluzby\nHome=/var/lib/pellane/\n";
  writeFile(file, good);
  Elevation::TServiceRecord record;
  QString error;
  ASSERT_TRUE(Elevation::ReadServiceRecord(file, &record, &error)) << error.toStdString();
  EXPECT_EQ(record.User, "pellane");
  EXPECT_EQ(record.Group, "sluzby");
  EXPECT_EQ(record.Home, "/var/lib/pellane");

  const struct {
    const char* what;
    QByteArray text;
    mode_t mode;
    bool nobodys;
    bool link;
  } cases[] = {
      {"group-writable", good, 0664, false, false},
      {"another account's", good, 0644, true, false},
      {"a link to a root file", good, 0644, false, true},
      {"root as the account", "User=root\nHome=/var/lib/pellane\n", 0644, false, false},
      {"account with a blank", "User=a b\nHome=/var/lib/pellane\n", 0644, false, false},
      {"relative home", "User=pellane\nHome=data\n", 0644, false, false},
      {"no home", "User=pellane\n", 0644, false, false},
      // A Home line that crosses 64 KB, and a Home that is not UTF-8: refused, never cut
      // or changed.
      {"longer than 64 KB", "User=pellane\n#" + QByteArray(65509, 'x') + "\nHome=/srv/pellane-data\n", 0644, false, false},
      {"not UTF-8", "User=pellane\nHome=/srv/pell\xe1ne\n", 0644, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QFile::remove(file);
    if (c.link) {
      writeFile(dir.filePath("target"), c.text, c.mode);
      ASSERT_TRUE(QFile::link(dir.filePath("target"), file));
    } else {
      writeFile(file, c.text, c.mode);
      if (c.nobodys) ASSERT_EQ(::chown(QFile::encodeName(file).constData(), 65534, 65534), 0);
    }
    error.clear();
    EXPECT_FALSE(Elevation::ReadServiceRecord(file, &record, &error));
    EXPECT_TRUE(error.contains(dir.path())) << error.toStdString();
  }
  QFile::remove(file);
  EXPECT_FALSE(Elevation::ReadServiceRecord(file, &record, &error));
  EXPECT_TRUE(error.contains("pellane-setup")) << error.toStdString();
}

TEST(Elevation, EnvironmentOfAnElevatedCopyIsNotTrusted) {
  EXPECT_TRUE(Elevation::TrustsEnvironment());
  qputenv("PKEXEC_UID", "1000");
  EXPECT_FALSE(Elevation::TrustsEnvironment());
  qunsetenv("PKEXEC_UID");
}

}  // namespace
