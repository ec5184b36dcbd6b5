/*
 * Builds the gallery list screen in code, fills a sectioned table from the day folders under one
 * media root, and runs its multiple-selection delete. loadView creates the views and hooks the
 * table and the buttons to this object; viewDidLoad lays them out and sets the root, which scans
 * it into m_vecFolder, the list every table callback reads through fileAt. The first tap on Delete
 * turns on edit mode, and the next one, once rows are picked, asks for confirmation. The alert
 * handler deletes the picked files, rescans, picks again any file still there and names it in an
 * alert. SelectedDic maps each picked row's index path to its file path, so it is cleared or
 * rebuilt whenever the rows may have moved.
 */
#include "app/MediaListVC.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>

#include "app/Settings.h"
#include "camlink/iCamera.h"
#include "platform/Device.h"
#include "platform/ImageFile.h"
#include "platform/ImageNamed.h"
#include "platform/ImageView.h"
#include "platform/Label.h"
#include "platform/LocalizedString.h"
#include "platform/Log.h"
#include "platform/NavigationController.h"
#include "platform/ShownText.h"

namespace skyhop {

namespace {

using platform::LayoutClass;
using platform::Rect;

// The frames of the screen, the bar, the return, cancel and delete buttons and the table for one
// layout class.
struct ListFrames {
  Rect screen, bar, ret, cancel, del, table;
};

// Any layout class other than Pad or FourInch gets the 480-wide set. The delete button ends at the
// right edge, so its x is the width minus its width (1024-160=864, 568-85=483, 480-85=395). The
// table starts at the bar's bottom on phones (y 40) and 8 below it on Pad (bar height 72, table y
// 80).
ListFrames framesFor(LayoutClass c) {
  switch (c) {
    case LayoutClass::Pad:
      return {{0, 0, 1024, 768}, {0, 0, 1024, 72}, {6, -6, 108, 108},
              {0, 11, 160, 50},  {864, 11, 160, 50}, {0, 80, 1024, 688}};
    case LayoutClass::FourInch:
      return {{0, 0, 568, 320}, {0, 0, 568, 40}, {6, 0, 55, 52}, {0, 4, 85, 30}, {483, 4, 85, 30}, {0, 40, 568, 280}};
    case LayoutClass::ThreeAndHalfInch:
    default:
      return {{0, 0, 480, 320}, {0, 0, 480, 40}, {6, -4, 52, 49}, {0, 4, 85, 30}, {395, 4, 85, 30}, {0, 40, 480, 280}};
  }
}

// The title colour of the delete and cancel buttons.
constexpr platform::Color kTitleBlue = {47, 112, 225, 255};
// Red marks edit mode. TouchUpInsideDelete sets it and TouchUpInsideCancel sets blue again.
constexpr platform::Color kTitleRed = {255, 0, 0, 255};

// The alert names this many of the files not deleted, then counts the others.
constexpr size_t kNamedNotDeleted = 3;

}  // namespace

MediaListVC::MediaListVC(const MediaListKind& kind) : kind_(kind) {}

// The alert and the table were given a raw this, so they are unhooked here and cannot call back
// into an object that is gone.
MediaListVC::~MediaListVC() {
  if (alert_) alert_->setDelegate(nullptr);
  if (table_) {
    table_->setDataSource(nullptr);
    table_->setTableDelegate(nullptr);
  }
  SelectedDic.clear();
}

// The button lambdas also capture a raw this. The frames come from the layout class at this
// moment, and viewDidLoad sets them again.
void MediaListVC::loadView() {
  const ListFrames f = framesFor(platform::Device::layoutClass());
  auto v = std::make_shared<platform::View>(f.screen);
  v->setBackgroundColor(platform::Color::white());
  viewBar = std::make_shared<platform::View>(f.bar);
  viewBar->setBackgroundColor(platform::Color::rgb(240, 240, 240));
  btnReturn = std::make_shared<platform::Button>(f.ret);
  btnCancel = std::make_shared<platform::Button>(f.cancel);
  btnDelete = std::make_shared<platform::Button>(f.del);
  table_ = std::make_shared<platform::TableView>(f.table);
  table_->setDataSource(this);
  table_->setTableDelegate(this);
  btnReturn->addTarget(platform::ControlEventTouchUpInside, [this](platform::Button* b) { TouchUpInsideReturn(b); });
  btnDelete->addTarget(platform::ControlEventTouchUpInside, [this](platform::Button* b) { TouchUpInsideDelete(b); });
  btnCancel->addTarget(platform::ControlEventTouchUpInside, [this](platform::Button* b) { TouchUpInsideCancel(b); });
  viewBar->addSubview(btnCancel);
  viewBar->addSubview(btnDelete);
  viewBar->addSubview(btnReturn);
  v->addSubview(viewBar);
  v->addSubview(table_);
  setView(v);
}

void MediaListVC::viewDidLoad() {
  const LayoutClass lc = platform::Device::layoutClass();
  const ListFrames f = framesFor(lc);
  // Both tests must pass. A Pad layout whose idiom query fails gets the phone row height and the
  // default button font.
  const bool pad = platform::Device::answersIdiomQuery() && lc == LayoutClass::Pad;
  view()->setFrame(f.screen);
  viewBar->setFrame(f.bar);
  btnReturn->setFrame(f.ret);
  btnCancel->setFrame(f.cancel);
  btnDelete->setFrame(f.del);
  table_->setFrame(f.table);
  table_->setRowHeight(pad ? kind_.rowHeightPad : kind_.rowHeightPhone);
  if (pad) {
    btnDelete->setTitleFont(platform::Font::systemFont(30));
    btnCancel->setTitleFont(platform::Font::systemFont(30));
  }
  btnReturn->setImage(platform::imageNamed("return.png"));
  btnDelete->setTitle(platform::LocalizedString("delete_localized"));
  btnCancel->setTitle(platform::LocalizedString("cancel_localized"));
  btnDelete->setTitleColor(kTitleBlue);
  btnCancel->setTitleColor(kTitleBlue);
  // This runs after the common setup, so a subclass can override any frame or title set above.
  layoutExtra();
  // Setting the root scans it and reloads the table at once.
  SetCurFolderPath(camlink::iCamera::documentsPath(kind_.media));
  btnCancel->setHidden(true);
  table_->reloadData();
  // Cleared after the reload, because the rows it pointed at may no longer be the same files.
  SelectedDic.clear();
}

void MediaListVC::viewWillAppear(bool animated) {
  // The folder is scanned again on every appearance, so files added or removed while the screen
  // was away show up.
  CheckAvalibleFolder();
  ViewController::viewWillAppear(animated);
}

void MediaListVC::SetCurFolderPath(const std::string& path) {
  m_strCurFolder = path;
  CheckAvalibleFolder();
}

// Rebuilds m_vecFolder from disk. Each folder under the root becomes one section, whose files
// match kind_.extension, and both folders and files keep the key order of their maps. The reload
// is skipped while no table exists yet.
void MediaListVC::CheckAvalibleFolder() {
  m_vecFolder.clear();
  std::map<std::string, camlink::FilePathInfo> dirs;
  camlink::iCamera::ListDirInPath(m_strCurFolder, dirs);
  for (const auto& [name, dir] : dirs) {
    std::map<std::string, camlink::FilePathInfo> files;
    camlink::iCamera::ListFileInPath(dir.path, files, kind_.extension);
    FolderInfo info{dir.name, dir.path, dir.flag, {}};
    info.files.reserve(files.size());
    for (const auto& [fileName, file] : files) info.files.push_back(file);
    m_vecFolder.push_back(std::move(info));
  }
  if (table_) table_->reloadData();
}

// Returns nullptr for any section or row out of range. The pointer is into m_vecFolder and holds
// only until the next CheckAvalibleFolder.
const camlink::FilePathInfo* MediaListVC::fileAt(platform::IndexPath ip) const {
  if (ip.section < 0 || ip.section >= static_cast<int>(m_vecFolder.size())) return nullptr;
  const auto& files = m_vecFolder[static_cast<size_t>(ip.section)].files;
  if (ip.row < 0 || ip.row >= static_cast<int>(files.size())) return nullptr;
  return &files[static_cast<size_t>(ip.row)];
}

int MediaListVC::numberOfSectionsInTableView(platform::TableView*) { return static_cast<int>(m_vecFolder.size()); }

int MediaListVC::numberOfRowsInSection(platform::TableView*, int section) {
  if (section < 0 || section >= static_cast<int>(m_vecFolder.size())) return 0;
  return static_cast<int>(m_vecFolder[static_cast<size_t>(section)].files.size());
}

// An out-of-range section gets an empty title rather than an error.
std::string MediaListVC::titleForHeaderInSection(platform::TableView*, int section) {
  if (section < 0 || section >= static_cast<int>(m_vecFolder.size())) return {};
  return m_vecFolder[static_cast<size_t>(section)].name;
}

// The same pad test as viewDidLoad, evaluated again on each call.
double MediaListVC::heightForRowAtIndexPath(platform::TableView*, platform::IndexPath) {
  const bool pad = platform::Device::answersIdiomQuery() && platform::Device::layoutClass() == LayoutClass::Pad;
  return pad ? kind_.rowHeightPad : kind_.rowHeightPhone;
}

// For example, "IMG_01.jpg" gives "IMG_01" and "a.b.c" gives "a", while ".hidden" and "noext" come
// back whole.
std::string MediaListVC::rowTitle(const std::string& name, bool wholeName) {
  if (wholeName) return name;
  const size_t dot = name.find('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// A reused cell carries the previous row's state. Accessory, tag, text and image are therefore set
// on every call, and the image is set even when it is null, as for a video.
std::shared_ptr<platform::TableViewCell> MediaListVC::cellForRowAtIndexPath(platform::TableView* tv,
                                                                           platform::IndexPath ip) {
  static const std::string kId = "Cell-fileList";
  auto cell = tv->dequeueReusableCellWithIdentifier(kId);
  if (!cell) cell = std::make_shared<platform::TableViewCell>(platform::TableViewCellStyle::Default, kId);
  cell->setAccessoryType(platform::TableViewCellAccessoryType::None);
  cell->setTag(1);
  const camlink::FilePathInfo* f = fileAt(ip);
  if (!f) return cell;
  cell->textLabel()->setText(rowTitle(f->name, kind_.wholeName));
  // A video gives no image; a photo that cannot be shown, a picture that says so.
  platform::ImagePtr image;
  if (kind_.cellImage) {
    image = platform::imageWithContentsOfFile(f->path);
    if (!image) image = platform::imageNamed(kUnreadablePhoto);
  }
  cell->imageView()->setImage(image);
  if (platform::Device::layoutClass() == LayoutClass::Pad) cell->textLabel()->setFont(platform::Font::systemFont(30));
  return cell;
}

// With 3 rows picked, the title reads as the localized delete word followed by "(3)". Anything
// beyond 255 characters is cut off by snprintf.
void MediaListVC::updateDeleteTitle() {
  char buf[256];
  std::snprintf(buf, sizeof buf, "%s(%d)", platform::LocalizedString("delete_localized").c_str(),
                static_cast<int>(SelectedDic.size()));
  btnDelete->setTitle(buf);
}

// In edit mode a tap records the row's path under its index path, and tapping the same row again
// overwrites the entry. Outside edit mode the tap goes to the subclass's openFile.
void MediaListVC::didSelectRowAtIndexPath(platform::TableView* tv, platform::IndexPath ip) {
  const camlink::FilePathInfo* f = fileAt(ip);
  if (!f) return;
  if (tv->isEditing()) {
    SelectedDic[ip] = f->path;
    updateDeleteTitle();
    if (kind_.logSelect) std::printf("[SeledDic count]=%d\n", static_cast<int>(SelectedDic.size()));
    return;
  }
  openFile(*f);
}

void MediaListVC::didDeselectRowAtIndexPath(platform::TableView* tv, platform::IndexPath ip) {
  if (!tv->isEditing()) return;
  SelectedDic.erase(ip);
  updateDeleteTitle();
  std::printf("[SeledDic count]=%d\n", static_cast<int>(SelectedDic.size()));
}

// MultiSelect turns edit mode into picking rows rather than deleting one row at a time.
platform::TableViewCellEditingStyle MediaListVC::editingStyleForRowAtIndexPath(platform::TableView*,
                                                                               platform::IndexPath) {
  return platform::TableViewCellEditingStyle::MultiSelect;
}

// Does nothing when the screen is not inside a navigation controller.
void MediaListVC::TouchUpInsideReturn(platform::Button*) {
  if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
}

// The first tap only enters edit mode with an empty selection. A later tap with nothing picked
// does nothing; with rows picked it asks for confirmation. alert_ keeps the alert alive until its
// handler runs and lets the destructor unhook it.
void MediaListVC::TouchUpInsideDelete(platform::Button*) {
  if (!table_->isEditing()) {
    table_->setEditing(true, true);
    btnCancel->setHidden(false);
    btnReturn->setHidden(true);
    btnDelete->setTitleColor(kTitleRed);
    SelectedDic.clear();
    updateDeleteTitle();
    return;
  }
  if (SelectedDic.empty()) return;
  // The handler treats index 1, the one other button after "no", as yes.
  alert_ = std::make_shared<platform::AlertView>(
      platform::LocalizedString("warn_localized"), platform::LocalizedString("deletefile_localized"), this,
      platform::LocalizedString("no_localized"), std::vector<std::string>{platform::LocalizedString("yes_localized")});
  alert_->show();
}

// The alert is released before anything else. Any button but index 1 leaves the selection as it
// was.
void MediaListVC::alertViewClickedButtonAtIndex(platform::AlertView*, int buttonIndex) {
  alert_.reset();
  if (buttonIndex != 1) return;
  std::vector<std::pair<platform::IndexPath, NotDeleted>> left;
  // The count is taken first. Each pass erases exactly one entry, so after n passes the map is
  // empty.
  const size_t n = SelectedDic.size();
  for (size_t i = 0; i < n; ++i) {
    // The selected row with the greatest row number (rows compared alone; the last one met wins).
    auto pick = SelectedDic.begin();
    for (auto it = SelectedDic.begin(); it != SelectedDic.end(); ++it)
      if (it->first.row >= pick->first.row) pick = it;
    std::printf("delete row=%ld, %s\n", static_cast<long>(pick->first.row), pick->second.c_str());
    // m_vecFolder is not rescanned until after the loop, so each index path still names the row
    // that was picked.
    if (const camlink::FilePathInfo* f = fileAt(pick->first)) {
      const camlink::DeleteResult r = camlink::iCamera::DeleteFile(f->path, true);
      // A file already gone is what was asked. An emptied day folder left behind stays as a
      // section without rows; the root left behind shows nothing.
      if (!r.gone()) left.push_back({pick->first, {f->path, r.error, false}});
      // An empty folderLeft, the root itself or a path outside the root all give an empty string,
      // so none of them is reported. A reported folder is keyed at its section's largest possible
      // row, so sorting puts it after that section's files (for example, files at {2,0} and {2,3},
      // then the folder at {2,max}).
      if (!underRoot(r.folderLeft).empty())
        left.push_back({{pick->first.section, std::numeric_limits<int>::max()}, {r.folderLeft, r.folderError, true}});
    }
    SelectedDic.erase(pick);
  }
  // The rows the table still marks are other files now.
  for (const platform::IndexPath& ip : table_->indexPathsForSelectedRows()) table_->deselectRowAtIndexPath(ip);
  // After this, index paths describe the disk as it is now, not the rows that were picked.
  CheckAvalibleFolder();
  // In list order, each folder after its section's files, each named once.
  std::stable_sort(left.begin(), left.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<NotDeleted> shown;
  for (const auto& entry : left) {
    const NotDeleted& what = entry.second;
    if (std::any_of(shown.begin(), shown.end(), [&](const NotDeleted& d) { return d.path == what.path; })) continue;
    shown.push_back(what);
    // A folder is not a row, so it is named in the alert but never picked again.
    if (what.folder) continue;
    // Still selected where it is listed now, to be tried again.
    for (size_t s = 0; s < m_vecFolder.size(); ++s) {
      const auto& files = m_vecFolder[s].files;
      for (size_t r = 0; r < files.size(); ++r) {
        if (files[r].path != what.path) continue;
        const platform::IndexPath now{static_cast<int>(s), static_cast<int>(r)};
        SelectedDic[now] = what.path;
        table_->selectRowAtIndexPath(now);
      }
    }
  }
  // Shows "(0)" when every file was deleted.
  updateDeleteTitle();
  if (!shown.empty()) showNotDeleted(shown);
}

// With root "/d/Photo", "/d/Photo/day1" gives "day1". "/d/Photo" and "/d/Photo/" give an empty
// string because the path must be longer than the root plus the slash. "/d/Photos/x" also gives
// empty, because the character after the root must be '/'.
std::string MediaListVC::underRoot(const std::string& path) const {
  const std::string& root = m_strCurFolder;
  const bool inside = path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
  return inside ? path.substr(root.size() + 1) : std::string();
}

// A path inside the root is shown relative to it; any other path is shown in full.
std::string MediaListVC::shownPath(const std::string& path) const {
  const std::string relative = underRoot(path);
  return platform::shownText(relative.empty() ? path : relative);
}

// Every entry is logged with its full path, but only the first kNamedNotDeleted are named in the
// text. With 5 entries, 3 lines are named and the "more" string gets 2 in place of its "%d". If
// the string has no "%d", it is appended unchanged.
void MediaListVC::showNotDeleted(const std::vector<NotDeleted>& left) {
  std::string text;
  for (size_t i = 0; i < left.size(); ++i) {
    const NotDeleted& d = left[i];
    platform::Log("gallery: %s %s not deleted: %s", d.folder ? "folder" : "file", platform::shownText(d.path).c_str(),
                  std::strerror(d.error));
    if (i >= kNamedNotDeleted) continue;
    if (!text.empty()) text += '\n';
    if (d.folder) text += platform::LocalizedString("notDeletedFolder_localized") + " ";
    text += shownPath(d.path) + ": " + std::strerror(d.error);
  }
  if (left.size() > kNamedNotDeleted) {
    std::string more = platform::LocalizedString("notDeletedMore_localized");
    if (const size_t at = more.find("%d"); at != std::string::npos)
      more.replace(at, 2, std::to_string(left.size() - kNamedNotDeleted));
    text += "\n" + more;
  }
  platform::AlertView::showMessage(platform::LocalizedString("notDeleted_localized"), text,
                                   platform::LocalizedString("ok"));
}

// Leaves edit mode, puts the buttons back as viewDidLoad set them and drops the selection.
void MediaListVC::TouchUpInsideCancel(platform::Button*) {
  btnCancel->setHidden(true);
  btnReturn->setHidden(false);
  btnDelete->setTitleColor(kTitleBlue);
  btnDelete->setTitle(platform::LocalizedString("delete_localized"));
  SelectedDic.clear();
  table_->setEditing(false, true);
}

unsigned MediaListVC::supportedInterfaceOrientations() {
  // Both landscape orientations are allowed while g_landscapeBoth is set, otherwise landscape
  // right only.
  return g_landscapeBoth.load() ? platform::OrientationMask::Landscape : platform::OrientationMask::LandscapeRight;
}

// Landscape right is always accepted; landscape left only while g_landscapeBoth is nonzero.
bool MediaListVC::shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation o) {
  if (o == platform::InterfaceOrientation::LandscapeRight) return true;
  return o == platform::InterfaceOrientation::LandscapeLeft && g_landscapeBoth.load() != 0;
}

}  // namespace skyhop
