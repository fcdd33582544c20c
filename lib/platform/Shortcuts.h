// Shortcuts to programs, as freedesktop .desktop files.
//
// The Windows programs make shell links on the desktop, in the start menu, the
// start-up folder, quick launch or send-to. Here a shortcut is a desktop entry:
// desktop = the XDG desktop folder (only when it exists), start menu =
// $XDG_DATA_HOME/applications, start-up = $XDG_CONFIG_HOME/autostart, a given
// folder as it is; quick launch and send-to have no counterpart and are reported
// as folders not found. Stateless; any thread.
#pragma once

#include <QString>

namespace PellSysUtils {

enum TShortcutKind { skDesktop = 0, skQuickLaunch = 1, skSendTo = 2, skStartMenu = 3, skFolder = 4, skStartUp = 5 };
// A set of kinds: bit k stands for kind k.
using TShortcutKinds = unsigned;
[[nodiscard]] constexpr TShortcutKinds ShortcutKindSet(TShortcutKind kind) { return 1u << unsigned(kind); }

// The folder a kind saves to; empty when there is none.
[[nodiscard]] QString ShortcutFolder(TShortcutKind kind, const QString& folder);

// Writes one shortcut that starts File with Arguments (a command-line text, split
// the Windows way) in File's folder, named Name without the characters \ / : * ? " < > |
// (File's name when nothing is left). True when it was saved; the caller tells the
// user (ShortcutCreatedText).
[[nodiscard]] bool CreateShortcut(const QString& file, TShortcutKind kind, const QString& arguments, const QString& name,
                    const QString& folder);
// CreateShortcut for every kind in Kinds, in the order 0 to 5; the number saved.
[[nodiscard]] int CreateShortcuts(const QString& file, TShortcutKinds kinds, const QString& arguments, const QString& name,
                    const QString& folder);
// The information shown for each saved shortcut.
inline const QString ShortcutCreatedText = QStringLiteral("Zástupce byl vytvořen.");

// Removes the shortcuts named Name (as CreateShortcut names them) that start
// File, from every folder a kind saves to; the number removed. Entries of the
// same name that start another program stay.
[[nodiscard]] int DeleteShortcuts(const QString& file, const QString& name);

// The Exec value of a desktop entry for a program and its arguments.
[[nodiscard]] QString DesktopExecLine(const QString& program, const QStringList& arguments);

}  // namespace PellSysUtils
