/*
 * Tests the grid's column-sizing rules, the grid widget over a plain model and over a table model,
 * and the combo, check list, list, edit and check box controls. Each sizing case runs in a fixed
 * order: proportionsOf records the saved widths, FixChangedColumns compares the current widths
 * with the recorded ones, and PlResizeColumnsProportional returns the new widths and updates the
 * proportions it was given. The widget tests show the grid and feed it real mouse and wheel
 * events, then check the header spy, the current index and the table's current record.
 */
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTest>

#include <QDir>

#include "IniFile.h"
#include "PellDBClasses.h"
#include "PellDBTables.h"
#include "LightControls.h"
#include "PellControlUtilsQt.h"
#include "VisualTestApp.h"

namespace {

// Entries as SetResizeType(proportional) leaves them for the given widths.
TPlDBGridProportions proportionsOf(const QVector<int>& widths) {
  TPlDBGridProportions p;
  QStringList names;
  // The F-names only give CreateProportions one entry per width; nothing looks them up.
  for (int i = 0; i < widths.size(); ++i) names << QStringLiteral("F%1").arg(i);
  p.CreateProportions(names);
  p.SaveProportions(widths);
  return p;
}

}  // namespace

// Worked case: saved 100:200:100 gives 0.25, 0.5 and 0.25 of 801, so 200 and 400, and the last
// column takes the remaining 801-600=201. In the drag case, the first column stays 100 and the
// dragged column is 200, so the other two share 400-300=100 in their saved ratio 50:150, giving 25
// and 75.
TEST(PlDBGridRule, ProportionalWidths) {
  struct Case {
    const char* what;
    QVector<int> saved;   // widths when the proportions were saved
    QVector<int> now;     // widths before the resize (a drag changes one)
    int client;
    QVector<int> expected;
  } cases[] = {
      {"wider grid keeps the ratios, last column absorbs rounding", {100, 200, 100}, {100, 200, 100}, 801, {200, 400, 201}},
      {"narrower grid", {100, 200, 100}, {100, 200, 100}, 200, {50, 100, 50}},
      {"second of four dragged wider: first kept, third and fourth shrink 1:3",
       {100, 100, 50, 150}, {100, 200, 50, 150}, 400, {100, 200, 25, 75}},
      {"no column below 10", {100, 100, 100}, {100, 100, 100}, 15, {10, 10, 10}},
      {"dragged column gives way so others keep 10 each", {50, 50, 50}, {300, 50, 50}, 200, {180, 10, 10}},
      {"all zero widths share equally (no division by zero)", {0, 0}, {0, 0}, 100, {50, 50}},
  };
  for (const Case& c : cases) {
    TPlDBGridProportions p = proportionsOf(c.saved);
    // The drag has to be marked before the resize, or the dragged column would be scaled like the
    // others.
    p.FixChangedColumns(c.now);
    EXPECT_EQ(PlResizeColumnsProportional(c.now, p, c.client), c.expected) << c.what;
    // After a resize, every entry is unmarked and holds the width it was given, so the next
    // FixChangedColumns compares against these widths.
    for (int i = 0; i < p.Count(); ++i) {
      EXPECT_FALSE(p.GetItem(i).Changed) << c.what;
      EXPECT_EQ(p.GetItem(i).LastWidth, c.expected[i]) << c.what;
    }
  }
}

// The unchanged columns' saved widths sum to zero, so their shares fall back to equal halves: the
// remaining 100-60=40 becomes 20 and 20.
TEST(PlDBGridRule, ZeroUnchangedWidthsAfterDragDoNotDivideByZero) {
  TPlDBGridProportions p = proportionsOf({50, 0, 0});
  p.FixChangedColumns({60, 0, 0});
  const QVector<int> w = PlResizeColumnsProportional({60, 0, 0}, p, 100);
  EXPECT_EQ(w, (QVector<int>{60, 20, 20}));
  EXPECT_DOUBLE_EQ(p.GetItem(1).Proportion, 0.5);
}

