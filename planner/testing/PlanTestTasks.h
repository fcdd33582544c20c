// Tasks for the tests that run the planner's programs (Lapwing, the window, the
// tools it starts): a tool registered as a task type in ServPlug.ini, and a tool
// task in Planner.ini that is due at once and then once a day.
#pragma once

#include <QDir>
#include <QFileInfo>
#include <QString>

#include "IniFile.h"

namespace PlanTestTasks {

// Registers Program as the schedulable tool of the task type Type in Home's ServPlug.ini.
inline void RegisterTool(const QString& home, const QString& type, const QString& program) {
  const QFileInfo exe(program);
  TIniFile plugins(QDir(home).filePath(QStringLiteral("ServPlug.ini")));
  plugins.BeginUpdate();
  plugins.WriteBool(type, QStringLiteral("Plugin"), true);
  plugins.WriteBool(type, QStringLiteral("CanSchedule"), true);
  plugins.WriteString(type, QStringLiteral("ExeName"), exe.fileName());
  plugins.WriteString(type, QStringLiteral("PluginPath"), exe.absolutePath());
  plugins.EndUpdate();
}

// The task Number of the type Type in the planner's settings File: Program run
// with Params, due at once (first day 1.1.2020) and then every 1440 minutes.
inline void WriteDailyTask(const QString& file, int number, const QString& type, const QString& description,
                           const QString& program, const QString& params) {
  TIniFile ini(file);
  ini.BeginUpdate();
  const QString s = QString::number(number);
  ini.WriteString(s, QStringLiteral("Type"), type);
  ini.WriteString(s, QStringLiteral("Description"), description);
  ini.WriteString(s, QStringLiteral("ExeFileName"), program);
  ini.WriteString(s, QStringLiteral("ExeParameters"), params);
  ini.WriteInteger(s, QStringLiteral("Periodicity"), 1);
  ini.WriteInteger(s, QStringLiteral("PeriodPermanent"), 1440);
  ini.WriteString(s, QStringLiteral("FirstDate"), QStringLiteral("1.1.2020"));
  ini.EndUpdate();
}

}  // namespace PlanTestTasks
