/*
 * Lets the Backup and Restore windows put a list group beside an operation page's sheets, and
 * strikes through a journal node whose archive file is missing.
 */
#include "BackupWidgets.h"

#include <QAction>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QTabWidget>
#include <QTreeWidgetItem>
#include <QVBoxLayout>

#include "LightControls.h"

namespace BackupWidgets {

void PutBesideSheets(QWidget* page, QTabWidget* sheets, QWidget* left) {
  // The page's layout must be a vertical box; the sheets are taken out and re-added in a row, at
  // one part list to two parts sheets.
  auto* outer = static_cast<QVBoxLayout*>(page->layout());
  outer->removeWidget(sheets);
  auto* row = new QHBoxLayout;
  row->addWidget(left, 1);
  row->addWidget(sheets, 2);
  outer->addLayout(row);
}

void MarkMissingArchive(QTreeWidgetItem* node, const QString& archive) {
  if (QFileInfo::exists(archive)) return;
  QFont font = node->font(0);
  font.setStrikeOut(true);
  node->setFont(0, font);
}

}  // namespace BackupWidgets