// The chosen column gets the client width minus the others: 300-50-70=180. With 100, that would be
// negative, so it is held at 10. Index -1 returns the widths unchanged.
TEST(PlDBGridRule, MaxColumnTakesTheRest) {
  EXPECT_EQ(PlResizeColumnMax({50, 60, 70}, 1, 300), (QVector<int>{50, 180, 70}));
  EXPECT_EQ(PlResizeColumnMax({50, 60, 70}, 1, 100), (QVector<int>{50, 10, 70}));
  EXPECT_EQ(PlResizeColumnMax({50, 60}, -1, 300), (QVector<int>{50, 60}));
}

// Widths 100:50:50 give column 0 half the viewport once proportional mode fills the width.
TEST(PlDBGrid, GridFillsItsWidthAndIgnoresTheTitleClickAfterAMove) {
  visualApp();
  QStandardItemModel model(3, 3);
  model.setHorizontalHeaderLabels({"NAME", "CITY", "NOTE"});
  TPlDBGrid grid;
  grid.setModel(&model);
  grid.resize(400, 200);
  grid.SetColumnWidths({100, 50, 50});
  grid.SetResizeType(grProportional);
  grid.show();
  QCoreApplication::processEvents();
  const int client = grid.viewport()->width();
  EXPECT_EQ(grid.TotalColumnWidth(), client);
  EXPECT_NEAR(grid.columnWidth(0), client / 2, 1);
  // Title lookup ignores case: "city" finds "CITY".
  EXPECT_EQ(grid.ColumnByName("city"), 1);
  EXPECT_EQ(grid.ColumnByName("nothing"), -1);

  QSignalSpy clicks(&grid, &TPlDBGrid::TitleClick);
  QHeaderView* header = grid.horizontalHeader();
  // After a section move, the next title click is swallowed and emits nothing. The second click
  // reports the logical index of the clicked section.
  header->moveSection(0, 2);
  const QPoint title(header->sectionViewportPosition(1) + 5, header->height() / 2);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, title);
  EXPECT_EQ(clicks.count(), 0);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, title);
  ASSERT_EQ(clicks.count(), 1);
  EXPECT_EQ(clicks.at(0).at(0).toInt(), 1);

  grid.setCurrentIndex(model.index(0, 0));
  // A negative vertical delta is the wheel turned down; it moves the current row by one.
  QWheelEvent down(QPointF(10, 40), grid.mapToGlobal(QPointF(10, 40)), {}, QPoint(0, -120), Qt::NoButton, {},
                   Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(grid.viewport(), &down);
  EXPECT_EQ(grid.currentIndex().row(), 1);
}

