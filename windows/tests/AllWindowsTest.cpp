// Every windowed program, run for real on a private X server with a user loaded
// into it who presses everything (the window walker): no press ends the program,
// a settings file that cannot be written is said in a box when the program ends
// (and not before anything was saved), no two visible controls of one window share
// an accelerator, and Qt's own buttons speak Czech.
// Each program runs three times in one private home: with no settings at all,
// with the settings it wrote itself (and a source or a task added), and with those
// settings files made immutable.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "SharedMemory.h"

namespace {

// A private X server; Xvfb picks a free display number and tells it.
class TPrivateDisplay {
 public:
  ~TPrivateDisplay() {
    if (xvfb_.state() == QProcess::NotRunning) return;
    xvfb_.terminate();
    if (!xvfb_.waitForFinished(60000)) xvfb_.kill();
    xvfb_.waitForFinished(60000);
  }
  bool Start() {
    xvfb_.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"});
    if (!xvfb_.waitForStarted(60000)) return false;
    QByteArray number;
    const QDeadlineTimer deadline(60000);
    while (!number.contains('\n') && !deadline.hasExpired() && xvfb_.state() == QProcess::Running) {
      xvfb_.waitForReadyRead(1000);
      number += xvfb_.readAllStandardOutput();
    }
    name_ = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
    return number.contains('\n');
  }
  QString Name() const { return name_; }

