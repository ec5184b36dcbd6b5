/*
 * Tests the video and photo gallery screens built on MediaListVC: how day folders under Documents
 * become sections and rows, per-layout frames and titles, rotation, wheel scrolling, the player
 * and photo viewer opened from a row, and the delete flow with its failure reporting. The Gallery
 * fixture opens a list from its nib on a fresh navigation stack, and its helpers drive edit mode,
 * row taps and the confirming alert through the test driver the way a user would. Failure tests
 * make folders refuse changes through support guards, then check the alert text, log lines,
 * selection and the files left on disk.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/GlassesPlayerViewController.h"
#include "app/PhotoListVC.h"
#include "app/VideoListVC.h"
#include "platform/AlertView.h"
#include "platform/Animator.h"
#include "platform/ImageNamed.h"
#include "platform/Jpeg.h"
#include "platform/Label.h"
#include "platform/NavigationController.h"
#include "platform/TableViewCell.h"
#include "tests/app/GalleryFixture.h"
#include "tests/support/LogLines.h"
#include "tests/support/OwnerAccessOnly.h"
#include "tests/support/ReadOnlyFolder.h"

namespace fs = std::filesystem;
using platform::IndexPath;
using skyhop::MediaListVC;

namespace {

// Registers both nibs on top of the base setup so either list can be opened from any test.
class Gallery : public skyhop_test::GalleryFixture {
 protected:
  void SetUp() override {
    GalleryFixture::SetUp();
    skyhop::VideoListVC::registerNib();
    skyhop::PhotoListVC::registerNib();
  }
  // The gallery from its nib, pushed onto a navigation stack in the window.
  template <class T>
  std::shared_ptr<T> open(const char* nib) {
    // Each call makes a new navigation controller over the fixture's root and puts it in the
    // window, so a test may open several lists in turn; the drain lets work queued by the push
    // finish before the caller looks.
    auto vc = platform::ViewController::instantiateAs<T>(nib);
    nav = std::make_shared<platform::NavigationController>(root);
    nav->setNavigationBarHidden(true);
    win->setRootViewController(nav);
    nav->pushViewController(vc, true);
    platform::MainQueue::drain();
    return vc;
  }
  void touch(const fs::path& p) { writeFile(p, "x"); }
  std::vector<std::string> sectionTitles(MediaListVC& vc) {
    std::vector<std::string> out;
    for (const auto& f : vc.folders()) out.push_back(f.name);
    return out;
  }
  // Picks the table by the controller's concrete type; anything that is not a PhotoListVC is cast
  // as a VideoListVC, and that reference cast throws if it is neither.
  platform::TableView& tableOf(MediaListVC& vc) {
    if (auto* photos = dynamic_cast<skyhop::PhotoListVC*>(&vc)) return *photos->tableviewPhotoList;
    return *dynamic_cast<skyhop::VideoListVC&>(vc).tableviewVideoList;
  }
  // Edit mode with `rows` selected, then Yes on the alert that asks.
  void deleteRows(MediaListVC& vc, const std::vector<IndexPath>& rows) {
    platform::TableView& tv = tableOf(vc);
    // Presses Delete to enter edit mode only when the table is not editing, since a press in edit
    // mode asks to delete instead; an empty rows list therefore retries the rows still selected.
    if (!tv.isEditing()) {
      ASSERT_TRUE(drv->press(vc.btnDelete.get()));
    }
    for (IndexPath ip : rows) tv.userTappedRow(ip);
    ASSERT_TRUE(drv->press(vc.btnDelete.get()));
    ASSERT_NE(vc.deleteAlert(), nullptr);
    testing::internal::CaptureStdout();
    // Button 1 is Yes; the delete's output is captured only to keep it off the console.
    vc.deleteAlert()->dismissWithClickedButtonIndex(1);
    testing::internal::GetCapturedStdout();
  }
  // The one alert on screen, closed with its button; its title and message ("" when none).
  std::pair<std::string, std::string> closeAlert() {
    const auto alerts = drv->findAll<platform::AlertView>();
    // No alert, or several, gives two empty strings, which then fail the caller's comparisons.
    if (alerts.size() != 1) return {};
    std::pair<std::string, std::string> texts{alerts[0]->title(), alerts[0]->message()};
    EXPECT_TRUE(drv->press(alerts[0]->buttonAtIndex(0)));
    return texts;
  }
  std::shared_ptr<platform::NavigationController> nav;
};

// The system's text for a permission error, which the gallery's alerts and log lines are expected
// to quote.
const std::string kDenied = std::strerror(EACCES);

}  // namespace

TEST(GalleryRows, TitleOfAFileName) {
  struct Case {
    const char* name;
    bool whole;
    const char* text;
  };
  // Without whole, the title stops at the first dot unless the name starts with one: a.b.mp4 gives
  // a, nodot stays nodot, and .x.mp4 stays whole; with whole set the extension is kept.
  for (const Case c : {Case{"abc.mp4", false, "abc"}, Case{"a.b.mp4", false, "a"}, Case{"nodot", false, "nodot"},
                       Case{".x.mp4", false, ".x.mp4"}, Case{"1200000.mp4", false, "1200000"},
                       Case{"1200000.jpg", true, "1200000.jpg"}})
    EXPECT_EQ(MediaListVC::rowTitle(c.name, c.whole), c.text) << c.name;
}

TEST_F(Gallery, DayFoldersAreSectionsOldestFirst) {
  const fs::path v = documents() / "Video";
  touch(v / "20240101" / "1300000.mp4");
  touch(v / "20240101" / "1200000.mp4");
  touch(v / "20240101" / "1200001.jpg");       // not a video
  touch(v / "20240101" / "1200002.mp4.tmp");   // the filter is a substring test
  touch(v / "20231231" / "2359590.mp4");
  fs::create_directories(v / "20240102");       // no file: a section without rows
  fs::create_directories(v / "Download");
  touch(v / "0000000.mp4");                    // in the root: not listed
  fs::create_directories(v / "20240101" / "sub.mp4");  // a folder is no file
  auto vc = open<skyhop::VideoListVC>("VideoListVC");
  EXPECT_EQ(vc->curFolder(), (documents() / "Video").string());
  // Sections are the day folders sorted by name, so the eight-digit days come oldest first and
  // Download after them; an empty folder still gets a section.
  EXPECT_EQ(sectionTitles(*vc), (std::vector<std::string>{"20231231", "20240101", "20240102", "Download"}));
  auto& tv = *vc->tableviewVideoList;
  ASSERT_EQ(tv.numberOfSections(), 4);
  EXPECT_EQ(tv.numberOfRowsInSection(0), 1);
  // Three rows: the two .mp4 files and the .mp4.tmp file, but neither the .jpg nor the folder
  // named sub.mp4.
  EXPECT_EQ(tv.numberOfRowsInSection(1), 3);
  EXPECT_EQ(tv.numberOfRowsInSection(2), 0);
  EXPECT_EQ(tv.numberOfRowsInSection(3), 0);
  const auto& day = vc->folders()[1];
  EXPECT_EQ(day.path, (v / "20240101").string());
  // Files in a section are sorted by name, so 1200002.mp4.tmp lands between the two movies.
  EXPECT_EQ(day.files[0].name, "1200000.mp4");
  EXPECT_EQ(day.files[1].name, "1200002.mp4.tmp");
  EXPECT_EQ(day.files[2].name, "1300000.mp4");
  EXPECT_EQ(day.files[0].path, (v / "20240101" / "1200000.mp4").string());
  auto cell = vc->cellForRowAtIndexPath(&tv, {1, 0});
  EXPECT_EQ(cell->reuseIdentifier(), "Cell-fileList");
  // A video row's title drops the extension and shows no picture; its tag is 1, the row's section.
  EXPECT_EQ(cell->textLabel()->text(), "1200000");
  EXPECT_EQ(cell->imageView()->image(), nullptr);
  EXPECT_EQ(cell->tag(), 1);
  // 60 is the video row height of the four-inch layout, the one the base SetUp uses.
  EXPECT_EQ(vc->heightForRowAtIndexPath(&tv, {0, 0}), 60);
  EXPECT_EQ(vc->titleForHeaderInSection(&tv, 3), "Download");

  // Listed again on every appearance.
  touch(v / "Download" / "card1.mp4");
  vc->viewWillAppear(false);
  EXPECT_EQ(tv.numberOfRowsInSection(3), 1);
}

TEST_F(Gallery, MissingRootIsAnEmptyList) {
  auto vc = open<skyhop::PhotoListVC>("PhotoListVC");
  // The fresh home has no Image folder, so the list is simply empty rather than failing.
  EXPECT_TRUE(vc->folders().empty());
  EXPECT_EQ(vc->tableviewPhotoList->numberOfSections(), 0);
}

TEST_F(Gallery, FramesTitlesAndColoursPerLayout) {
  struct Case {
    platform::LayoutClass layout;
    platform::Rect bar, ret, del, table;
    double videoRow, photoRow;
  };
  // Frames are x, y, width and height per layout, then the video and photo row heights; in two
  // layouts the return button starts above the bar's top edge.
  const Case cases[] = {
      {platform::LayoutClass::Pad, {0, 0, 1024, 72}, {6, -6, 108, 108}, {864, 11, 160, 50}, {0, 80, 1024, 688}, 100, 150},
      {platform::LayoutClass::FourInch, {0, 0, 568, 40}, {6, 0, 55, 52}, {483, 4, 85, 30}, {0, 40, 568, 280}, 60, 100},
      {platform::LayoutClass::ThreeAndHalfInch, {0, 0, 480, 40}, {6, -4, 52, 49}, {395, 4, 85, 30}, {0, 40, 480, 280}, 60, 100},
  };
  for (const Case& c : cases) {
    // Rebuilds the window for this layout before opening the lists, so each case starts from its
    // own screen bounds.
    setUpScreen(c.layout);
    auto video = open<skyhop::VideoListVC>("VideoListVC");
    EXPECT_EQ(video->viewBar->frame(), c.bar);
    EXPECT_EQ(video->btnReturn->frame(), c.ret);
    EXPECT_EQ(video->btnDelete->frame(), c.del);
    EXPECT_EQ(video->tableviewVideoList->frame(), c.table);
    EXPECT_EQ(video->tableviewVideoList->rowHeight(), c.videoRow);
    EXPECT_EQ(video->btnDelete->currentTitle(), "Delete");
    EXPECT_EQ(video->btnCancel->currentTitle(), "Cancel");
    EXPECT_EQ(video->btnDelete->currentTitleColor(), platform::Color::rgb(47, 112, 225));
    EXPECT_TRUE(video->btnCancel->hidden());
    EXPECT_EQ(video->btnReturn->currentImage(), platform::imageNamed("return.png"));
    // Only the pad layout gives Delete a title font of size 30.
    EXPECT_EQ(video->btnDelete->titleFont().size == 30, c.layout == platform::LayoutClass::Pad);
    auto photo = open<skyhop::PhotoListVC>("PhotoListVC");
    EXPECT_EQ(photo->tableviewPhotoList->rowHeight(), c.photoRow);
    // The photo viewer covers the whole view and starts hidden; its return button uses the same
    // frame as the list's return button.
    EXPECT_EQ(photo->viewReview->frame(), photo->view()->bounds());
    EXPECT_EQ(photo->btnReturnReview->frame(), c.ret);
    EXPECT_TRUE(photo->viewReview->hidden());
  }
}

TEST_F(Gallery, RotationFollowsTheLandscapeSetting) {
  auto vc = open<skyhop::VideoListVC>("VideoListVC");
  // The global is read on each query, so changing it with the list open takes effect at once: 0
  // allows only landscape right, 1 allows both landscape sides, and portrait is refused either
  // way.
  skyhop::g_landscapeBoth = 0;
  EXPECT_EQ(vc->supportedInterfaceOrientations(), platform::OrientationMask::LandscapeRight);
  EXPECT_TRUE(vc->shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation::LandscapeRight));
  EXPECT_FALSE(vc->shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation::LandscapeLeft));
  skyhop::g_landscapeBoth = 1;
  EXPECT_EQ(vc->supportedInterfaceOrientations(), platform::OrientationMask::Landscape);
  EXPECT_TRUE(vc->shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation::LandscapeLeft));
  EXPECT_FALSE(vc->shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation::Portrait));
  EXPECT_TRUE(vc->shouldAutorotate());
}

TEST_F(Gallery, DeleteFlowRemovesFilesAndEmptiedDayFolders) {
  const fs::path v = documents() / "Video";
  touch(v / "20240101" / "1200000.mp4");
  touch(v / "20240102" / "0800000.mp4");
  touch(v / "20240102" / "0900000.mp4");
  auto vc = open<skyhop::VideoListVC>("VideoListVC");
  auto& tv = *vc->tableviewVideoList;

  // Into edit mode: cancel instead of return, a red count title.
  ASSERT_TRUE(drv->press(vc->btnDelete.get()));
  EXPECT_TRUE(tv.isEditing());
  EXPECT_FALSE(vc->btnCancel->hidden());
  EXPECT_TRUE(vc->btnReturn->hidden());
  EXPECT_EQ(vc->btnDelete->currentTitle(), "Delete(0)");
  EXPECT_EQ(vc->btnDelete->currentTitleColor(), platform::Color::rgb(255, 0, 0));
  // Nothing selected: no alert.
  ASSERT_TRUE(drv->press(vc->btnDelete.get()));
  EXPECT_EQ(vc->deleteAlert(), nullptr);

  testing::internal::CaptureStdout();
  // Selects (0,0), (1,1) and (1,0), and a second tap on (1,0) deselects it; the log gives the
  // selection count after each change, so 3 and then 2 appear.
  tv.userTappedRow({0, 0});
  tv.userTappedRow({1, 1});
  tv.userTappedRow({1, 0});
  tv.userTappedRow({1, 0});  // deselected again
  const std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("[SeledDic count]=3\n"), std::string::npos);
  EXPECT_NE(log.find("[SeledDic count]=2\n"), std::string::npos);
  EXPECT_EQ(vc->btnDelete->currentTitle(), "Delete(2)");
  ASSERT_EQ(vc->selection().size(), 2u);
  // The selection maps each index path to its file's full path, which is what a delete acts on.
  EXPECT_EQ(vc->selection().at({1, 1}), (v / "20240102" / "0900000.mp4").string());

  // The alert's cancel keeps selection and edit mode.
  ASSERT_TRUE(drv->press(vc->btnDelete.get()));
  platform::AlertView* alert = vc->deleteAlert();
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->title(), "Warning");
  EXPECT_EQ(alert->message(), "Delete the selected files?");
  EXPECT_EQ(alert->buttonTitleAtIndex(0), "No");
  EXPECT_EQ(alert->buttonTitleAtIndex(1), "Yes");
  alert->dismissWithClickedButtonIndex(0);
  EXPECT_EQ(vc->selection().size(), 2u);
  EXPECT_TRUE(tv.isEditing());

  // Yes: both files go, the emptied day folder with them; the other stays.
  ASSERT_TRUE(drv->press(vc->btnDelete.get()));
  testing::internal::CaptureStdout();
  vc->deleteAlert()->dismissWithClickedButtonIndex(1);
  const std::string dlog = testing::internal::GetCapturedStdout();
  // Each deleted row is logged with its path; both lines are looked for anywhere in the log, so
  // their order is not fixed by this test.
  EXPECT_NE(dlog.find("delete row=1, " + (v / "20240102" / "0900000.mp4").string()), std::string::npos);
  EXPECT_NE(dlog.find("delete row=0, " + (v / "20240101" / "1200000.mp4").string()), std::string::npos);
  // 20240101 held only the deleted file, so its folder goes too, and the list is rebuilt with one
  // section.
  EXPECT_FALSE(fs::exists(v / "20240101"));
  EXPECT_FALSE(fs::exists(v / "20240102" / "0900000.mp4"));
  EXPECT_TRUE(fs::exists(v / "20240102" / "0800000.mp4"));
  EXPECT_EQ(sectionTitles(*vc), (std::vector<std::string>{"20240102"}));
  EXPECT_EQ(tv.numberOfRowsInSection(0), 1);
  EXPECT_TRUE(tv.isEditing());
  EXPECT_TRUE(vc->selection().empty());
  // After a delete the table stays in edit mode, while both the controller's selection and the
  // table's selected rows are emptied and the title count returns to 0.
  EXPECT_TRUE(tv.indexPathsForSelectedRows().empty());
  EXPECT_EQ(vc->btnDelete->currentTitle(), "Delete(0)");

  // Deleting the last file removes its day folder and the media folder, never Documents.
  tv.userTappedRow({0, 0});
  ASSERT_TRUE(drv->press(vc->btnDelete.get()));
  vc->deleteAlert()->dismissWithClickedButtonIndex(1);
  // Once empty, the Video folder goes as well.
  EXPECT_FALSE(fs::exists(v));
  EXPECT_TRUE(fs::exists(documents()));
  EXPECT_EQ(tv.numberOfSections(), 0);

  // Cancel leaves edit mode.
  ASSERT_TRUE(drv->press(vc->btnCancel.get()));
  EXPECT_FALSE(tv.isEditing());
  EXPECT_TRUE(vc->btnCancel->hidden());
  EXPECT_FALSE(vc->btnReturn->hidden());
  EXPECT_EQ(vc->btnDelete->currentTitle(), "Delete");
  EXPECT_EQ(vc->btnDelete->currentTitleColor(), platform::Color::rgb(47, 112, 225));
}

// The wheel over the list moves it and brings the later rows on screen; over the top bar it moves
// nothing.
TEST_F(Gallery, WheelOverTheListScrollsItsRows) {
  // Twelve rows of 60 in a table 280 tall do not all fit, so row 11 starts off screen; the files
  // run from 1200010.mp4 to 1200021.mp4.
  for (int i = 0; i < 12; ++i) touch(documents() / "Video" / "20240101" / ("12000" + std::to_string(10 + i) + ".mp4"));
  auto vc = open<skyhop::VideoListVC>("VideoListVC");
  // Waits, within a limit of 5000, for the push animation to end, so the wheel acts on the settled
  // screen.
  ASSERT_TRUE(platform::TestDriver::pumpUntil([] { return !platform::Animator::active(); }, 5000));
  platform::TableView* table = vc->tableviewVideoList.get();
  ASSERT_EQ(table->numberOfRowsInSection(0), 12);
  ASSERT_EQ(table->cellForRowAtIndexPath({0, 11}), nullptr);
  const platform::Point overBar = vc->viewBar->convertPointToWindow({300, 20});
  // A wheel event over the bar is not handled and leaves the offset at 0.
  EXPECT_FALSE(win->sendWheel(overBar, 0, -5));
  EXPECT_EQ(table->contentOffset().y, 0);
  const platform::Point overList = table->convertPointToWindow({284, 140});
  // The scroll stops at the maximum content offset; after it row 11 has a cell with its title and
  // row 0 has none.
  EXPECT_TRUE(win->sendWheel(overList, 0, -100));  // to its end
  EXPECT_EQ(table->contentOffset(), table->maximumContentOffset());
  platform::TableViewCell* last = table->cellForRowAtIndexPath({0, 11});
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->textLabel()->text(), "1200021");
  EXPECT_EQ(table->cellForRowAtIndexPath({0, 0}), nullptr);
}

TEST_F(Gallery, VideoTapPresentsThePlayerAndReturnPops) {
  const fs::path file = documents() / "Video" / "20240101" / "1200000.mp4";
  touch(file);
  auto vc = open<skyhop::VideoListVC>("VideoListVC");
  // A tap presents the player for that row's full file path.
  vc->tableviewVideoList->userTappedRow({0, 0});
  auto* player = dynamic_cast<skyhop::GlassesPlayerViewController*>(nav->presentedViewController());
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(player->getMovePath(), file.string());
  // Not a movie: the player closes itself and an alert over the gallery says it cannot play it.
  ASSERT_TRUE(platform::TestDriver::pumpUntil([&] { return nav->presentedViewController() == nullptr; }, 10000));
  const auto alerts = drv->findAll<platform::AlertView>();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]->title(), "Cannot play this video");
  ASSERT_TRUE(drv->press(alerts[0]->buttonAtIndex(0)));
  EXPECT_TRUE(drv->findAll<platform::AlertView>().empty());
  ASSERT_TRUE(drv->press(vc->btnReturn.get()));
  // Return pops the list, leaving the fixture's root controller on top.
  EXPECT_EQ(nav->topViewController(), root.get());
}

TEST_F(Gallery, PhotoRowsShowThePictureAndATapShowsItFullScreen) {
  const fs::path dir = documents() / "Image" / "20240101";
  const auto jpeg = platform::encodeJpeg(*platform::Image::filled(40, 30, platform::Color::rgb(200, 10, 10)), 90);
  writeFile(dir / "1200000.jpg", std::string(jpeg.begin(), jpeg.end()));
  // The second file holds no JPEG, so there are two rows but only one decodable picture.
  writeFile(dir / "1200001.jpg", "broken");
  auto vc = open<skyhop::PhotoListVC>("PhotoListVC");
  auto& tv = *vc->tableviewPhotoList;
  ASSERT_EQ(tv.numberOfRowsInSection(0), 2);
  auto cell = vc->cellForRowAtIndexPath(&tv, {0, 0});
  // Photo rows keep the extension in their title, unlike video rows.
  EXPECT_EQ(cell->textLabel()->text(), "1200000.jpg");
  ASSERT_NE(cell->imageView()->image(), nullptr);
  EXPECT_EQ(cell->imageView()->image()->width(), 40);
  // A file that is no picture keeps its row, with a picture that says it cannot be shown.
  EXPECT_EQ(vc->cellForRowAtIndexPath(&tv, {0, 1})->imageView()->image(),
            platform::imageNamed(skyhop::kUnreadablePhoto));

  testing::internal::CaptureStdout();
  tv.userTappedRow({0, 0});
  // Opening a decodable photo prints nothing to stdout.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(vc->viewReview->hidden());
  ASSERT_NE(vc->imgReview->image(), nullptr);
  EXPECT_EQ(vc->imgReview->image()->height(), 30);
  // The review's own return button hides the viewer again.
  ASSERT_TRUE(drv->press(vc->btnReturnReview.get()));
  EXPECT_TRUE(vc->viewReview->hidden());
}

// A photo that cannot be decoded (empty, cut short, of an absurd size, no picture at all) keeps
// its row and its file: the row's picture says it cannot be shown, and a tap shows an alert with
// the reason, and its line, instead of a black viewer. A photo that can be decoded opens as ever.
TEST_F(Gallery, APhotoThatCannotBeShownSaysSoAndIsKept) {
  const fs::path dir = documents() / "Image" / "20240101";
  // Varied pixel values keep the encoded JPEG large enough that its first half, used below as a
  // cut-short file, is more than a few header bytes; the size check guards that.
  std::vector<uint8_t> px(64 * 48 * 3);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>((i * 7919) % 251);
  const auto good =
      platform::encodeJpeg(*platform::Image::adopt(platform::PixelFormat::RGB24, 64, 48, std::move(px), 64 * 3), 90);
  ASSERT_GT(good.size(), 400u);
  // The start-of-frame declares 65000 x 65000 pixels.
  std::string huge(good.begin(), good.end());
  // Looks for the baseline start-of-frame marker FF C0 after the two-byte start-of-image marker;
  // in that segment the bytes 5 to 8 after the marker hold the height and width, and i + 8 < size
  // keeps the writes inside the buffer.
  for (size_t i = 2; i + 8 < huge.size(); ++i)
    if (uint8_t(huge[i]) == 0xFF && uint8_t(huge[i + 1]) == 0xC0) {
      huge[i + 5] = huge[i + 7] = char(0xFD);
      huge[i + 6] = huge[i + 8] = char(0xE8);
      break;
    }
  struct Row {
    const char* what;
    std::string bytes;
    const char* reason;  // the alert's message, or nullptr for any
  };
  const Row rows[] = {
      {"an empty file", "", "the file is empty"},
      {"a JPEG cut short", std::string(good.begin(), good.begin() + long(good.size() / 2)), nullptr},
      {"a JPEG of an absurd size", huge, "JPEG picture too large"},
      {"no picture", "broken", "unknown image format"},
  };
  // Row 0 is the decodable photo; the cases are written as 1200001.jpg onward in the order of
  // rows, so case i is table row i + 1.
  writeFile(dir / "1200000.jpg", std::string(good.begin(), good.end()));
  for (size_t i = 0; i < std::size(rows); ++i)
    writeFile(dir / ("120000" + std::to_string(i + 1) + ".jpg"), rows[i].bytes);
  auto vc = open<skyhop::PhotoListVC>("PhotoListVC");
  auto& tv = *vc->tableviewPhotoList;
  const platform::ImagePtr unreadable = platform::imageNamed(skyhop::kUnreadablePhoto);
  ASSERT_FALSE(unreadable->isPlaceholder()) << "the picture is drawn";
  ASSERT_EQ(tv.numberOfRowsInSection(0), 1 + int(std::size(rows)));
  EXPECT_NE(vc->cellForRowAtIndexPath(&tv, {0, 0})->imageView()->image(), unreadable);

  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.what);
    const int row = int(i) + 1;
    const fs::path file = dir / ("120000" + std::to_string(row) + ".jpg");
    EXPECT_EQ(vc->cellForRowAtIndexPath(&tv, {0, row})->imageView()->image(), unreadable);
    skyhop_test::LogLines log;
    tv.userTappedRow({0, row});
    EXPECT_TRUE(vc->viewReview->hidden()) << "the viewer opened on nothing";
    // The alert may come later than the tap, so the driver pumps until one is on screen, within a
    // limit of 5000.
    ASSERT_TRUE(drv->pumpUntil([&] { return !drv->findAll<platform::AlertView>().empty(); }, 5000)) << "no alert";
    const auto alerts = drv->findAll<platform::AlertView>();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->title(), "Cannot show this photo");
    const std::string message = alerts[0]->message();
    EXPECT_FALSE(message.empty());
    // A cut-short JPEG has no fixed reason here, so for it only a non-empty message is required.
    if (r.reason != nullptr) {
      EXPECT_EQ(message, r.reason);
    }
    EXPECT_TRUE(log.Has("shown: Cannot show this photo: " + message));
    // The log line names the full path and the same reason as the alert, exactly once for this
    // tap.
    EXPECT_EQ(log.With("photo " + file.string() + " cannot be shown: " + message).size(), 1u);
    ASSERT_TRUE(drv->press(alerts[0]->buttonAtIndex(0)));
    EXPECT_TRUE(drv->findAll<platform::AlertView>().empty());
    // The file's bytes are unchanged and every row is still listed after the alert closes.
    EXPECT_EQ(skyhop_test::readText(file), r.bytes) << "the file was changed";
    EXPECT_EQ(tv.numberOfRowsInSection(0), 1 + int(std::size(rows)));
  }
  // After all the failures, the decodable photo still opens in the viewer with no alert.
  tv.userTappedRow({0, 0});
  EXPECT_FALSE(vc->viewReview->hidden());
  ASSERT_NE(vc->imgReview->image(), nullptr);
  EXPECT_EQ(vc->imgReview->image()->width(), 64);
  EXPECT_TRUE(drv->findAll<platform::AlertView>().empty());
}

// A delete that fails names the files and the system's reason in an alert (and its line), and
// keeps them listed and selected, where they are listed now, to be tried again; the files deleted
// beside them go. Photos and videos alike, one file and several.
TEST_F(Gallery, ADeleteThatFailsNamesTheFilesAndKeepsThemSelected) {
  skyhop_test::OwnerAccessOnly ownerOnly;  // a folder's mode refuses this thread even as root
  struct Kind {
    const char* nib;
    const char* media;
    const char* ext;
  };
  // Runs once for photos and once for videos, each on its own media folder.
  for (const Kind k : {Kind{"PhotoListVC", "Image", ".jpg"}, Kind{"VideoListVC", "Video", ".mp4"}}) {
    SCOPED_TRACE(k.nib);
    const fs::path media = documents() / k.media;
    auto file = [&](const char* day, const char* time) { return media / day / (std::string(time) + k.ext); };
    auto shown = [&](const char* day, const char* time) {
      // Alert lines name a file as day/name, then the system's reason.
      return std::string(day) + "/" + time + k.ext + ": " + kDenied;
    };
    // Five files over three days: sections 0 to 2 are 20240101, 20240102 and 20240103, with two
    // rows in each of the last two.
    for (const auto& [day, time] : {std::pair{"20240101", "1200000"}, {"20240102", "0800000"},
                                    {"20240102", "0900000"}, {"20240103", "1000000"}, {"20240103", "1100000"}})
      touch(file(day, time));
    auto vc = open<MediaListVC>(k.nib);
    platform::TableView& tv = tableOf(*vc);
    {
      // Within this block 20240102 refuses deletions of its files, which refused() confirms;
      // leaving the block ends that before the retry below.
      skyhop_test::ReadOnlyFolder readOnly(media / "20240102");
      ASSERT_TRUE(readOnly.refused()) << "the folder's mode does not hold";

      // One file.
      skyhop_test::LogLines log;
      // Row (1,0) is 20240102/0800000; its delete fails, so the file stays, the alert and two log
      // lines name it, and it remains selected in edit mode.
      deleteRows(*vc, {{1, 0}});
      EXPECT_TRUE(fs::exists(file("20240102", "0800000")));
      auto [title, message] = closeAlert();
      EXPECT_EQ(title, "Not deleted");
      EXPECT_EQ(message, shown("20240102", "0800000"));
      EXPECT_TRUE(log.Has("shown: Not deleted: " + shown("20240102", "0800000")));
      EXPECT_TRUE(log.Has("gallery: file " + file("20240102", "0800000").string() + " not deleted: " + kDenied));
      EXPECT_EQ(vc->selection(), (std::map<IndexPath, std::string>{{{1, 0}, file("20240102", "0800000").string()}}));
      EXPECT_EQ(tv.indexPathsForSelectedRows(), (std::vector<IndexPath>{{1, 0}}));
      EXPECT_EQ(vc->btnDelete->currentTitle(), "Delete(1)");
      EXPECT_TRUE(tv.isEditing());

      // Several, beside files that go: one the last of its day, whose section goes, so that the
      // files kept are listed one section up.
      deleteRows(*vc, {{0, 0}, {1, 1}, {2, 0}});
      // (0,0), the only file of 20240101, and (2,0) in 20240103 go; both 20240102 files fail and
      // appear in one message, one per line in list order, reselected at (0,0) and (0,1) once
      // 20240101's section is gone.
      EXPECT_FALSE(fs::exists(media / "20240101"));
      EXPECT_FALSE(fs::exists(file("20240103", "1000000")));
      std::tie(title, message) = closeAlert();
      EXPECT_EQ(title, "Not deleted");
      EXPECT_EQ(message, shown("20240102", "0800000") + "\n" + shown("20240102", "0900000"));
      EXPECT_EQ(sectionTitles(*vc), (std::vector<std::string>{"20240102", "20240103"}));
      EXPECT_EQ(tv.numberOfRowsInSection(0), 2);
      EXPECT_EQ(tv.numberOfRowsInSection(1), 1);
      EXPECT_EQ(vc->selection(), (std::map<IndexPath, std::string>{{{0, 0}, file("20240102", "0800000").string()},
                                                                   {{0, 1}, file("20240102", "0900000").string()}}));
      EXPECT_EQ(tv.indexPathsForSelectedRows(), (std::vector<IndexPath>{{0, 0}, {0, 1}}));
      EXPECT_EQ(vc->btnDelete->currentTitle(), "Delete(2)");
    }
    // Tried again once the folder lets them go: no alert.
    deleteRows(*vc, {});
    // The retry presses Delete with the two kept selections, which now go, emptying 20240102 so
    // that its section disappears.
    EXPECT_TRUE(drv->findAll<platform::AlertView>().empty());
    EXPECT_EQ(sectionTitles(*vc), (std::vector<std::string>{"20240103"}));
    EXPECT_TRUE(vc->selection().empty());
    EXPECT_EQ(vc->btnDelete->currentTitle(), "Delete(0)");
  }
}

// Many files not deleted: the first few in list order, then how many more. A name shows on one
// line, its control characters as "?" and bytes that are no UTF-8 as U+FFFD, and is never taken
// for a format.
TEST_F(Gallery, ManyFilesNotDeletedAreCountedAndOddNamesShownOnOneLine) {
  skyhop_test::OwnerAccessOnly ownerOnly;
  const fs::path day = documents() / "Image" / "20240101";
  // Names with printf directives, a tab and a newline, and a valid UTF-8 sequence followed by a
  // byte that is no UTF-8.
  for (const char* name : {"0%s%n.jpg", "1\tx\ny.jpg", "2\xC3\xA9\xFF.jpg", "3.jpg", "4.jpg"}) touch(day / name);
  auto vc = open<skyhop::PhotoListVC>("PhotoListVC");
  skyhop_test::ReadOnlyFolder readOnly(day);
  ASSERT_TRUE(readOnly.refused()) << "the folder's mode does not hold";
  skyhop_test::LogLines log;
  deleteRows(*vc, {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}});
  // Five failures give three named lines and then and 2 more; the tab and newline each become ?,
  // and %s%n is shown as written.
  const std::string text = "20240101/0%s%n.jpg: " + kDenied + "\n20240101/1?x?y.jpg: " + kDenied +
                           "\n20240101/2\xC3\xA9\xEF\xBF\xBD.jpg: " + kDenied + "\nand 2 more";
  const auto [title, message] = closeAlert();
  EXPECT_EQ(title, "Not deleted");
  EXPECT_EQ(message, text);
  std::string line = text;
  // The log holds the alert message on one line, its newlines turned into spaces.
  std::replace(line.begin(), line.end(), '\n', ' ');
  EXPECT_TRUE(log.Has("shown: Not deleted: " + line));
  // Each of the five files is still logged on its own line, though the alert names only three.
  EXPECT_EQ(log.Count("gallery: file " + day.string() + "/"), 5);
  EXPECT_TRUE(log.Has("gallery: file " + day.string() + "/1?x?y.jpg not deleted: " + kDenied));
  EXPECT_EQ(vc->selection().size(), 5u);
  EXPECT_EQ(vc->btnDelete->currentTitle(), "Delete(5)");
}

// A day folder that its last file's delete leaves empty but cannot be removed stays as a section
// without rows, and the alert names it; one that still holds files is meant to stay. A file
// already gone is deleted as far as the user is concerned; one that is a folder holding something
// now is not deleted, and says why.
TEST_F(Gallery, AFolderLeftBehindIsNamedAndAFileAlreadyGoneIsNot) {
  skyhop_test::OwnerAccessOnly ownerOnly;
  const fs::path media = documents() / "Image";
  touch(media / "20240101" / "1200000.jpg");
  for (const char* name : {"0800000.jpg", "0900000.jpg", "1000000.jpg", "1100000.jpg"}) touch(media / "20240102" / name);
  auto vc = open<skyhop::PhotoListVC>("PhotoListVC");
  auto& tv = *vc->tableviewPhotoList;
  ASSERT_EQ(tv.numberOfRowsInSection(1), 4);
  // Now the Image folder refuses changes, so the day folders in it cannot be removed, while files
  // inside the day folders can still be deleted.
  skyhop_test::ReadOnlyFolder readOnly(media);
  ASSERT_TRUE(readOnly.refused()) << "the folder's mode does not hold";
  ASSERT_TRUE(drv->press(vc->btnDelete.get()));
  // Selects the only file of 20240101, then 0800000, 0900000 and 1100000 from 20240102.
  for (IndexPath ip : std::vector<IndexPath>{{0, 0}, {1, 0}, {1, 1}, {1, 3}}) tv.userTappedRow(ip);
  // Meanwhile, behind the gallery's back.
  fs::remove(media / "20240102" / "0900000.jpg");
  fs::remove(media / "20240102" / "1100000.jpg");
  // 1100000.jpg is now a folder holding a file, so deleting it fails as not empty, while
  // 0900000.jpg is simply gone.
  touch(media / "20240102" / "1100000.jpg" / "x");
  skyhop_test::LogLines log;
  deleteRows(*vc, {});
  const auto [title, message] = closeAlert();
  EXPECT_EQ(title, "Not deleted");
  // Two failures are named: the emptied day folder, written as folder and its day, and the
  // replaced entry with the text for ENOTEMPTY; the missing file counts as deleted and is not
  // mentioned.
  EXPECT_EQ(message, "folder 20240101: " + kDenied + "\n20240102/1100000.jpg: " + std::strerror(ENOTEMPTY));
  EXPECT_TRUE(log.Has("gallery: folder " + (media / "20240101").string() + " not deleted: " + kDenied));
  EXPECT_FALSE(fs::exists(media / "20240101" / "1200000.jpg"));
  EXPECT_FALSE(fs::exists(media / "20240102" / "0800000.jpg"));
  // 20240101 stays as a section without rows, and 20240102 lists only 1000000.jpg, the one file
  // never selected, since a folder is not listed as a row.
  EXPECT_EQ(sectionTitles(*vc), (std::vector<std::string>{"20240101", "20240102"}));
  EXPECT_EQ(tv.numberOfRowsInSection(0), 0);
  ASSERT_EQ(tv.numberOfRowsInSection(1), 1);
  EXPECT_EQ(vc->folders()[1].files[0].name, "1000000.jpg");
  // Nothing stays selected, as neither failure is a listed row.
  EXPECT_TRUE(vc->selection().empty());
  EXPECT_EQ(vc->btnDelete->currentTitle(), "Delete(0)");
}
