// Pieces shared by the screenshot programs: the command line (one output
// folder), CP1250 fixture files, saving a window as PNG and the program's output
// (its folder and whether every file was saved).
#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <QWidget>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "Cp1250.h"
#include "PellDialogs.h"

namespace ScreenshotSupport {

// The message boxes of a screenshot run, while it lives: their texts go to the
// output, questions are answered No.
class QuietDialogs : public TPellDialogs {
 public:
  QuietDialogs() { InstallPellDialogs(this); }
  ~QuietDialogs() override { InstallPellDialogs(nullptr); }
  QuietDialogs(const QuietDialogs&) = delete;
  QuietDialogs& operator=(const QuietDialogs&) = delete;
  void ShowMessageError(const QString& text, QObject*) override { std::printf("error box: %s\n", qPrintable(text)); }
  void ShowMessageInfo(const QString& text, QObject*) override { std::printf("information box: %s\n", qPrintable(text)); }
  int ShowMessageConfirm(const QString& text, int, bool, QObject*) override {
    std::printf("question: %s\n", qPrintable(text));
    return IDNO;
  }
};

// -1 when the command line names an output folder; else the exit code after
// the usage line (0 for --help).
inline int usage(int argc, char** argv) {
  if (argc >= 2 && argv[1][0] != '-') return -1;
  const bool help = argc >= 2 && std::strcmp(argv[1], "--help") == 0;
  std::fprintf(help ? stdout : stderr, "usage: %s <output folder>\n", argv[0]);
  return help ? 0 : 2;
}

// Points the folders a program writes (Names, e.g. "PELLANE_HOME") into Root, each a
// private folder named after its variable in lower case.
inline void privateFolders(const QString& root, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const QString dir = root + QLatin1Char('/') + QString::fromLatin1(name).toLower();
    QDir().mkpath(dir);
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv(name, QFile::encodeName(dir));
  }
}

inline void writeCp1250(const QString& file, const QString& text) {
  QFile f(file);
  if (f.open(QIODevice::WriteOnly)) f.write(Cp1250::encode(text));
}

// Shows W, lets it lay out and saves it as Folder/Name.png; reports the file.
inline bool save(QWidget* w, const QString& folder, const QString& name) {
  w->show();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  const QString file = folder + QLatin1Char('/') + name + QStringLiteral(".png");
  const bool ok = w->grab().save(file);
  std::printf("%s %s\n", ok ? "saved" : "FAILED", qPrintable(file));
  return ok;
}

// The output of a screenshot program: the folder its command line names and
// whether every file so far was saved (the exit code).
struct Output {
  QString folder;
  bool allSaved = true;

  // Folder: Arg as an absolute path, made when missing.
  void open(const char* arg) {
    folder = QDir(QString::fromLocal8Bit(arg)).absolutePath();
    QDir().mkpath(folder);
  }
  void save(QWidget* w, const QString& name) { allSaved &= ScreenshotSupport::save(w, folder, name); }
  int exitCode() const { return allSaved ? 0 : 1; }
};

}  // namespace ScreenshotSupport
