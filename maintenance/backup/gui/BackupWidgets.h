// Pieces the windows of Backup and Restore share: the operation page with a list
// beside its sheets, the table check list with its two pop-up actions, and how a
// journal node shows an archive that is gone. GUI thread only.
#pragma once

#include <QString>

class QAction;
class QTabWidget;
class QTreeWidgetItem;
class QWidget;
class TPlCheckListBox;

namespace BackupWidgets {

// Puts Left (a group with the list) beside Sheets on the operation page Page,
// whose layout holds Sheets alone (as the tool window made it).
void PutBesideSheets(QWidget* page, QTabWidget* sheets, QWidget* left);
// A node of an archive that no longer exists is struck through.
void MarkMissingArchive(QTreeWidgetItem* node, const QString& archive);

}  // namespace BackupWidgets
