/*
 * Implements thin wrappers over Qt widgets (label, edit, check box, combo and list boxes) and a
 * table view over a TDataSet. TPlDataSetModel copies every record of an active data set into
 * string rows and moves the data set's cursor to the grid's current row. TPlDBGrid fits its column
 * widths by one of three rules: none, proportional (TPlDBGridProportions with
 * PlResizeColumnsProportional) or one column taking the rest of the width (PlResizeColumnMax). The
 * grid's resizing_ flag keeps its own width changes from being taken as resizes by the user.
 */
#include "LightControls.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QWheelEvent>
#include <cmath>

#include "PellDataSet.h"
#include "PellControlUtils.h"
#include "PellSysUtils.h"

namespace {

// The narrowest width, in pixels, that the resize rules give any column.
constexpr int kMinWidth = 10;

}  // namespace

// --- Simple controls -------------------------------------------------------------

TPlLabel::TPlLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setAutoFillBackground(false);
  // The label paints no background of its own, so its parent shows through.
  setAttribute(Qt::WA_TranslucentBackground);
}

TPlEdit::TPlEdit(QWidget* parent) : QLineEdit(parent) {}

// Signals are blocked only for this assignment, so textChanged is not emitted.
void TPlEdit::SetTextWithoutChange(const QString& text) {
  const QSignalBlocker block(this);
  setText(text);
}

TPlCheckBox::TPlCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {}

void TPlCheckBox::SetCheckedWithoutChange(bool checked) {
  const QSignalBlocker block(this);
  setChecked(checked);
}

// --- Combo box -----------------------------------------------------------------

TPlComboBox::TPlComboBox(QWidget* parent) : QComboBox(parent) {}

void TPlComboBox::AddItemValue(const QString& text, int value) { addItem(text, value); }

// -1 is passed as the default, and GetObjectValueDef takes -1 as missing, so an item whose value
// is -1 also yields def.
int TPlComboBox::GetObjectValue() const { return PellControlUtils::ComboBox_ActualNumber(this, -1); }

int TPlComboBox::GetObjectValueDef(int def) const {
  const int v = GetObjectValue();
  return v == -1 ? def : v;
}

// When no item holds the value, findData gives -1 and the combo shows no selection.
void TPlComboBox::SetObjectValue(int value) { setCurrentIndex(findData(value, PlObjectRole)); }

void TPlComboBox::LoadHistory(const TIniFile& ini, const QString& section) {
  PellControlUtils::ComboBox_LoadHistory(this, ini, section);
}

void TPlComboBox::SaveHistory(TIniFile& ini, const QString& section) const {
  PellControlUtils::ComboBox_SaveHistory(this, ini, section);
}

// --- List boxes ------------------------------------------------------------------

namespace {

// Right button on an item: focus the list and select the item before the normal handling.
bool rightClickSelect(QListWidget* list, QMouseEvent* event) {
  // True only when the right button hits an item, which then becomes current.
  if (event->button() != Qt::RightButton) return false;
  QListWidgetItem* item = list->itemAt(event->position().toPoint());
  if (!item) return false;
  if (!list->hasFocus()) list->setFocus(Qt::MouseFocusReason);
  list->setCurrentItem(item);
  return true;
}

}  // namespace

TPlListBox::TPlListBox(QWidget* parent) : QListWidget(parent) {
  // The custom selection colours start as the palette's own, so SetCustomColors(true) without new
  // colours shows no change.
  SelectedColor = palette().color(QPalette::Highlight);
  SelectedFontColor = palette().color(QPalette::HighlightedText);
}

void TPlListBox::SetCustomColors(bool on) {
  customColors_ = on;
  QPalette p = palette();
  if (on) {
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
      p.setColor(group, QPalette::Highlight, SelectedColor);
      p.setColor(group, QPalette::HighlightedText, SelectedFontColor);
    }
  } else {
    // Off restores a default QPalette, not the palette the list had before.
    p = QPalette();
  }
  setPalette(p);
}

