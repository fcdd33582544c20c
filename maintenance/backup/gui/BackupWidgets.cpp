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
  auto* outer = static_cast<QVBoxLayout*>(page->layout());
  outer->removeWidget(sheets);
  auto* row = new QHBoxLayout;
  row->addWidget(left, 1);
  row->addWidget(sheets, 2);
  outer->addLayout(row);
}

TPlCheckListBox* NewTableList(QWidget* parent, QAction*& selectAll, QAction*& unselectAll) {
  auto* list = new TPlCheckListBox(parent);
  list->setObjectName(QStringLiteral("LB_Tables"));
  list->setSortingEnabled(true);
  list->setContextMenuPolicy(Qt::ActionsContextMenu);
  selectAll = new QAction(QStringLiteral("Označit tabulky"), list);
  selectAll->setObjectName(QStringLiteral("AC_SelectAllTables"));
  unselectAll = new QAction(QStringLiteral("Odoznačit tabulky"), list);
  unselectAll->setObjectName(QStringLiteral("AC_UnSelectAllTables"));
  list->addAction(selectAll);
  list->addAction(unselectAll);
  return list;
}

bool CheckAllTables(TPlCheckListBox* list, bool checked) {
  if (!list->isEnabled()) return false;
  const QSignalBlocker quiet(list);
  for (int i = 0; i < list->count(); ++i) list->item(i)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
  return true;
}

void MarkMissingArchive(QTreeWidgetItem* node, const QString& archive) {
  if (QFileInfo::exists(archive)) return;
  QFont font = node->font(0);
  font.setStrikeOut(true);
  node->setFont(0, font);
}

}  // namespace BackupWidgets