// A table of an embedded profile through the grid's model: the field names as
// titles, the values as their type's text (numbers right), and the table's
// current record on the grid's current row, moved by the wheel and by a click.
TEST(PlDBGrid, ShowsTheRowsOfATableAndMovesItsRecordWithTheGrid) {
  visualApp();
  // Builds a three-field table with an integer primary key in a fresh profile folder, then appends
  // three records through the table's own append and post calls.
  TestEnv env;
  QDir().mkpath(env.path("data/FIRMA"));
  TDBEngine engine;
  engine.SetProfilPath(QStringLiteral("DIRECT://") + env.path("data/FIRMA"));
  ASSERT_TRUE(engine.Open());
  TPellTable* t = engine.AddTable(QString(), QStringLiteral("FIRM"));
  t->FieldDefs.Add(QStringLiteral("CF"), ftInteger, 0, true);
  t->FieldDefs.Add(QStringLiteral("NAME"), ftString, 40);
  t->FieldDefs.Add(QStringLiteral("CREATED"), ftDate);
  t->IndexDefs.Add(QString(), QStringLiteral("CF"), ixPrimary);
  ASSERT_TRUE(engine.CreateTable(t));
  ASSERT_TRUE(t->OpenTable());
  const QStringList names{QStringLiteral("Alfa"), QStringLiteral("Běta"), QStringLiteral("Gama")};
  for (int i = 0; i < names.size(); ++i) {
    ASSERT_TRUE(t->Append());
    t->FieldByName("CF")->SetAsInteger(i + 1);
    t->FieldByName("NAME")->SetAsString(names[i]);
    // Row 1 gets no date, so that field stays NULL and its cell shows empty text.
    if (i != 1) t->FieldByName("CREATED")->SetAsDateTime(PellDateTime::fromQDateTime(QDateTime(QDate(2026, 3, 10 + i), QTime())));
    ASSERT_TRUE(t->PostTable());
  }

  TPlDataSetModel model;
  model.SetDataSet(t);
  ASSERT_EQ(model.rowCount(), 3);
  ASSERT_EQ(model.columnCount(), 3);
  EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("NAME"));
  EXPECT_EQ(model.index(1, 1).data().toString(), QStringLiteral("Běta"));
  EXPECT_EQ(model.index(0, 2).data().toString(), QStringLiteral("10.3.2026"));
  EXPECT_EQ(model.index(1, 2).data().toString(), QString());  // NULL shows nothing
  // The integer column is right-aligned and the string column left-aligned.
  EXPECT_TRUE(model.index(0, 0).data(Qt::TextAlignmentRole).toInt() & Qt::AlignRight);
  EXPECT_TRUE(model.index(0, 1).data(Qt::TextAlignmentRole).toInt() & Qt::AlignLeft);

  TPlDBGrid grid;
  grid.setModel(&model);
  grid.resize(400, 200);
  grid.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(grid.ColumnByName("created"), 2);
  grid.setCurrentIndex(model.index(0, 1));
  // Returns whether the grid accepted the event; an unaccepted wheel event left the record where
  // it was.
  const auto wheel = [&](int delta) {
    QWheelEvent e(QPointF(10, 40), grid.mapToGlobal(QPointF(10, 40)), {}, QPoint(0, delta), Qt::NoButton, {},
                  Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(grid.viewport(), &e);
    return e.isAccepted();
  };
  EXPECT_TRUE(wheel(-120));
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), QStringLiteral("Běta"));
  EXPECT_TRUE(wheel(-120));
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), QStringLiteral("Gama"));
  EXPECT_FALSE(wheel(-120));  // past the last row: not handled, the record stays
  EXPECT_EQ(t->FieldByName("NAME")->AsString(), QStringLiteral("Gama"));
  // Wheel up from the last row goes back one, to CF 2.
  EXPECT_TRUE(wheel(120));
  EXPECT_EQ(t->FieldByName("CF")->AsInteger(), 2);
  const QRect first = grid.visualRect(model.index(0, 0));
  // A click on row 0 also moves the table's current record, not only the grid's index.
  QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, first.center());
  EXPECT_EQ(t->FieldByName("CF")->AsInteger(), 1);

  // A row added to the table shows after Refresh; taking the data set away empties the grid.
  ASSERT_TRUE(t->Append());
  t->FieldByName("CF")->SetAsInteger(4);
  t->FieldByName("NAME")->SetAsString(QStringLiteral("Delta"));
  ASSERT_TRUE(t->PostTable());
  // The model does not see the appended row until Refresh; rowCount stays 3 before it.
  model.Refresh();
  EXPECT_EQ(model.rowCount(), 4);
  EXPECT_EQ(model.index(3, 1).data().toString(), QStringLiteral("Delta"));
  // With no data set, the model has no rows and no columns, so no title can be found.
  model.SetDataSet(nullptr);
  EXPECT_EQ(model.rowCount(), 0);
  EXPECT_EQ(grid.ColumnByName("NAME"), -1);
}