void TPlListBox::mousePressEvent(QMouseEvent* event) {
  // The result is not used here; the normal press handling always follows.
  if (RightClickSelect) rightClickSelect(this, event);
  QListWidget::mousePressEvent(event);
}

TPlCheckListBox::TPlCheckListBox(QWidget* parent) : QListWidget(parent) {}

QListWidgetItem* TPlCheckListBox::AddCheckItem(const QString& text, bool checked) {
  auto* item = new QListWidgetItem(text, this);
  item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
  item->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
  return item;
}

// The texts of the checked items are joined in list order with Delimiter; with none checked the
// result is empty.
QString TPlCheckListBox::GetCheckedText() const {
  QString out;
  for (int i = 0; i < count(); ++i)
    if (item(i)->checkState() == Qt::Checked) out = PellSysUtils::AddString(out, item(i)->text(), Delimiter);
  return out;
}

// Items whose text is among the pieces, ignoring case, are checked and every other item unchecked;
// a piece that matches no item is ignored.
void TPlCheckListBox::SetCheckedText(const QString& text) {
  QStringList pieces;
  PellSysUtils::SplitString(pieces, text, Delimiter);
  for (int i = 0; i < count(); ++i)
    item(i)->setCheckState(pieces.contains(item(i)->text(), Qt::CaseInsensitive) ? Qt::Checked : Qt::Unchecked);
}

void TPlCheckListBox::mousePressEvent(QMouseEvent* event) {
  // Clicked is emitted only after a right click that selected an item, and only after the normal
  // handling.
  const bool selected = RightClickSelect && rightClickSelect(this, event);
  QListWidget::mousePressEvent(event);
  if (selected) Q_EMIT Clicked();
}

// --- Column rule -------------------------------------------------------------------

TPlDBGridProportion* TPlDBGridProportions::Find(const QString& fieldName) {
  // The first match ignoring case wins; nullptr when no field matches.
  for (auto& p : items_)
    if (p.FieldName.compare(fieldName, Qt::CaseInsensitive) == 0) return &p;
  return nullptr;
}

// Every column starts with proportion 0, width 0 and unchanged; SaveProportions then gives the
// real values.
void TPlDBGridProportions::CreateProportions(const QStringList& fieldNames) {
  items_.clear();
  for (const QString& name : fieldNames) items_.push_back(TPlDBGridProportion{name, 0, 0, false});
}

// Example: widths 100 and 300 give proportions 0.25 and 0.75; when all widths are 0, each of the n
// columns gets 1/n. Items beyond the shorter of the two counts are left as they were.
void TPlDBGridProportions::SaveProportions(const QVector<int>& widths) {
  const int n = std::min(Count(), int(widths.size()));
  qint64 total = 0;
  for (int i = 0; i < n; ++i) total += widths[i];
  for (int i = 0; i < n; ++i) {
    items_[size_t(i)].Proportion = total > 0 ? double(widths[i]) / double(total) : 1.0 / n;
    items_[size_t(i)].LastWidth = widths[i];
  }
}

// Marks each column whose width differs from LastWidth, and also every column before the last such
// one. Example: resizing column 2 of four marks columns 0, 1 and 2, so only column 3 is refitted.
void TPlDBGridProportions::FixChangedColumns(const QVector<int>& widths) {
  const int n = std::min(Count(), int(widths.size()));
  int last = -1;
  for (int i = 0; i < n; ++i)
    if (widths[i] != items_[size_t(i)].LastWidth) {
      items_[size_t(i)].Changed = true;
      last = i;
    }
  for (int i = 0; i < last; ++i) items_[size_t(i)].Changed = true;
}

