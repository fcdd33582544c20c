// Command lines the Windows way.
//
// Task parameters, tool switches and program calls are stored as one command-line
// text. They are split here by the Windows rule the stored texts were written for:
// blanks separate arguments, double quotes group blanks into an argument and are
// removed, a backslash is an ordinary character. Programs are then started with the
// argument vector, never through a shell.
#pragma once

#include <QString>
#include <QStringList>

namespace CommandLine {

[[nodiscard]] QStringList split(const QString& commandLine);

// The command-line text of an argument vector: arguments with blanks or nothing in
// them are quoted, so split(join(a)) == a for arguments without double quotes.
[[nodiscard]] QString join(const QStringList& arguments);

// The arguments of the running process (without the program itself).
[[nodiscard]] QStringList processArguments();

}  // namespace CommandLine
