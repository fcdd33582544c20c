// Thin descendants of the standard Qt controls used by every window of the system.
//
// Labels, edits and check boxes whose value can be set without firing their change
// signal; combo and list boxes that carry an integer or an object per item and keep
// a history; check lists exchanging their checked items as one delimited text; and
// a grid that keeps its columns filling its width (proportionally, or one column
// taking the rest), shows a sort arrow in a title and moves its current row with
// the mouse wheel. The column rule is plain data and functions
// (TPlDBGridProportions, PlResizeColumnsProportional), so it is tested without a
// window; the grid shows the rows of a data set of the database layer through
// TPlDataSetModel. Controls belong to their Qt parent and live on the GUI thread.
#pragma once

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTableView>
#include <QVector>
#include <functional>
#include <vector>

#include "PellControlUtilsQt.h"

class TDataSet;
class TIniFile;

class TPlLabel : public QLabel {
  Q_OBJECT
 public:
  explicit TPlLabel(const QString& text = QString(), QWidget* parent = nullptr);
};

class TPlEdit : public QLineEdit {
  Q_OBJECT
 public:
  explicit TPlEdit(QWidget* parent = nullptr);
  void SetTextWithoutChange(const QString& text);
};

class TPlCheckBox : public QCheckBox {
  Q_OBJECT
 public:
  explicit TPlCheckBox(const QString& text = QString(), QWidget* parent = nullptr);
  void SetCheckedWithoutChange(bool checked);
};

class TPlComboBox : public QComboBox {
  Q_OBJECT
 public:
  explicit TPlComboBox(QWidget* parent = nullptr);
  void AddItemValue(const QString& text, int value);
  template <class T>
  void AddItemObject(const QString& text, T* object) {
    addItem(text, PlObjectData(object));
  }
  // The selected item's integer; -1 when nothing is selected.
  int GetObjectValue() const;
  // Default when GetObjectValue gives -1 (also for an item that holds -1).
  int GetObjectValueDef(int def) const;
  // Selects the first item holding Value; nothing is selected when none does.
  void SetObjectValue(int value);
  // The selected item's object; null when none or when it holds no T.
  template <class T>
  T* GetActualObject() const {
    return PellControlUtils::ComboBox_ActualObject<T>(this);
  }
  // The first item holding Object; -1 when none.
  template <class T>
  int FindObject(const T* object) const {
    return PellControlUtils::ComboBox_IndexOfObject(this, object);
  }
  // Histories kept in an INI file ("Count", "Value_1" newest first, ...).
  void LoadHistory(const TIniFile& ini, const QString& section);
  void SaveHistory(TIniFile& ini, const QString& section) const;
};

class TPlListBox : public QListWidget {
  Q_OBJECT
 public:
  explicit TPlListBox(QWidget* parent = nullptr);
  template <class T>
  void AddItemObject(const QString& text, T* object) {
    (new QListWidgetItem(text, this))->setData(PlObjectRole, PlObjectData(object));
  }
  // The current item's object; null when none or when it holds no T.
  template <class T>
  T* GetActualObject() const {
    return PellControlUtils::ListBox_ActualObject<T>(this);
  }
  // The first item holding Object; -1 when none.
  template <class T>
  int FindObject(const T* object) const {
    for (int i = 0; i < count(); ++i)
      if (PlObjectOf<T>(item(i)->data(PlObjectRole)) == object) return i;
    return -1;
  }
  // Draws the selected item in SelectedColor / SelectedFontColor.
  void SetCustomColors(bool on);

  bool RightClickSelect = false;
  QColor SelectedColor;
  QColor SelectedFontColor;

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  bool customColors_ = false;
};

class TPlCheckListBox : public QListWidget {
  Q_OBJECT
 public:
  explicit TPlCheckListBox(QWidget* parent = nullptr);
  // The new item (the list may sort it anywhere).
  QListWidgetItem* AddCheckItem(const QString& text, bool checked = false);
  template <class T>
  QListWidgetItem* AddCheckItem(const QString& text, bool checked, T* object) {
    QListWidgetItem* item = AddCheckItem(text, checked);
    item->setData(PlObjectRole, PlObjectData(object));
    return item;
  }
  // The current item's object; null when none or when it holds no T.
  template <class T>
  T* GetActualObject() const {
    return PellControlUtils::ListBox_ActualObject<T>(this);
  }
  // Texts of the checked items in list order, joined by Delimiter.
  QString GetCheckedText() const;
  // Checks exactly the items named in Text (split at Delimiter, compared without case).
  void SetCheckedText(const QString& text);

  QString Delimiter = QStringLiteral(",");
  bool RightClickSelect = false;

 Q_SIGNALS:
  // Emitted after a right click selected an item (the Windows click event).
  void Clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};

// --- Column widths of TPlDBGrid ------------------------------------------------

enum TGridResizeType { grNone = 0, grProportional = 1, grMaxColumn = 2 };