TEST(PlComboBox, ObjectValuesAndHistory) {
  visualApp();
  TestEnv env;
  TPlComboBox combo;
  // With no current item, the value is -1 and the Def form returns its default.
  EXPECT_EQ(combo.GetObjectValue(), -1);
  EXPECT_EQ(combo.GetObjectValueDef(7), 7);
  combo.AddItemValue("a", 5);
  combo.AddItemValue("b", -1);
  combo.SetObjectValue(-1);
  EXPECT_EQ(combo.currentIndex(), 1);
  // An item holding -1 is treated as no value, although it is selected.
  EXPECT_EQ(combo.GetObjectValueDef(7), 7);  // an item holding -1 counts as none
  combo.SetObjectValue(5);
  EXPECT_EQ(combo.GetObjectValue(), 5);
  // A value held by no item clears the selection, so ComboBox_ActualNumber falls back to its
  // default 3.
  combo.SetObjectValue(99);
  EXPECT_EQ(combo.currentIndex(), -1);
  EXPECT_EQ(PellControlUtils::ComboBox_ActualNumber(&combo, 3), 3);
  int target = 0;
  combo.AddItemObject("c", &target);
  EXPECT_EQ(combo.FindObject(&target), 2);
  combo.setCurrentIndex(2);
  EXPECT_EQ(combo.GetActualObject<int>(), &target);
  EXPECT_EQ(combo.GetActualObject<double>(), nullptr);  // read as another type: none
  combo.setCurrentIndex(0);
  EXPECT_EQ(combo.GetActualObject<int>(), nullptr);  // an item holding an integer: none

  TIniFile ini(env.path("ServHistory.ini"));
  TPlComboBox history;
  history.setEditable(true);
  // Saving x, y and x again leaves two entries with x first: a repeated value is moved to the top
  // rather than added twice.
  for (const char* v : {"x@a.cz", "y@a.cz", "x@a.cz"}) {
    history.setEditText(v);
    history.SaveHistory(ini, "Email");
  }
  history.setEditText("typed");
  history.LoadHistory(TIniFile(env.path("ServHistory.ini")), "Email");
  EXPECT_EQ(history.count(), 2);
  EXPECT_EQ(history.itemText(0), "x@a.cz");
  EXPECT_EQ(history.currentText(), "typed");  // loading keeps what the field shows
  // Saving also writes the history limit, 20, under MAIN.
  EXPECT_EQ(ini.ReadInteger("MAIN", "MaxCount", 0), 20);
}

TEST(PlCheckListBox, CheckedTextRoundTrip) {
  visualApp();
  TPlCheckListBox list;
  for (const char* t : {"FIRM", "PERSON", "NOTE", "EMAIL"}) list.AddCheckItem(t, true);
  // Matching ignores case and skips empty entries. Items not listed are unchecked, and the result
  // uses the items' own texts joined by the delimiter.
  list.SetCheckedText("person,,email");
  EXPECT_EQ(list.GetCheckedText(), "PERSON,EMAIL");
  list.Delimiter = ";";
  list.SetCheckedText("FIRM;NOTE");
  EXPECT_EQ(list.GetCheckedText(), "FIRM;NOTE");
  list.SetCheckedText("");
  EXPECT_EQ(list.GetCheckedText(), "");
}

TEST(PlListBox, RightClickSelectsTheItem) {
  visualApp();
  TPlListBox list;
  int a = 0, b = 0;
  list.AddItemObject("a", &a);
  list.AddItemObject("b", &b);
  list.resize(200, 200);
  list.show();
  const QPoint second = list.visualItemRect(list.item(1)).center();
  // The flag must be set before the click; a right click then makes the item under it current.
  list.RightClickSelect = true;
  QTest::mouseClick(list.viewport(), Qt::RightButton, {}, second);
  EXPECT_EQ(list.GetActualObject<int>(), &b);
  EXPECT_EQ(list.FindObject(&a), 0);
}

TEST(ControlUtils, SettingValuesFiresNoSignals) {
  visualApp();
  TPlEdit edit;
  TPlCheckBox box;
  QSignalSpy edits(&edit, &QLineEdit::textChanged);
  QSignalSpy clicks(&box, &QCheckBox::toggled);
  // Each of these four setters changes the value without emitting the change signal.
  edit.SetTextWithoutChange("x");
  box.SetCheckedWithoutChange(true);
  PellControlUtils::Edit_SetText(&edit, "y");
  PellControlUtils::CheckBox_SetChecked(&box, false);
  EXPECT_EQ(edit.text(), "y");
  EXPECT_FALSE(box.isChecked());
  EXPECT_EQ(edits.count(), 0);
  EXPECT_EQ(clicks.count(), 0);
  edit.setText("z");
  EXPECT_EQ(edits.count(), 1);  // and the signal is connected again afterwards
}
