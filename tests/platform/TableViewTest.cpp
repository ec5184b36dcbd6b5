/*
 * Drives a TableView through a Rows object that serves as both its data source and its delegate,
 * inside a 480 by 320 window with the table 280 points high at y 40. The fixture loads three
 * sections: two rows, none, and six rows. Tests check header and row geometry, that cells exist
 * only for visible rows and are reused after scrolling, single selection by tap, buttons inside
 * cells, and multi-selection in edit mode, while TestDriver supplies the taps, presses and drags.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "platform/Button.h"
#include "platform/Label.h"
#include "platform/TableView.h"
#include "platform/TestDriver.h"
#include "platform/Window.h"

using namespace platform;

namespace {

// Sections of named rows, like a gallery: section titles and row texts.
struct Rows : TableViewDataSource, TableViewDelegate {
  // Each pair is a section title and its row texts; selected and deselected log the delegate's
  // calls in order.
  std::vector<std::pair<std::string, std::vector<std::string>>> data;
  std::vector<IndexPath> selected, deselected;
  // Counts cells built fresh, so a test can tell reuse from creation.
  int made = 0;
  // Returned for every row; MultiSelect lets edit mode toggle rows, and Delete is set to show edit
  // mode selecting nothing.
  TableViewCellEditingStyle style = TableViewCellEditingStyle::MultiSelect;
  int numberOfSectionsInTableView(TableView*) override { return static_cast<int>(data.size()); }
  int numberOfRowsInSection(TableView*, int s) override { return static_cast<int>(data[static_cast<size_t>(s)].second.size()); }
  std::string titleForHeaderInSection(TableView*, int s) override { return data[static_cast<size_t>(s)].first; }
  std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView* tv, IndexPath ip) override {
    auto cell = tv->dequeueReusableCellWithIdentifier("Cell-fileList");
    // Only when no reusable cell is queued is one made; the text is then set on both paths because
    // a reused cell still shows its previous row.
    if (!cell) {
      cell = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "Cell-fileList");
      ++made;
    }
    cell->textLabel()->setText(data[static_cast<size_t>(ip.section)].second[static_cast<size_t>(ip.row)]);
    return cell;
  }
  double heightForRowAtIndexPath(TableView*, IndexPath) override { return 60; }
  void didSelectRowAtIndexPath(TableView*, IndexPath ip) override { selected.push_back(ip); }
  void didDeselectRowAtIndexPath(TableView*, IndexPath ip) override { deselected.push_back(ip); }
  TableViewCellEditingStyle editingStyleForRowAtIndexPath(TableView*, IndexPath) override { return style; }
};

struct TableFixture : ::testing::Test {
  void SetUp() override {
    win = std::make_shared<Window>(Rect{0, 0, 480, 320});
    table = std::make_shared<TableView>(Rect{0, 40, 480, 280});
    rows.data = {{"20240101", {"a", "b"}}, {"20240102", {}}, {"Download", {"c", "d", "e", "f", "g", "h"}}};
    // The table keeps raw pointers to rows, a member of the same fixture, so rows lives as long as
    // the table it serves.
    table->setDataSource(&rows);
    table->setTableDelegate(&rows);
    win->addSubview(table);
    table->reloadData();
  }
  // Centre of a row in window points.
  Point rowPoint(IndexPath ip) {
    // The row rect is in the table's own coordinates; converting its centre to window points gives
    // TestDriver a spot that lands on that row.
    Rect r = table->rectForRowAtIndexPath(ip);
    return table->convertPointToWindow({r.x + r.width / 2, r.y + r.height / 2});
  }
  std::shared_ptr<Window> win;
  std::shared_ptr<TableView> table;
  Rows rows;
};

}  // namespace

TEST_F(TableFixture, SectionsRowsHeadersAndOnlyVisibleCells) {
  EXPECT_EQ(table->numberOfSections(), 3);
  EXPECT_EQ(table->numberOfRowsInSection(1), 0);
  // A section index past the end gives 0 rows rather than failing.
  EXPECT_EQ(table->numberOfRowsInSection(9), 0);
  // Headers of 22 points for titled sections, rows of 60.
  EXPECT_EQ(table->rectForRowAtIndexPath({0, 1}), (Rect{0, 82, 480, 60}));
  // Section 2's header starts at 22 + 120 (section 0) + 22 (empty section 1's header) = 164; row
  // {0, 1} starts at 22 + 60 = 82.
  EXPECT_EQ(table->rectForHeaderInSection(2), (Rect{0, 164, 480, 22}));
  // 22 + 120 + 22 + 22 + 360 = 546 points of content.
  EXPECT_EQ(table->contentSize().height, 22 + 120 + 22 + 22 + 360);
  ASSERT_NE(table->headerLabelForSection(1), nullptr);  // an empty section keeps its title
  EXPECT_NE(table->headerLabelForSection(1)->text().find("20240102"), std::string::npos);
  // 280 points of table: rows whose rect meets 0..280.
  EXPECT_NE(table->cellForRowAtIndexPath({2, 1}), nullptr);
  // Section 2's rows start at 164 + 22 = 186, so row 1 spans 246 to 306 and meets the 280-point
  // view, while row 3 starts at 366 and has no cell.
  EXPECT_EQ(table->cellForRowAtIndexPath({2, 3}), nullptr);
  const int madeBefore = rows.made;
  // The maximum offset is 546 - 280 = 266, showing 266 to 546: row {2, 5} at 486 to 546 is in view
  // and row {0, 0} at 22 to 82 is not.
  table->setContentOffset({0, table->maximumContentOffset().y});
  EXPECT_NE(table->cellForRowAtIndexPath({2, 5}), nullptr);
  EXPECT_EQ(table->cellForRowAtIndexPath({0, 0}), nullptr);
  EXPECT_LE(rows.made, madeBefore + 2);  // scrolled-off cells were reused
  TableViewCell* cell = table->cellForRowAtIndexPath({2, 5});
  EXPECT_EQ(cell->textLabel()->text(), "h");
  EXPECT_EQ(table->indexPathForCell(cell), (IndexPath{2, 5}));
  EXPECT_EQ(table->indexPathForRowContainingView(cell->textLabel()), (IndexPath{2, 5}));
  // A view that lies in no cell yields {-1, -1}.
  EXPECT_EQ(table->indexPathForRowContainingView(table.get()), (IndexPath{-1, -1}));
}

// Outside edit mode a tap on a second row deselects the first, and a button inside a cell takes
// its own touch without selecting the row.
TEST_F(TableFixture, TapSelectsOneRowAndButtonsInCellsFireOnlyThemselves) {
  TestDriver d(win.get());
  d.tapAt(rowPoint({0, 0}));
  d.tapAt(rowPoint({0, 1}));
  EXPECT_EQ(rows.selected, (std::vector<IndexPath>{{0, 0}, {0, 1}}));
  EXPECT_EQ(rows.deselected, (std::vector<IndexPath>{{0, 0}}));
  EXPECT_EQ(table->indexPathsForSelectedRows(), (std::vector<IndexPath>{{0, 1}}));
  EXPECT_TRUE(table->cellForRowAtIndexPath({0, 1})->isSelected());

  TableViewCell* cell = table->cellForRowAtIndexPath({2, 0});
  // Placed at the right end of the 60-point row, in the cell's content view; the action checks
  // that the table can map the button back to its row.
  auto play = std::make_shared<Button>(Rect{400, 3, 40, 38});
  int plays = 0;
  play->addTarget(ControlEventTouchUpInside, [&](Button* b) {
    ++plays;
    EXPECT_EQ(table->indexPathForRowContainingView(b), (IndexPath{2, 0}));
  });
  cell->contentView()->addSubview(play);
  EXPECT_TRUE(d.press(play.get()));
  EXPECT_EQ(plays, 1);
  EXPECT_EQ(rows.selected.size(), 2u);  // the row was not selected by the button

  // With selection off, a tap reaches the delegate with nothing.
  table->setAllowsSelection(false);
  d.tapAt(rowPoint({0, 0}));
  EXPECT_EQ(rows.selected.size(), 2u);
  // A drag scrolls and selects nothing.
  table->setAllowsSelection(true);
  // Dragging finger 1 upward from row {2, 1} to y 60 scrolls the content, so the offset grows and
  // no row is selected.
  d.drag(1, rowPoint({2, 1}), {240, 60});
  EXPECT_GT(table->contentOffset().y, 0);
  EXPECT_EQ(rows.selected.size(), 2u);
}

// Edit mode with MultiSelect rows: each tap toggles one row, entering and leaving clear the
// selection, and reloadData keeps only selections whose rows still exist.
TEST_F(TableFixture, EditModeTogglesSeveralRowsAndClearsOnEntryAndExit) {
  TestDriver d(win.get());
  d.tapAt(rowPoint({0, 0}));
  rows.selected.clear();
  // Entering clears the selection made before and sets every visible cell editing, its content
  // view indented by kEditIndent.
  table->setEditing(true, true);
  EXPECT_TRUE(table->indexPathsForSelectedRows().empty());
  EXPECT_TRUE(table->cellForRowAtIndexPath({0, 0})->isEditing());
  EXPECT_EQ(table->cellForRowAtIndexPath({0, 0})->contentView()->frame().x, TableViewCell::kEditIndent);
  d.tapAt(rowPoint({0, 0}));
  d.tapAt(rowPoint({2, 0}));
  d.tapAt(rowPoint({0, 1}));
  d.tapAt(rowPoint({0, 0}));  // again: deselected
  EXPECT_EQ(rows.selected, (std::vector<IndexPath>{{0, 0}, {2, 0}, {0, 1}}));
  EXPECT_EQ(rows.deselected, (std::vector<IndexPath>{{0, 0}}));
  // Selected paths come back ordered by section then row, not in tap order: {2, 0} was tapped
  // before {0, 1}.
  EXPECT_EQ(table->indexPathsForSelectedRows(), (std::vector<IndexPath>{{0, 1}, {2, 0}}));
  // reloadData keeps the selection of rows that still exist.
  rows.data[2].second.resize(0);
  table->reloadData();
  EXPECT_EQ(table->indexPathsForSelectedRows(), (std::vector<IndexPath>{{0, 1}}));
  EXPECT_TRUE(table->cellForRowAtIndexPath({0, 1})->isSelected());
  table->setEditing(false, true);
  EXPECT_TRUE(table->indexPathsForSelectedRows().empty());
  EXPECT_FALSE(table->cellForRowAtIndexPath({0, 1})->isEditing());
  // Edit mode without circles selects nothing.
  rows.style = TableViewCellEditingStyle::Delete;
  table->setEditing(true);
  d.tapAt(rowPoint({0, 0}));
  EXPECT_TRUE(table->indexPathsForSelectedRows().empty());
}
