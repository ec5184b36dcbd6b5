#pragma once
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/IndexPath.h"
#include "platform/ScrollView.h"
#include "platform/TableViewCell.h"

namespace platform {

class Label;
class TapGestureRecognizer;
class TableView;

// What the row circles of edit mode look like; MultiSelect (delete and insert together) gives
// every row a selection circle and lets taps toggle rows.
enum class TableViewCellEditingStyle { None = 0, Delete = 1, Insert = 2, MultiSelect = 3 };

class TableViewDataSource {
 public:
  virtual ~TableViewDataSource() = default;
  virtual int numberOfSectionsInTableView(TableView*) { return 1; }
  virtual int numberOfRowsInSection(TableView*, int section) = 0;
  virtual std::shared_ptr<TableViewCell> cellForRowAtIndexPath(TableView*, IndexPath ip) = 0;
  // An empty title gives no header (unless the delegate gives it a height).
  virtual std::string titleForHeaderInSection(TableView*, int /*section*/) { return {}; }
};

class TableViewDelegate {
 public:
  virtual ~TableViewDelegate() = default;
  // A negative height means "the table's default".
  virtual double heightForRowAtIndexPath(TableView*, IndexPath) { return -1; }
  virtual double heightForHeaderInSection(TableView*, int) { return -1; }
  virtual void didSelectRowAtIndexPath(TableView*, IndexPath) {}
  virtual void didDeselectRowAtIndexPath(TableView*, IndexPath) {}
  virtual TableViewCellEditingStyle editingStyleForRowAtIndexPath(TableView*, IndexPath) {
    return TableViewCellEditingStyle::Delete;
  }
  virtual bool canMoveRowAtIndexPath(TableView*, IndexPath) { return false; }
};

// A vertical list of rows in sections with optional title headers. Cells come from the data source
// for the rows on screen only; cells that scroll off (or every cell, on reloadData) go to a reuse
// pool that dequeueReusableCellWithIdentifier draws from. A tap selects a row (the previous one is
// deselected); in edit mode rows whose editing style is MultiSelect (or every row, with
// allowsMultipleSelectionDuringEditing) toggle. Entering or leaving edit mode clears the
// selection. Main thread only.
class TableView : public ScrollView {
 public:
  explicit TableView(Rect frame = {});
  ~TableView() override;

  TableViewDataSource* dataSource() const { return dataSource_; }
  void setDataSource(TableViewDataSource* d) { dataSource_ = d; }
  TableViewDelegate* tableDelegate() const { return delegate_; }
  void setTableDelegate(TableViewDelegate* d) { delegate_ = d; }

  double rowHeight() const { return rowHeight_; }
  void setRowHeight(double h) { rowHeight_ = h; }
  double sectionHeaderHeight() const { return headerHeight_; }
  void setSectionHeaderHeight(double h) { headerHeight_ = h; }

  // Asks the data source again for everything; keeps the selection of rows that still exist.
  void reloadData();
  int numberOfSections() const { return static_cast<int>(sections_.size()); }
  int numberOfRowsInSection(int section) const;
  Rect rectForRowAtIndexPath(IndexPath ip) const;
  Rect rectForHeaderInSection(int section) const;
  // The row under a point in the table's content coordinates, or {-1, -1}.
  IndexPath indexPathForRowAtPoint(Point p) const;

  std::shared_ptr<TableViewCell> dequeueReusableCellWithIdentifier(const std::string& id);
  // The cell on screen for a row, or null.
  TableViewCell* cellForRowAtIndexPath(IndexPath ip) const;
  std::vector<TableViewCell*> visibleCells() const;
  // The row of a cell on screen, or of the cell that contains `v`; {-1, -1} when none.
  IndexPath indexPathForCell(const TableViewCell* cell) const;
  IndexPath indexPathForRowContainingView(const View* v) const;
  // The header label of a section on screen, or null.
  Label* headerLabelForSection(int section) const;

  bool allowsSelection() const { return allowsSelection_; }
  void setAllowsSelection(bool on) { allowsSelection_ = on; }
  bool allowsMultipleSelectionDuringEditing() const { return multiEdit_; }
  void setAllowsMultipleSelectionDuringEditing(bool on) { multiEdit_ = on; }
  bool isEditing() const { return editing_; }
  void setEditing(bool editing, bool animated = false);

  // Selection without delegate calls.
  void selectRowAtIndexPath(IndexPath ip, bool animated = false);
  void deselectRowAtIndexPath(IndexPath ip, bool animated = false);
  // The first selected row, or {-1, -1}.
  IndexPath indexPathForSelectedRow() const;
  std::vector<IndexPath> indexPathsForSelectedRows() const;

  // What a tap on the row does (with delegate calls); used by the tap handler and test drivers.
  void userTappedRow(IndexPath ip);

  void layoutSubviews() override;

 protected:
  void contentOffsetDidChange() override { layoutVisible(); }

 private:
  struct Section {
    double headerY = 0;
    double headerH = 0;
    std::string title;
    std::vector<double> rowY;
    std::vector<double> rowH;
  };
  bool validRow(IndexPath ip) const;
  bool multiSelectFor(IndexPath ip);
  void layoutVisible();
  void recycle(const std::shared_ptr<TableViewCell>& cell);

  TableViewDataSource* dataSource_ = nullptr;
  TableViewDelegate* delegate_ = nullptr;
  double rowHeight_ = 44;
  double headerHeight_ = 22;
  std::vector<Section> sections_;
  std::map<IndexPath, std::shared_ptr<TableViewCell>> visible_;
  std::map<int, std::shared_ptr<Label>> headers_;
  std::map<std::string, std::vector<std::shared_ptr<TableViewCell>>> pool_;
  std::set<IndexPath> selected_;
  bool allowsSelection_ = true;
  bool multiEdit_ = false;
  bool editing_ = false;
  bool laying_ = false;
  std::shared_ptr<TapGestureRecognizer> tap_;
};

}  // namespace platform