// F sums the widths of the changed (fixed) columns and P those of the others. Example: client 400,
// widths 100 each, column 0 changed to 200: F 200, P 300, deficit 170, so nothing is narrowed; R
// is 200, each unchanged column has proportion 1/3, columns 1 and 2 get 66 and the last gets 68,
// filling 400.
QVector<int> PlResizeColumnsProportional(const QVector<int>& widths, TPlDBGridProportions& proportions,
                                         int clientWidth) {
  QVector<int> w = widths;
  const int n = std::min(int(w.size()), proportions.Count());
  if (n == 0) return w;
  const int W = clientWidth;
  int F = 0, P = 0, unchanged = 0;
  bool anyChanged = false;
  for (int i = 0; i < n; ++i) {
    if (proportions.GetItem(i).Changed) {
      F += w[i];
      anyChanged = true;
    } else {
      P += w[i];
      ++unchanged;
    }
  }
  // When the fixed columns leave less than kMinWidth for each unchanged one, the rightmost changed
  // column is narrowed by the shortfall, but not below kMinWidth.
  const int deficit = W - F - kMinWidth * unchanged;
  if (deficit < 0) {
    for (int i = n - 1; i >= 0; --i) {
      if (!proportions.GetItem(i).Changed) continue;
      const int narrowed = std::max(kMinWidth, w[i] + deficit);
      F -= w[i] - narrowed;
      w[i] = narrowed;
      break;
    }
  }
  const int R = W - F;
  // Proportions of unchanged columns are recomputed from their current widths only when some
  // column changed; otherwise the stored ones are used.
  if (anyChanged) {
    for (int i = 0; i < n; ++i) {
      TPlDBGridProportion& p = proportions.GetItem(i);
      // Columns of zero width (or none left unchanged) share equally rather than divide by 0.
      if (!p.Changed) p.Proportion = P > 0 ? double(w[i]) / double(P) : 1.0 / unchanged;
    }
  }
  int others = 0;
  for (int i = 0; i < n - 1; ++i) {
    const TPlDBGridProportion& p = proportions.GetItem(i);
    // Changed columns keep their width; only unchanged ones are scaled to R, rounded down.
    if (!p.Changed) w[i] = int(std::floor(R * p.Proportion));
    w[i] = std::max(kMinWidth, w[i]);
    others += w[i];
  }
  // The last column is never scaled: it takes what the others leave, so the rounding losses land
  // there.
  w[n - 1] = std::max(kMinWidth, W - others);
  for (int i = 0; i < n; ++i) {
    // All LastWidth values are stored and the marks cleared, so the next FixChangedColumns
    // compares against these widths.
    proportions.GetItem(i).LastWidth = w[i];
    proportions.GetItem(i).Changed = false;
  }
  return w;
}

// Example: widths 50, 80 and 50, column 1 as the max column and client 300 give 50, 200 and 50. An
// index outside the columns leaves the widths as they are.
QVector<int> PlResizeColumnMax(const QVector<int>& widths, int maxColumn, int clientWidth) {
  QVector<int> w = widths;
  if (maxColumn < 0 || maxColumn >= w.size()) return w;
  int others = 0;
  for (int i = 0; i < w.size(); ++i)
    if (i != maxColumn) others += w[i];
  w[maxColumn] = std::max(kMinWidth, clientWidth - others);
  return w;
}

// --- Grid ------------------------------------------------------------------------------

namespace {

// Paints each cell normally, then lets OnDrawCell paint over it with column, row and the cell
// rectangle.
class TPlDBGridDelegate : public QStyledItemDelegate {
 public:
  explicit TPlDBGridDelegate(TPlDBGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyledItemDelegate::paint(painter, option, index);
    if (grid_->OnDrawCell) grid_->OnDrawCell(index.column(), index.row(), painter, option.rect);
  }

 private:
  TPlDBGrid* grid_;
};

}  // namespace

// --- TPlDataSetModel -------------------------------------------------------------

TPlDataSetModel::TPlDataSetModel(QObject* parent) : QAbstractTableModel(parent) {}

void TPlDataSetModel::SetDataSet(TDataSet* dataSet) {
  dataSet_ = dataSet;
  Refresh();
}

void TPlDataSetModel::Refresh() {
  beginResetModel();
  load();
  endResetModel();
}