 private:
  QProcess xvfb_;
  QString name_;
};

struct TRun {
  bool crashed = false;
  bool finished = false;
  int exitCode = 0;
  QStringList lines;  // the walker's
  QString errors;
  QStringList with(const QString& kind) const {
    QStringList found;
    for (const QString& l : lines)
      if (l.startsWith(kind + QLatin1Char(' '))) found << l.mid(kind.size() + 1);
    return found;
  }
  QString last() const { return lines.isEmpty() ? QString() : lines.last(); }
};

enum class TState { NoSettings, UsualSettings, SettingsCannotBeWritten };

const char* stateName(TState s) {
  switch (s) {
    case TState::NoSettings: return "no settings file";
    case TState::UsualSettings: return "usual settings";
    default: return "settings that cannot be written";
  }
}

// Accelerators the Parts give twice in one window, allowed exactly so.
const QStringList kGivenClashes = {
    // The settings dialog's pages.
    QStringLiteral("TFM_PlanSettings: Alt+R Se&rver a protokol | Se&rvis"),
    // The tray menu, and a sub-page's delete button beside the bottom buttons.
    QStringLiteral("TFM_Kestrel (nabídka): Alt+S &Start | &Stop"),
    QStringLiteral("TFM_Kestrel: Alt+M S&mazat | &Minimalizovat"),
};

class AllWindowsTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    ASSERT_TRUE(display_.Start()) << "Xvfb did not start";
    env_ = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"PELLANE_ETC", "PELLANE_HOME", "XDG_CONFIG_HOME", "TMPDIR", "XDG_RUNTIME_DIR", "HOME"}) {
      const QString dir = root_.filePath(QString::fromLatin1(name).toLower());
      QDir().mkpath(dir);
      QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
      env_.insert(QString::fromLatin1(name), dir);
    }
    table_ = QStringLiteral("PELLTEST-WALK-%1-%2").arg(getpid()).arg(QString::fromLatin1(GetParam()));
    env_.insert(QStringLiteral("PELLANE_TASK_TABLE"), table_);
    env_.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env_.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env_.insert(QStringLiteral("DISPLAY"), display_.Name());
    env_.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(PELL_WINDOW_WALKER));
    env_.insert(QStringLiteral("PELL_WINDOW_WALK"), QStringLiteral("1"));
  }
  void TearDown() override {
    for (const QString& f : immutable_) chattr(f, false);
    TSharedMemoryBlock::remove(table_);
  }
  QString home() const { return env_.value(QStringLiteral("PELLANE_HOME")); }

  bool chattr(const QString& file, bool on) {
    QProcess p;
    p.start(QStringLiteral("chattr"), {on ? QStringLiteral("+i") : QStringLiteral("-i"), file});
    const bool ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (ok && on) immutable_ << file;
    return ok;
  }
  // The settings files the program keeps: INI files in its home and the user's registry.
  QStringList settingsFiles() const {
    QStringList files;
    for (const QString& dir : {home(), env_.value(QStringLiteral("XDG_CONFIG_HOME"))}) {
      QDirIterator it(dir, {QStringLiteral("*.ini")}, QDir::Files, QDirIterator::Subdirectories);
      while (it.hasNext()) files << it.next();
    }
    return files;
  }

  TRun walk(const QString& program) {
    TRun run;
    QProcess p;
    p.setProcessEnvironment(env_);
    p.setWorkingDirectory(home());
    p.start(QStringLiteral(PELL_BUILD_DIR "/bin/") + program, {});
    if (!p.waitForStarted(60000)) return run;
    // A walk that never ends is a failure too, after a generous time.
    const QDeadlineTimer deadline(180000);
    QByteArray out;
    while (p.state() != QProcess::NotRunning && !deadline.hasExpired()) {
      p.waitForFinished(200);
      out += p.readAllStandardOutput();
    }
    if (p.state() != QProcess::NotRunning) {
      p.kill();
      p.waitForFinished(60000);
    } else {
      run.finished = true;
    }
    out += p.readAllStandardOutput();
    run.crashed = p.exitStatus() == QProcess::CrashExit;
    run.exitCode = p.exitCode();
    run.errors = QString::fromLocal8Bit(p.readAllStandardError());
    for (const QByteArray& line : out.split('\n'))
      if (!line.isEmpty()) run.lines << QString::fromUtf8(line);
    return run;
  }

  // What a user adds to the settings a program wrote itself.
  void addUsualEntries(const QString& program) {
    QFile ini;
    if (program == QLatin1String("Kestrel")) {
      QDir().mkpath(home() + QStringLiteral("/in"));
      // Into the [MAIN] the window wrote: a second one would be damage.
      appendToSection(home() + QStringLiteral("/Kestrel.ini"), QStringLiteral("MAIN"),
                      QStringLiteral("FolderCount=1\r\nFolderPath_1=%1/in\r\nFolderEnabled_1=1\r\n").arg(home()));
    } else if (program == QLatin1String("Planner")) {
      ini.setFileName(home() + QStringLiteral("/Planner.ini"));
      ASSERT_TRUE(ini.open(QIODevice::Append));
      ini.write("[1]\r\nType=EXTERNAL\r\nDescription=Zaloha\r\nEnabled=0\r\nExeFileName=/bin/true\r\n"
                "Periodicity=4\r\nLastResult=-1\r\n");
    }
  }
  // Lines put at the end of Section (keys the program did not write).
  static void appendToSection(const QString& file, const QString& section, const QString& lines) {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QString text = QString::fromLatin1(f.readAll());
    f.close();
    QStringList rows = text.split(QStringLiteral("\r\n"));
    int at = rows.indexOf(QStringLiteral("[%1]").arg(section));
    ASSERT_GE(at, 0) << text.toStdString();
    ++at;
    while (at < rows.size() && !rows[at].startsWith(QLatin1Char('['))) ++at;
    // Drop keys of the same names first.
    for (const QString& l : lines.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
      const QString key = l.section(QLatin1Char('='), 0, 0) + QLatin1Char('=');
      for (int i = 0; i < rows.size(); ++i)
        if (rows[i].startsWith(key, Qt::CaseInsensitive)) {
          rows.removeAt(i);
          if (i < at) --at;
          --i;
        }
    }
    while (at > 0 && rows[at - 1].isEmpty()) --at;
    for (const QString& l : lines.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) rows.insert(at++, l);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(rows.join(QStringLiteral("\r\n")).toLatin1());
  }

  QTemporaryDir root_;
  TPrivateDisplay display_;
  QProcessEnvironment env_;
  QString table_;
  QStringList immutable_;
};