struct TPlDBGridProportion {
  QString FieldName;
  double Proportion = 0;
  int LastWidth = 0;
  bool Changed = false;
};

// One entry per column, in column order.
class TPlDBGridProportions {
 public:
  int Count() const { return int(items_.size()); }
  TPlDBGridProportion& GetItem(int index) { return items_.at(size_t(index)); }
  const TPlDBGridProportion& GetItem(int index) const { return items_.at(size_t(index)); }
  TPlDBGridProportion* Find(const QString& fieldName);  // without case; null when none
  void Clear() { items_.clear(); }
  void CreateProportions(const QStringList& fieldNames);
  // Proportion = width / total width (equal shares when the total is 0); LastWidth = width.
  void SaveProportions(const QVector<int>& widths);
  // Marks the entries whose width differs from LastWidth, and every entry left of
  // the last such one (those columns keep their widths).
  void FixChangedColumns(const QVector<int>& widths);

 private:
  std::vector<TPlDBGridProportion> items_;
};

// The proportional rule: the new widths for a client width. Changed columns keep
// their widths (the rightmost one gives way when they leave less than 10 pixels to
// each other column); the others share the rest by their proportions, the last
// column absorbs rounding, no column is narrower than 10. Updates the entries
// (proportions of unchanged columns when any changed, LastWidth, Changed cleared).
QVector<int> PlResizeColumnsProportional(const QVector<int>& widths, TPlDBGridProportions& proportions,
                                         int clientWidth);
// Type 2: column MaxColumn takes the client width minus the other columns, at least 10.
QVector<int> PlResizeColumnMax(const QVector<int>& widths, int maxColumn, int clientWidth);

// The rows of a data set of the database layer as a table model: the data
// source of a TPlDBGrid. Columns are the data set's fields (the header is the
// field name, by which the grid knows its columns); the rows are read when the
// model is given its data set and on Refresh, by one walk from First to Eof,
// with each value in the text of its field type (numbers aligned right). The
// model keeps the data set's current record on the grid's current row
// (MoveDataSetTo). It does not own the data set, which must outlive it or be
// taken away first (SetDataSet(nullptr)).
class TPlDataSetModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit TPlDataSetModel(QObject* parent = nullptr);
  // Only tests call it: binds the model to a table; the grids of the windows fill their rows
  // themselves.
  void SetDataSet(TDataSet* dataSet);
  TDataSet* DataSet() const { return dataSet_; }
  // Reads the rows again (after the data set changed); the data set is left on its first record.
  void Refresh();
  // Moves the data set's current record to Row: one step to a neighbour, else
  // from the first record. False (nothing moved) for a row that is not there.
  bool MoveDataSetTo(int row);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  void load();

  TDataSet* dataSet_ = nullptr;
  QStringList fieldNames_;
  QVector<bool> rightAligned_;
  QVector<QStringList> rows_;
  int dataSetRow_ = -1;
};

// A grid over a table model (the data set of a Windows data grid). Columns are
// identified by their field name: the model's horizontal header text. Over a
// TPlDataSetModel, the data set's current record follows the grid's current row,
// so the mouse wheel moves the data set to the next or previous row.
class TPlDBGrid : public QTableView {
  Q_OBJECT
 public:
  using TGridMouseDownEvent = std::function<void(TPlDBGrid*, Qt::MouseButton, Qt::KeyboardModifiers, QPoint)>;
  using TGridDrawCellEvent = std::function<void(int column, int row, QPainter*, const QRect&)>;

  explicit TPlDBGrid(QWidget* parent = nullptr);
  ~TPlDBGrid() override;

  void SetResizeType(TGridResizeType type);
  void SetMaxColumn(int column);
  int MaxColumn() const { return maxColumn_; }
  void ResizeByType();
  void ResizeColumnsProportional();
  void ResizeColumnMax();
  int TotalColumnWidth() const;
  // Only tests call it: with TotalColumnWidth and SetResizeType, the column sizing no window of the
  // system uses.
  int ColumnByName(const QString& fieldName) const;  // -1 when none
  QRect GetTitleRect(int column) const;
  // Shows the sort arrow of Column (up for Ascending).
  void PaintSortDirection(int column, bool ascending);
  QVector<int> ColumnWidths() const;
  void SetColumnWidths(const QVector<int>& widths);

  int MouseColumn = -1;
  TGridMouseDownEvent OnMouseDown;
  // Runs after a cell was drawn the standard way.
  TGridDrawCellEvent OnDrawCell;

 Q_SIGNALS:
  // A title click to sort by; not emitted for the click that ends a column drag.
  void TitleClick(int column);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void mousePressEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  QStringList fieldNames() const;
  void columnResized(int column, int oldWidth, int newWidth);

  TGridResizeType resizeType_ = grNone;
  int maxColumn_ = -1;
  TPlDBGridProportions proportions_;
  bool columnMoved_ = false;
  bool resizing_ = false;
};