// A missing or inactive data set gives an empty model. Otherwise every record is read from the
// first and the cursor is put back on the first record, so dataSetRow_ is 0, or -1 with no rows.
// Only numeric field types are right aligned.
void TPlDataSetModel::load() {
  fieldNames_.clear();
  rightAligned_.clear();
  rows_.clear();
  dataSetRow_ = -1;
  if (!dataSet_ || !dataSet_->Active()) return;
  fieldNames_ = dataSet_->FieldNames();
  for (int c = 0; c < dataSet_->FieldCount(); ++c) {
    const int type = dataSet_->Fields(c)->DataType();
    rightAligned_ << (type == ftSmallint || type == ftInteger || type == ftWord || type == ftFloat ||
                      type == ftCurrency || type == ftBCD || type == ftAutoInc || type == ftLargeint);
  }
  for (dataSet_->First(); !dataSet_->Eof(); dataSet_->Next()) {
    QStringList row;
    for (int c = 0; c < dataSet_->FieldCount(); ++c) row << dataSet_->Fields(c)->AsString();
    rows_ << row;
  }
  dataSet_->First();
  dataSetRow_ = rows_.isEmpty() ? -1 : 0;
}

// Neighbouring rows move the cursor by one record; any other row rewinds to First and steps
// forward. A row outside the copied rows returns false and the cursor stays. dataSetRow_ is only
// updated here and in load.
bool TPlDataSetModel::MoveDataSetTo(int row) {
  if (!dataSet_ || !dataSet_->Active() || row < 0 || row >= rows_.size()) return false;
  if (row == dataSetRow_) return true;
  if (row == dataSetRow_ + 1) {
    dataSet_->Next();
  } else if (row == dataSetRow_ - 1) {
    dataSet_->Prior();
  } else {
    dataSet_->First();
    for (int i = 0; i < row && !dataSet_->Eof(); ++i) dataSet_->Next();
  }
  dataSetRow_ = row;
  return true;
}

int TPlDataSetModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }

int TPlDataSetModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(fieldNames_.size());
}

QVariant TPlDataSetModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rows_.size() || index.column() >= fieldNames_.size()) return {};
  // The text comes from the copies made by load, so changes to the data set show only after
  // Refresh.
  if (role == Qt::DisplayRole) return rows_.at(index.row()).value(index.column());
  if (role == Qt::TextAlignmentRole)
    return int((rightAligned_.value(index.column()) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
  return {};
}

QVariant TPlDataSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal && role == Qt::DisplayRole) return fieldNames_.value(section);
  return QAbstractTableModel::headerData(section, orientation, role);
}

// --- TPlDBGrid -------------------------------------------------------------------

TPlDBGrid::TPlDBGrid(QWidget* parent) : QTableView(parent) {
  setItemDelegate(new TPlDBGridDelegate(this));
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  horizontalHeader()->setSectionsMovable(true);
  horizontalHeader()->setSortIndicatorShown(false);
  verticalHeader()->setVisible(false);
  connect(horizontalHeader(), &QHeaderView::sectionResized, this, &TPlDBGrid::columnResized);
  // The first click after a column move is swallowed, so dropping a dragged column does not emit
  // TitleClick.
  connect(horizontalHeader(), &QHeaderView::sectionMoved, this, [this] { columnMoved_ = true; });
  connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int column) {
    if (columnMoved_) {
      columnMoved_ = false;
      return;
    }
    Q_EMIT TitleClick(column);
  });
}

TPlDBGrid::~TPlDBGrid() = default;

// The names come from the model's horizontal header, in model order.
QStringList TPlDBGrid::fieldNames() const {
  QStringList names;
  if (!model()) return names;
  for (int c = 0; c < model()->columnCount(); ++c) names << model()->headerData(c, Qt::Horizontal).toString();
  return names;
}

QVector<int> TPlDBGrid::ColumnWidths() const {
  QVector<int> w;
  const int n = model() ? model()->columnCount() : 0;
  for (int c = 0; c < n; ++c) w << columnWidth(c);
  return w;
}

// resizing_ keeps columnResized from taking these widths as resizes by the user; the old value is
// restored, so nested calls stay guarded.
void TPlDBGrid::SetColumnWidths(const QVector<int>& widths) {
  const bool was = resizing_;
  resizing_ = true;
  for (int c = 0; c < widths.size(); ++c) setColumnWidth(c, widths[c]);
  resizing_ = was;
}