TEST_P(AllWindowsTest, EveryActionInEveryStateLeavesTheProgramRunningUntilItIsEnded) {
  const QString program = QString::fromLatin1(GetParam());
  for (TState state : {TState::NoSettings, TState::UsualSettings, TState::SettingsCannotBeWritten}) {
    SCOPED_TRACE(stateName(state));
    QStringList locked;
    if (state == TState::UsualSettings) addUsualEntries(program);
    if (state == TState::SettingsCannotBeWritten) {
      locked = settingsFiles();
      for (const QString& f : locked) ASSERT_TRUE(chattr(f, true)) << f.toStdString();
    }
    const TRun run = walk(program);
    const std::string trace = run.lines.join(QLatin1Char('\n')).toStdString() + "\n" + run.errors.toStdString();
    ASSERT_FALSE(run.with(QStringLiteral("MAIN")).isEmpty()) << trace;
    std::printf("%s, %s: %lld presses, %lld boxes answered\n", GetParam(), stateName(state),
                qlonglong(run.with(QStringLiteral("STEP")).size()), qlonglong(run.with(QStringLiteral("BOX")).size()));
    EXPECT_FALSE(run.crashed) << "ended by a signal after: " << run.last().toStdString() << "\n" << trace;
    EXPECT_TRUE(run.finished) << "still running after: " << run.last().toStdString() << "\n" << trace;
    EXPECT_FALSE(run.with(QStringLiteral("QUIT")).isEmpty()) << trace;
    QStringList clashes = run.with(QStringLiteral("CLASH"));
    clashes.removeDuplicates();
    for (const QString& given : kGivenClashes) clashes.removeAll(given);
    EXPECT_EQ(clashes, QStringList()) << trace;
    // Qt's standard buttons in Czech.
    const QStringList standard = run.with(QStringLiteral("STANDARD"));
    ASSERT_EQ(standard.size(), 1) << trace;
    EXPECT_EQ(standard[0].split(QLatin1Char('|')).size(), 4);
    for (const char* english : {"&Yes", "&No", "Cancel", "&Close", "Close"})
      EXPECT_FALSE(standard[0].split(QLatin1Char('|')).contains(QLatin1String(english))) << standard[0].toStdString();
    for (const QString& box : run.with(QStringLiteral("BOX")))
      for (const char* english : {"|&Yes", "[&Yes", "|&No]", "|Cancel]", "[Cancel]"})
        EXPECT_FALSE(box.contains(QLatin1String(english))) << box.toStdString();
    // Settings that cannot be written: the start says nothing (nothing was saved
    // yet), and "Ukončit" tells in a box which file was not written and why
    // before the program ends.
    // (A program that kept no settings file in this home, HeronControl without a
    // usable profile, has nothing to tell.)
    if (state == TState::SettingsCannotBeWritten && !locked.isEmpty()) {
      const auto namesLocked = [&locked](const QString& line) {
        for (const QString& f : locked)
          if (line.contains(f)) return true;
        return false;
      };
      const qsizetype firstStep = std::find_if(run.lines.cbegin(), run.lines.cend(), [](const QString& l) {
                                    return l.startsWith(QLatin1String("STEP ")) || l.startsWith(QLatin1String("QUIT "));
                                  }) - run.lines.cbegin();
      for (qsizetype i = 0; i < firstStep && i < run.lines.size(); ++i)
        EXPECT_FALSE(run.lines[i].startsWith(QLatin1String("BOX ")) && namesLocked(run.lines[i]))
            << "told at the start: " << run.lines[i].toStdString();
      const qsizetype quitAt = std::find_if(run.lines.cbegin(), run.lines.cend(), [](const QString& l) {
                                 return l.startsWith(QLatin1String("QUIT "));
                               }) - run.lines.cbegin();
      bool told = false;
      for (qsizetype i = quitAt + 1; i < run.lines.size(); ++i)
        told = told || (run.lines[i].startsWith(QLatin1String("BOX ")) && namesLocked(run.lines[i]) &&
                        run.lines[i].contains(QStringLiteral("operace není povolena")));
      EXPECT_TRUE(told) << trace;
    }
    for (const QString& f : locked) chattr(f, false);
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, AllWindowsTest,
                         ::testing::Values("Tern", "Plover", "Avocet", "Kestrel", "HeronControl", "Planner", "Backup",
                                           "Restore", "Wren", "Repair", "Curlew"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
