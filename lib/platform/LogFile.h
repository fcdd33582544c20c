// A log line appended in place: what a line costs does not grow with the log.
//
// The CSV logs and the text logs of the tools, the planner, the monitor and the
// e-mail import are written by several programs at once (a window and its service)
// and purged by replacing them whole. Appending goes through here, so that every
// writer meets the purge's lock, writes its line in one write at the end of the file
// the log is now, and never glues its line to one that a killed writer left torn.
#pragma once

#include <QByteArray>
#include <QString>

#include "FileSystem.h"

namespace LogFile {

// Appends Line (its line end included) at the end of the log FileName, in place: the
// file keeps its inode, owner, mode and every earlier byte. Under the log's lock (that
// of TFileLock::TSharedFile, which the log's purges take before they replace it), the
// file is opened O_APPEND, never through a link, and anything but a regular file is
// refused; a missing log is made with mode 0600 and starts with Head (a CSV log's
// header line), as does an empty one. A log whose last byte is no line feed (a writer
// killed in the middle of its line) first gets CR LF, so the new line is never glued
// to the torn one. Whatever goes into the file goes in one write; when it fails, the
// bytes it left are cut off again. Costs the same whatever the log's size.
// Fails with the errno value (ENOENT: the folder is missing; EINVAL: not a regular
// file; ELOOP: a link) and a reason that names the file.
FileSystem::TFileResult AppendLine(const QString& fileName, const QByteArray& line, const QByteArray& head = {});

}  // namespace LogFile
