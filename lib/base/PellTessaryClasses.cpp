/*
 * Keeps one registry key per window class below the base path and reads or writes the four integer
 * values Left, Top, Width and Height in it. A caller opens the key with OpenKeyPosition or
 * OpenKeyPositionName before calling ReadPosition or WritePosition.
 */
#include "PellTessaryClasses.h"

#include <QObject>

bool TTessaryRegistry::OpenKeyPositionName(const QString& name, bool canCreate) {
  return OpenKey(QStringLiteral("Position\\") + name, canCreate);
}

bool TTessaryRegistry::OpenKeyPosition(const QObject* control, bool canCreate) {
  // A null control opens nothing and returns false. The key is named by the class name, so all
  // windows of one class share a key.
  return control && OpenKeyPositionName(QString::fromLatin1(control->metaObject()->className()), canCreate);
}

void TTessaryRegistry::ReadPosition(int& left, int& top, int& width, int& height) const {
  left = ReadInteger(QStringLiteral("Left"), left);
  top = ReadInteger(QStringLiteral("Top"), top);
  width = ReadInteger(QStringLiteral("Width"), width);
  height = ReadInteger(QStringLiteral("Height"), height);
}

void TTessaryRegistry::WritePosition(int left, int top, int width, int height) {
  WriteInteger(QStringLiteral("Left"), left);
  WriteInteger(QStringLiteral("Top"), top);
  WriteInteger(QStringLiteral("Width"), width);
  WriteInteger(QStringLiteral("Height"), height);
}
