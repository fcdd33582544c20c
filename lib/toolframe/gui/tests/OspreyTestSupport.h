// Shared pieces of the tool-window tests: the application, a private program home,
// and a user at the keyboard who answers the message boxes and the template-name
// question from a script and remembers what was shown.
#pragma once

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <deque>

#include "VisualTestApp.h"
#include "TestEnv.h"
#include "Cp1250.h"
#include "PellDialogs.h"

inline QApplication& guiApp() { return visualApp(); }

// The boxes recorded as RecordedDialogs does; questions take Answers in turn
// (No when none is left), template names Names (none when none is left).
class ScriptedUser : public RecordedDialogs {
 public:
  int ShowMessageConfirm(const QString& text, int buttons, bool firstIsDefault, QObject* owner) override {
    RecordedDialogs::ShowMessageConfirm(text, buttons, firstIsDefault, owner);
    questionButtons << buttons;
    firstDefaults << firstIsDefault;
    if (answers.empty()) return IDNO;
    const int a = answers.front();
    answers.pop_front();
    return a;
  }
  QString InputTemplateName(const QString& name) override {
    proposed << name;
    if (names.empty()) return {};
    const QString n = names.front();
    names.pop_front();
    return n;
  }
  bool ExistsTray() override { return tray; }

  QStringList proposed;
  QList<int> questionButtons;
  QList<bool> firstDefaults;
  std::deque<int> answers;
  std::deque<QString> names;
  bool tray = false;
};

// The program home of a test with the tool's INI file.
struct ToolHome : TestEnv {
  explicit ToolHome(const QString& program, const QString& ini = QString()) {
    QDir().mkpath(path("home"));
    if (!ini.isEmpty()) write(program + ".ini", ini);
  }
  QString home(const QString& name) const { return path("home/" + name); }
  void write(const QString& name, const QString& text) const {
    QFile f(home(name));
    if (f.open(QIODevice::WriteOnly)) f.write(Cp1250::encode(text));
  }
  QString read(const QString& name) const {
    QFile f(home(name));
    return f.open(QIODevice::ReadOnly) ? Cp1250::decode(f.readAll()) : QString();
  }
};
