/*
 * Lays out a sectioned list of rows and shows cells only for the rows on screen. reloadData asks
 * the data source and delegate for counts, titles and heights and stores each section's header and
 * row offsets in sections_. layoutVisible then compares those offsets with the scroll position: it
 * recycles cells that left the screen into pool_, keyed by reuse identifier, and fetches cells for
 * rows that came on screen. Header labels are created and removed the same way. Selection lives in
 * selected_ as index paths and is copied onto whichever cells are visible, so it survives
 * scrolling and recycling.
 */
#include "platform/TableView.h"

#include <algorithm>

#include "platform/Label.h"
#include "platform/TapGestureRecognizer.h"

namespace platform {
namespace {
// Sentinel for "no row", returned by every lookup that finds nothing and compared with != by
// callers.
constexpr IndexPath kNone{-1, -1};
}

TableView::TableView(Rect frame) : ScrollView(frame) {
  setBackgroundColor(Color::white());
  setShowsHorizontalScrollIndicator(false);
  // The tap location is matched against the stored row offsets, so a tap on a header or below the
  // last row finds no row and does nothing.
  tap_ = std::make_shared<TapGestureRecognizer>([this](GestureRecognizer& g) {
    const IndexPath ip = indexPathForRowAtPoint(g.locationInView(this));
    if (ip != kNone) userTappedRow(ip);
  });
  tap_->setCancelsTouchesInView(false);
  addGestureRecognizer(tap_);
}

TableView::~TableView() = default;

int TableView::numberOfRowsInSection(int section) const {
  if (section < 0 || section >= numberOfSections()) return 0;
  // Each row has exactly one entry in rowY (and in rowH), so its size is the row count.
  return static_cast<int>(sections_[static_cast<size_t>(section)].rowY.size());
}

bool TableView::validRow(IndexPath ip) const { return ip.row >= 0 && ip.row < numberOfRowsInSection(ip.section); }

// Visible cells are recycled and headers removed before sections_ is cleared, because recycling
// and later layout read the old geometry.
void TableView::reloadData() {
  for (auto& [ip, cell] : visible_) recycle(cell);
  visible_.clear();
  for (auto& [s, label] : headers_) label->removeFromSuperview();
  headers_.clear();
  sections_.clear();
  double y = 0;
  // A missing data source gives zero sections, and a negative count is clamped to zero.
  const int ns = dataSource_ ? std::max(0, dataSource_->numberOfSectionsInTableView(this)) : 0;
  for (int s = 0; s < ns; ++s) {
    Section sec;
    sec.title = dataSource_->titleForHeaderInSection(this, s);
    double hh = delegate_ ? delegate_->heightForHeaderInSection(this, s) : -1;
    // With no delegate height, a section with an empty title takes no space. Example with
    // defaults: section 0 titled "A" with 2 rows gets a header at 0 (22 high) and rows at 22 and
    // 66. Section 1 then starts at 110.
    if (hh < 0) hh = sec.title.empty() ? 0 : headerHeight_;
    sec.headerY = y;
    sec.headerH = hh;
    y += hh;
    const int nr = std::max(0, dataSource_->numberOfRowsInSection(this, s));
    for (int r = 0; r < nr; ++r) {
      double rh = delegate_ ? delegate_->heightForRowAtIndexPath(this, {s, r}) : -1;
      if (rh < 0) rh = rowHeight_;
      sec.rowY.push_back(y);
      sec.rowH.push_back(rh);
      y += rh;
    }
    sections_.push_back(std::move(sec));
  }
  // Drops selected paths that no longer name a row. erase returns the next iterator, so the loop
  // does not skip entries.
  for (auto it = selected_.begin(); it != selected_.end();) it = validRow(*it) ? std::next(it) : selected_.erase(it);
  // Content width follows the frame; content height is the sum of all header and row heights.
  setContentSize({frame().width, y});
  layoutVisible();
  setNeedsDisplay();
}

Rect TableView::rectForRowAtIndexPath(IndexPath ip) const {
  if (!validRow(ip)) return {};
  const Section& s = sections_[static_cast<size_t>(ip.section)];
  return {0, s.rowY[static_cast<size_t>(ip.row)], frame().width, s.rowH[static_cast<size_t>(ip.row)]};
}

Rect TableView::rectForHeaderInSection(int section) const {
  if (section < 0 || section >= numberOfSections()) return {};
  const Section& s = sections_[static_cast<size_t>(section)];
  return {0, s.headerY, frame().width, s.headerH};
}

IndexPath TableView::indexPathForRowAtPoint(Point p) const {
  // A linear scan over every row. Intervals are half-open, so with rows at 22 and 66 (44 high) y =
  // 66 belongs to row 1, not row 0.
  if (p.x < 0 || p.x >= frame().width) return kNone;
  for (int s = 0; s < numberOfSections(); ++s) {
    const Section& sec = sections_[static_cast<size_t>(s)];
    for (size_t r = 0; r < sec.rowY.size(); ++r)
      if (p.y >= sec.rowY[r] && p.y < sec.rowY[r] + sec.rowH[r]) return {s, static_cast<int>(r)};
  }
  return kNone;
}

// Returns the most recently pooled cell for the identifier, or null, in which case the data source
// has to build a new one.
std::shared_ptr<TableViewCell> TableView::dequeueReusableCellWithIdentifier(const std::string& id) {
  auto it = pool_.find(id);
  if (it == pool_.end() || it->second.empty()) return nullptr;
  auto cell = it->second.back();
  it->second.pop_back();
  return cell;
}

void TableView::recycle(const std::shared_ptr<TableViewCell>& cell) {
  cell->removeFromSuperview();
  cell->setSelected(false);
  // Cells with an empty reuse identifier, such as the blank fallback cells below, are dropped
  // rather than pooled. Their selection is reset first so a reused cell never shows a stale
  // highlight.
  if (!cell->reuseIdentifier().empty()) pool_[cell->reuseIdentifier()].push_back(cell);
}

void TableView::layoutVisible() {
  // laying_ stops re-entry while data source calls or subview changes run inside this pass.
  if (laying_ || !dataSource_) return;
  laying_ = true;
  const double top = contentOffset().y, bottom = top + frame().height;
  // Rows that left the screen go back to the pool.
  for (auto it = visible_.begin(); it != visible_.end();) {
    const Rect r = rectForRowAtIndexPath(it->first);
    // A row whose bottom is exactly at the top edge counts as off screen, as does a row that no
    // longer exists after a reload.
    if (!validRow(it->first) || r.maxY() <= top || r.y >= bottom) {
      recycle(it->second);
      it = visible_.erase(it);
    } else {
      ++it;
    }
  }
  for (int s = 0; s < numberOfSections(); ++s) {
    const Section& sec = sections_[static_cast<size_t>(s)];
    // Only headers with a positive height that overlap [top, bottom) get a label.
    const bool headerShown = sec.headerH > 0 && sec.headerY + sec.headerH > top && sec.headerY < bottom;
    auto h = headers_.find(s);
    if (headerShown && h == headers_.end()) {
      auto label = std::make_shared<Label>();
      label->setText("  " + sec.title);
      label->setFont(Font::boldSystemFont(17));
      label->setBackgroundColor({247, 247, 247, 255});
      headers_[s] = label;
      addSubview(label);
      // Looked up again so the frame update below covers the label just created.
      h = headers_.find(s);
    } else if (!headerShown && h != headers_.end()) {
      h->second->removeFromSuperview();
      headers_.erase(h);
      h = headers_.end();
    }
    if (h != headers_.end()) h->second->setFrame(rectForHeaderInSection(s));
    for (size_t r = 0; r < sec.rowY.size(); ++r) {
      // Same visibility test as the recycling loop above, so a row is never both recycled and
      // refetched in one pass.
      if (sec.rowY[r] + sec.rowH[r] <= top || sec.rowY[r] >= bottom) continue;
      const IndexPath ip{s, static_cast<int>(r)};
      if (visible_.count(ip)) continue;
      auto cell = dataSource_->cellForRowAtIndexPath(this, ip);
      // A null cell from the data source becomes a blank cell, which is never pooled because its
      // identifier is empty.
      if (!cell) cell = std::make_shared<TableViewCell>(TableViewCellStyle::Default, "");
      cell->setFrame(rectForRowAtIndexPath(ip));
      // The cell takes the table's edit state, with a circle only when the row is multi-select,
      // and its selection from selected_.
      cell->setEditing(editing_, editing_ && multiSelectFor(ip));
      cell->setSelected(selected_.count(ip) != 0);
      insertSubview(cell, 0);  // under the headers
      visible_[ip] = cell;
    }
  }
  laying_ = false;
}

// Nothing is laid out before the first reloadData. Afterwards cell frames and the content width
// are refreshed to the current frame width, which row rects read on every call.
void TableView::layoutSubviews() {
  if (sections_.empty()) return;
  for (auto& [ip, cell] : visible_) cell->setFrame(rectForRowAtIndexPath(ip));
  setContentSize({frame().width, contentSize().height});
  layoutVisible();
}

TableViewCell* TableView::cellForRowAtIndexPath(IndexPath ip) const {
  auto it = visible_.find(ip);
  return it == visible_.end() ? nullptr : it->second.get();
}

std::vector<TableViewCell*> TableView::visibleCells() const {
  std::vector<TableViewCell*> out;
  for (auto& [ip, cell] : visible_) out.push_back(cell.get());
  return out;
}

// Only visible cells are searched; a cell that is pooled or off screen yields {-1, -1}.
IndexPath TableView::indexPathForCell(const TableViewCell* cell) const {
  for (auto& [ip, c] : visible_)
    if (c.get() == cell) return ip;
  return kNone;
}

// Walks up from v to the nearest enclosing cell. If that cell is not currently visible, the result
// is {-1, -1}.
IndexPath TableView::indexPathForRowContainingView(const View* v) const {
  for (; v; v = v->superview())
    if (auto* cell = dynamic_cast<const TableViewCell*>(v)) return indexPathForCell(cell);
  return kNone;
}

Label* TableView::headerLabelForSection(int section) const {
  auto it = headers_.find(section);
  return it == headers_.end() ? nullptr : it->second.get();
}

// allowsMultipleSelectionDuringEditing overrides the delegate. With neither set, rows are not
// multi-select.
bool TableView::multiSelectFor(IndexPath ip) {
  if (multiEdit_) return true;
  return delegate_ && delegate_->editingStyleForRowAtIndexPath(this, ip) == TableViewCellEditingStyle::MultiSelect;
}

// The animated flag is ignored. Only visible cells are updated here; cells that appear later take
// the new edit state in layoutVisible.
void TableView::setEditing(bool editing, bool) {
  if (editing == editing_) return;
  editing_ = editing;
  selected_.clear();
  for (auto& [ip, cell] : visible_) {
    cell->setSelected(false);
    cell->setEditing(editing_, editing_ && multiSelectFor(ip));
  }
  setNeedsDisplay();
}

void TableView::selectRowAtIndexPath(IndexPath ip, bool) {
  if (!validRow(ip)) return;
  // Outside multi-select editing, selection is single: every earlier row is deselected first.
  if (!(editing_ && multiSelectFor(ip))) {
    for (auto& old : selected_)
      if (auto* c = cellForRowAtIndexPath(old)) c->setSelected(false);
    selected_.clear();
  }
  selected_.insert(ip);
  if (auto* c = cellForRowAtIndexPath(ip)) c->setSelected(true);
}

void TableView::deselectRowAtIndexPath(IndexPath ip, bool) {
  selected_.erase(ip);
  if (auto* c = cellForRowAtIndexPath(ip)) c->setSelected(false);
}

// Returns the smallest path in the set's order, not the most recently selected one.
IndexPath TableView::indexPathForSelectedRow() const { return selected_.empty() ? kNone : *selected_.begin(); }

std::vector<IndexPath> TableView::indexPathsForSelectedRows() const { return {selected_.begin(), selected_.end()}; }

// In edit mode a multi-select row toggles, with one delegate call. Otherwise the row becomes the
// only selection, the delegate hears a deselect for each other previously selected row, and then a
// select.
void TableView::userTappedRow(IndexPath ip) {
  if (!validRow(ip)) return;
  auto self = sharedSelf();  // a delegate may drop the table
  if (editing_) {
    if (!multiSelectFor(ip)) return;  // no selection in edit mode without circles
    if (selected_.count(ip)) {
      deselectRowAtIndexPath(ip);
      if (delegate_) delegate_->didDeselectRowAtIndexPath(this, ip);
    } else {
      selectRowAtIndexPath(ip);
      if (delegate_) delegate_->didSelectRowAtIndexPath(this, ip);
    }
    return;
  }
  if (!allowsSelection_) return;
  // The earlier rows are collected before selectRowAtIndexPath clears selected_, so their deselect
  // calls can follow the change. Tapping the selected row again sends only another select.
  std::vector<IndexPath> previous;
  for (auto& old : selected_)
    if (old != ip) previous.push_back(old);
  selectRowAtIndexPath(ip);
  for (auto& old : previous)
    if (delegate_) delegate_->didDeselectRowAtIndexPath(this, old);
  if (delegate_) delegate_->didSelectRowAtIndexPath(this, ip);
}

}  // namespace platform
