/*
 * Builds the path of the Tern program inside ProgramFolder.
 */
#include "KestrelRunState.h"

#include <QDir>

QString TKestrelRunState::ExportProgramPath() const { return QDir(ProgramFolder).filePath(QStringLiteral("Tern")); }