int TPlDBGrid::TotalColumnWidth() const {
  int total = 0;
  for (int w : ColumnWidths()) total += w;
  return total;
}

int TPlDBGrid::ColumnByName(const QString& fieldName) const {
  const QStringList names = fieldNames();
  for (int c = 0; c < names.size(); ++c)
    if (names[c].compare(fieldName, Qt::CaseInsensitive) == 0) return c;
  return -1;
}

// Setting the same type again does nothing. Any switch drops the old proportions, and a switch to
// proportional takes the current widths as the new proportions.
void TPlDBGrid::SetResizeType(TGridResizeType type) {
  if (type == resizeType_) return;
  proportions_.Clear();
  resizeType_ = type;
  if (type == grProportional) {
    proportions_.CreateProportions(fieldNames());
    proportions_.SaveProportions(ColumnWidths());
  }
  ResizeByType();
}

void TPlDBGrid::SetMaxColumn(int column) {
  maxColumn_ = column;
  ResizeByType();
}

void TPlDBGrid::ResizeByType() {
  switch (resizeType_) {
    case grProportional: ResizeColumnsProportional(); break;
    case grMaxColumn: ResizeColumnMax(); break;
    case grNone: break;
  }
}

void TPlDBGrid::ResizeColumnsProportional() {
  // With no proportions, as outside proportional mode, the widths stay as they are.
  if (proportions_.Count() == 0) return;
  const bool was = resizing_;
  resizing_ = true;
  SetColumnWidths(PlResizeColumnsProportional(ColumnWidths(), proportions_, viewport()->width()));
  resizing_ = was;
}

void TPlDBGrid::ResizeColumnMax() { SetColumnWidths(PlResizeColumnMax(ColumnWidths(), maxColumn_, viewport()->width())); }

// A resize by the user marks the changed columns, refits the rest to the viewport and then stores
// the resulting widths as the new proportions.
void TPlDBGrid::columnResized(int, int, int) {
  if (resizing_ || resizeType_ != grProportional) return;
  proportions_.FixChangedColumns(ColumnWidths());
  ResizeColumnsProportional();
  proportions_.SaveProportions(ColumnWidths());
}

QRect TPlDBGrid::GetTitleRect(int column) const {
  const QHeaderView* h = horizontalHeader();
  return QRect(h->sectionViewportPosition(column), 0, h->sectionSize(column), h->height());
}

void TPlDBGrid::PaintSortDirection(int column, bool ascending) {
  horizontalHeader()->setSortIndicatorShown(true);
  horizontalHeader()->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// The refit comes after the view's own handling, so viewport()->width() is already the new width.
void TPlDBGrid::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  if (!resizing_) ResizeByType();
}

void TPlDBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);
  // Keeps the data set's cursor on the record of the grid's current row.
  if (auto* source = qobject_cast<TPlDataSetModel*>(model()); source && current.isValid())
    source->MoveDataSetTo(current.row());
}

void TPlDBGrid::mousePressEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  // MouseColumn is set before the normal handling and is -1 when the press is right of the last
  // column.
  MouseColumn = columnAt(pos.x());
  QTableView::mousePressEvent(event);
  if (OnMouseDown) OnMouseDown(this, event->button(), event->modifiers(), pos);
}

// A backward turn (negative delta) moves the current row one down and a forward turn one up,
// keeping the column. At either end, or without a model, the event is ignored so a parent can take
// it. With no current row, a downward turn selects row 0 and an upward turn is ignored.
void TPlDBGrid::wheelEvent(QWheelEvent* event) {
  const int delta = event->angleDelta().y();
  if (!model() || delta == 0) {
    event->ignore();
    return;
  }
  const int row = currentIndex().isValid() ? currentIndex().row() : -1;
  const int next = delta < 0 ? row + 1 : row - 1;
  if (next < 0 || next >= model()->rowCount()) {
    event->ignore();
    return;
  }
  const int column = currentIndex().isValid() ? currentIndex().column() : 0;
  setCurrentIndex(model()->index(next, column));
  event->accept();
}
