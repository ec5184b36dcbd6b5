// The playback-selection screen, the SD-card list with its download panel, the card replay, card
// recording and the second family's replay, download and module-key callbacks.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/DevPlaybackView.h"
#include "app/DownloadTempFile.h"
#include "app/KZ58Control.h"
#include "app/MainViewController.h"
#include "app/NoVideoNotice.h"
#include "app/PhotoListVC.h"
#include "app/TalvoClient.h"
#include "app/TalvoProtocol.h"
#include "app/TopView.h"
#include "app/VRView.h"
#include "app/VideoListVC.h"
#include "platform/ActivityIndicatorView.h"
#include "platform/ImageNamed.h"
#include "platform/MainQueue.h"
#include "platform/LocalizedString.h"
#include "platform/Log.h"
#include "platform/NavigationController.h"
#include "platform/TableViewCell.h"

namespace skyhop {

namespace {

using platform::Button;
using platform::LayoutClass;
using platform::Rect;

LayoutClass layout() { return platform::Device::layoutClass(); }

KZ58Control* secondFamily(const MainViewController& m) { return dynamic_cast<KZ58Control*>(m.g_58_control.load()); }

struct SelectFrames {
  Rect panel, ret, photos, videos, card;
};

SelectFrames selectFrames(LayoutClass c, bool card) {
  switch (c) {
    case LayoutClass::Pad:
      return card ? SelectFrames{{0, 0, 1024, 768}, {24, 14, 108, 108}, {140, 300, 180, 180}, {380, 280, 230, 230},
                                 {670, 280, 230, 230}}
                  : SelectFrames{{0, 0, 1024, 768}, {24, 14, 108, 108}, {190, 300, 180, 180}, {600, 280, 230, 230}, {}};
    case LayoutClass::FourInch:
      return card ? SelectFrames{{0, 0, 568, 320}, {12, 7, 55, 52}, {50, 105, 120, 120}, {203, 85, 155, 155},
                                 {380, 85, 155, 155}}
                  : SelectFrames{{0, 0, 568, 320}, {12, 7, 55, 52}, {80, 105, 120, 120}, {329, 85, 155, 155}, {}};
    case LayoutClass::ThreeAndHalfInch:
    default:
      return card ? SelectFrames{{0, 0, 480, 320}, {12, 7, 52, 49}, {30, 105, 120, 120}, {157, 85, 155, 155},
                                 {305, 85, 155, 155}}
                  : SelectFrames{{0, 0, 480, 320}, {12, 7, 52, 49}, {80, 105, 120, 120}, {250, 85, 155, 155}, {}};
  }
}

struct ListFrames {
  Rect list, bar, table, ret;
};

ListFrames listFrames(LayoutClass c) {
  switch (c) {
    case LayoutClass::Pad: return {{0, 0, 1024, 768}, {0, 0, 1024, 70}, {0, 70, 1024, 698}, {6, -12, 108, 108}};
    case LayoutClass::FourInch: return {{0, 0, 568, 320}, {0, 0, 568, 40}, {0, 40, 568, 280}, {6, -4, 55, 52}};
    case LayoutClass::ThreeAndHalfInch:
    default: return {{0, 0, 480, 320}, {0, 0, 480, 40}, {0, 40, 480, 280}, {6, -4, 52, 49}};
  }
}

struct DownloadFrames {
  Rect panel, status, slider, done;
  double font;  // 0: the default
};

// The status label holds two lines of its font (a failure with its reason), centred where one was.
DownloadFrames downloadFrames(LayoutClass c) {
  switch (c) {
    case LayoutClass::Pad:
      return {{0, 0, 1024, 768}, {112, 270, 800, 80}, {262, 354, 500, 60}, {452, 440, 120, 50}, 30};
    case LayoutClass::FourInch:
      return {{0, 0, 568, 320}, {44, 113, 480, 44}, {136, 160, 295, 31}, {254, 210, 60, 30}, 0};
    case LayoutClass::ThreeAndHalfInch:
    default: return {{0, 0, 480, 320}, {20, 113, 440, 44}, {92, 160, 295, 31}, {210, 210, 60, 30}, 0};
  }
}

// The card path and the name of the row, when the row exists.
bool rowEntry(const MainViewController& m, int row, std::string* path, std::string* name) {
  if (row < 0 || static_cast<size_t>(row) >= m.DevHDFileNameArray.size() ||
      static_cast<size_t>(row) >= m.DevHDFilePathArray.size())
    return false;
  if (path) *path = m.DevHDFilePathArray[static_cast<size_t>(row)];
  if (name) *name = m.DevHDFileNameArray[static_cast<size_t>(row)];
  return true;
}

int32_t toSeconds(const std::vector<std::string>& a, int row) {
  if (row < 0 || static_cast<size_t>(row) >= a.size()) return 0;
  return static_cast<int32_t>(std::strtoll(a[static_cast<size_t>(row)].c_str(), nullptr, 10));
}

// Local path of a downloaded recording: the download folder and the file name.
std::string downloadPath(const std::string& dir, const std::string& name) {
  return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Why card recording does not start when the module's heartbeat reports no card.
constexpr char kNoCardInModule[] = "there is no card in the module";
constexpr const char* kCardRecordNotChanged = "cardRecordNotChanged_localized";

// The file a download is written to until it is complete; no gallery filter lists it.
constexpr const char* kDownloadTempName = "tmpfile.tmp";

// A delete that failed so may have been carried out: the request reached the module, and its
// answer did not come whole.
bool mayHaveBeenDeleted(const std::string& why) {
  return why == kModuleNoAnswer || why == kModuleConnectionBroke || why == kModuleBadReply;
}

}  // namespace

// Data source and delegate of the card table: one section, a row per recording.
class MainViewController::CardListTable : public platform::TableViewDataSource, public platform::TableViewDelegate {
 public:
  explicit CardListTable(MainViewController& owner) : m_(owner) {}
  int numberOfRowsInSection(platform::TableView*, int) override { return static_cast<int>(m_.DevHDFileNameArray.size()); }
  std::shared_ptr<platform::TableViewCell> cellForRowAtIndexPath(platform::TableView* tv, platform::IndexPath ip) override;
  platform::TableViewCellEditingStyle editingStyleForRowAtIndexPath(platform::TableView*, platform::IndexPath) override {
    return platform::TableViewCellEditingStyle::None;
  }

 private:
  MainViewController& m_;
};

std::shared_ptr<platform::TableViewCell> MainViewController::CardListTable::cellForRowAtIndexPath(
    platform::TableView* tv, platform::IndexPath ip) {
  static const std::string kId = "Cell-fileList";
  auto cell = tv->dequeueReusableCellWithIdentifier(kId);
  if (!cell) cell = std::make_shared<platform::TableViewCell>(platform::TableViewCellStyle::Default, kId);
  std::string name;
  rowEntry(m_, ip.row, nullptr, &name);
  cell->textLabel()->setText(name);
  cell->textLabel()->setFont(platform::Font::systemFont(layout() == LayoutClass::Pad ? 30 : 16));
  cell->textLabel()->setTextColor(platform::Color::black());
  const std::string local = downloadPath(m_.RecDirPath, name);
  std::printf("strDownloadFilePath=%s tmp_downloadFilename=%s\n", local.c_str(), name.c_str());

  platform::View* content = cell->contentView();
  if (content->subviews().size() < 4) {
    const double w = m_.view()->frame().width;
    struct RowButton {
      int tag;
      double x;
      const char* normal;
      const char* lit;
      void (MainViewController::*action)(Button*);
    };
    const RowButton buttons[] = {
        {1, w - 185, "play_g-hd.png", "play_gh-hd.png", &MainViewController::PlayBack},
        {2, w - 115, "delete-hd.png", "delete_h-hd.png", &MainViewController::DeleteCard},
        {3, w - 50, "download-hd.png", "download_h-hd.png", &MainViewController::Download},
    };
    for (const RowButton& b : buttons) {
      auto btn = std::make_shared<Button>(Rect{b.x, 3, 40, 38});
      btn->setTag(b.tag);
      btn->setImage(platform::imageNamed(b.normal), platform::ControlStateNormal);
      btn->setImage(platform::imageNamed(b.lit), platform::ControlStateHighlighted);
      btn->setImage(platform::imageNamed(b.lit), platform::ControlStateSelected);
      MainViewController* owner = &m_;
      auto action = b.action;
      btn->addTarget(platform::ControlEventTouchUpInside, [owner, action](Button* s) { (owner->*action)(s); });
      content->addSubview(btn);
    }
  }
  // Downloaded already: no download button.
  if (platform::View* dl = content->viewWithTag(3)) dl->setHidden(GetFileSize(local) >= 1);
  return cell;
}

void MainViewController::InitPlaybackViews() {
  if (viewPlaybackSelect) return;
  cardListTable_ = std::make_shared<CardListTable>(*this);
  VideoListVC::registerNib();
  PhotoListVC::registerNib();

  viewPlaybackSelect = std::make_shared<platform::View>();
  viewPlaybackSelect->setBackgroundColor(platform::Color::rgb(30, 30, 30));
  btnPlaybackSelectReturn = std::make_shared<Button>();
  btnGalleryPhoto = std::make_shared<Button>();
  btnGalleryVideo = std::make_shared<Button>();
  btnGalleryCard = std::make_shared<Button>();
  btnPlaybackSelectReturn->addTarget(platform::ControlEventTouchUpInside,
                                     [this](Button* b) { TouchUpInside_PlaybackSelectReturn(b); });
  btnGalleryPhoto->addTarget(platform::ControlEventTouchUpInside, [this](Button* b) { TouchUpInside_GalleryPhoto(b); });
  btnGalleryVideo->addTarget(platform::ControlEventTouchUpInside, [this](Button* b) { TouchUpInside_GalleryVideo(b); });
  btnGalleryCard->addTarget(platform::ControlEventTouchUpInside, [this](Button* b) { TouchUpInside_DevPlaybackList(b); });
  for (auto* b : {&btnPlaybackSelectReturn, &btnGalleryPhoto, &btnGalleryVideo, &btnGalleryCard})
    viewPlaybackSelect->addSubview(*b);

  viewDevPlaybackList = std::make_shared<platform::View>();
  viewDevPlaybackList->setBackgroundColor(platform::Color::white());
  viewDevPlaybackBar = std::make_shared<platform::View>();
  viewDevPlaybackBar->setBackgroundColor(platform::Color::rgb(240, 240, 240));
  btnDevPlaybackReturn = std::make_shared<Button>();
  btnDevPlaybackReturn->setImage(platform::imageNamed("return.png"));
  btnDevPlaybackReturn->addTarget(platform::ControlEventTouchUpInside,
                                  [this](Button* b) { TouchUpInside_DevPlaybackReturn(b); });
  btnSearchRemoteRec = std::make_shared<Button>();
  btnSearchRemoteRec->addTarget(platform::ControlEventTouchUpInside,
                                [this](Button* b) { TouchUpInside_SearchRemoteRec(b); });
  tableViewDevPlayback = std::make_shared<platform::TableView>();
  cardListBusy = std::make_shared<platform::ActivityIndicatorView>(platform::ActivityIndicatorViewStyle::Gray);
  tableViewDevPlayback->setDataSource(cardListTable_.get());
  tableViewDevPlayback->setTableDelegate(cardListTable_.get());
  viewDevPlaybackBar->addSubview(btnDevPlaybackReturn);
  viewDevPlaybackBar->addSubview(btnSearchRemoteRec);
  viewDevPlaybackList->addSubview(tableViewDevPlayback);
  viewDevPlaybackList->addSubview(viewDevPlaybackBar);

  viewDownload = std::make_shared<platform::View>();
  viewDownloadBg = std::make_shared<platform::View>();
  viewDownloadBg->setBackgroundColor({0, 0, 0, 178});
  lblDownloadStatus = std::make_shared<platform::Label>();
  lblDownloadStatus->setTextColor(platform::Color::white());
  lblDownloadStatus->setTextAlignment(platform::TextAlignment::Center);
  lblDownloadStatus->setNumberOfLines(2);
  sliderDownload = std::make_shared<platform::Slider>();
  sliderDownload->setUserInteractionEnabled(false);
  btnDownloadDone = std::make_shared<Button>();
  btnDownloadDone->setTitleColor(platform::Color::white());
  btnDownloadDone->setBackgroundColor(platform::Color::rgb(47, 112, 225));
  btnDownloadDone->addTarget(platform::ControlEventTouchUpInside, [this](Button* b) { TouchUpInside_DownloadDone(b); });
  viewDownload->addSubview(viewDownloadBg);
  viewDownload->addSubview(lblDownloadStatus);
  viewDownload->addSubview(sliderDownload);
  viewDownload->addSubview(btnDownloadDone);
  viewDownload->setHidden(true);
}

void MainViewController::ShowPlaybackSelect() {
  InitPlaybackViews();
  setViewState(kViewPlaybackSelect);
  const bool card = g_connect.load() == kConnectSecondFamily && modules && modules->getCardStatus();
  const SelectFrames f = selectFrames(layout(), card);
  viewPlaybackSelect->setFrame(f.panel);
  btnPlaybackSelectReturn->setFrame(f.ret);
  btnGalleryPhoto->setFrame(f.photos);
  btnGalleryVideo->setFrame(f.videos);
  btnGalleryCard->setFrame(f.card);
  btnPlaybackSelectReturn->setImage(platform::imageNamed("return.png"));
  btnGalleryPhoto->setImage(platform::imageNamed("pictures.png"));
  btnGalleryVideo->setImage(platform::imageNamed("videos.png"));
  btnGalleryCard->setImage(platform::imageNamed("videosCard.png"));
  btnGalleryCard->setHidden(!card);
  view()->addSubview(viewPlaybackSelect);
}

void MainViewController::TouchUpInside_PlaybackSelectReturn(Button*) {
  viewPlaybackSelect->removeFromSuperview();
  setViewState(kViewFlight);
  if (!modules) return;
  modules->setPlaybackStatus(false);
  if (vrView && vrView->isDescendantOfView(view()))
    modules->ChangeDecodeImgView(vrView->imgLeft, vrView->imgRight);
  else
    modules->ChangeDecodeImgView(imgPlayerView, nullptr);
}

void MainViewController::TouchUpInside_GalleryPhoto(Button*) {
  if (!photoListVC) photoListVC = platform::ViewController::instantiateAs<PhotoListVC>("PhotoListVC");
  if (photoListVC && navigationController()) navigationController()->pushViewController(photoListVC, true);
}

void MainViewController::TouchUpInside_GalleryVideo(Button*) {
  if (!videoListVC) videoListVC = platform::ViewController::instantiateAs<VideoListVC>("VideoListVC");
  if (videoListVC && navigationController()) navigationController()->pushViewController(videoListVC, true);
}

void MainViewController::TouchUpInside_DevPlaybackList(Button*) {
  createSaveDir();
  const ListFrames f = listFrames(layout());
  viewDevPlaybackList->setFrame(f.list);
  viewDevPlaybackBar->setFrame(f.bar);
  tableViewDevPlayback->setFrame(f.table);
  btnDevPlaybackReturn->setFrame(f.ret);
  btnSearchRemoteRec->setHidden(true);
  setViewState(kViewCardList);
  tableViewDevPlayback->setAllowsSelection(false);
  viewPlaybackSelect->addSubview(viewDevPlaybackList);
  TouchUpInside_SearchRemoteRec(nullptr);
}

void MainViewController::TouchUpInside_SearchRemoteRec(Button*) {
  if (g_connect.load() != kConnectSecondFamily || secondFamily(*this) == nullptr) return;
  // The list fills when the module answers; the wheel turns until then.
  const uint32_t search = ++cardSearches;
  cardListSearch = search;
  cardSearchWaiting = true;
  showCardListBusy();
  moduleSteps.post("card list", [this, search] {
    if (search != cardListSearch.load()) {
      moduleSteps.dropped("card list", nullptr, "the list was left or searched again");
      return;
    }
    auto list = std::make_shared<std::vector<CardRecording>>();
    const bool ok = KZ58Control::searchCardRecordings(list.get());
    const std::string why = ok ? std::string() : talvo_command_failure();
    onMain([search, list, ok, why](MainViewController& m) { m.cardListArrived(search, *list, ok, why); });
  }, "cardListFailed_localized");
}

void MainViewController::showCardListBusy() {
  if (!cardListBusy) return;
  if (!cardSearchWaiting && cardDeletesPending.empty()) {
    cardListBusy->stopAnimating();
    return;
  }
  const Rect list = viewDevPlaybackList->frame();
  const platform::Size size = cardListBusy->frame().size();
  cardListBusy->setFrame({(list.width - size.width) / 2, (list.height - size.height) / 2, size.width, size.height});
  viewDevPlaybackList->addSubview(cardListBusy);  // over the rows
  cardListBusy->startAnimating();
}

void MainViewController::cardListArrived(uint32_t search, const std::vector<CardRecording>& list, bool ok,
                                         const std::string& why) {
  if (search != cardSearches) return;  // a later search's answer is the one shown
  if (search != cardListSearch) {
    // The list was left meanwhile: what the card holds is kept for its next showing; a failure
    // is not shown on the screen the pilot went to.
    if (!ok) {
      std::printf("card list not read, the list was left: %s\n", why.c_str());
      return;
    }
  } else {
    cardSearchWaiting = false;
    showCardListBusy();
  }
  // A failed search leaves the list empty, and says so.
  if (KZ58Control* k = secondFamily(*this)) k->showCardRecordings(list);
  if (!ok) showFailureAlert("cardListFailed_localized", why);
}

void MainViewController::TouchUpInside_DevPlaybackReturn(Button*) {
  viewDevPlaybackList->removeFromSuperview();
  // A search still waiting was asked for the list left: dropped when it has not begun.
  cardListSearch = 0;
  cardSearchWaiting = false;
  showCardListBusy();
}

int MainViewController::cardRowOfButton(const platform::View* button) const {
  if (!tableViewDevPlayback) return -1;
  return tableViewDevPlayback->indexPathForRowContainingView(button).row;
}

void MainViewController::PlayBack(Button* sender) {
  const int row = cardRowOfButton(sender);
  std::string path;
  if (!rowEntry(*this, row, &path, nullptr)) return;
  char field[100];
  if (!talvo_copy_field(field, sizeof field, path.c_str())) {
    // The replay request's field would cut the path into another one.
    std::printf("card path too long to replay: %s\n", path.c_str());
    return;
  }
  if (!modules) return;
  modules->setPlayback(true, field, toSeconds(DevHDFileArrayStart, row), toSeconds(DevHDFileArrayStop, row));
  modules->setPlaybackStatus(true);
  setViewState(kViewCardReplay);
  AddDevPlaybackView();
}

void MainViewController::DeleteCard(Button* sender) {
  const int row = cardRowOfButton(sender);
  std::string path;
  if (!rowEntry(*this, row, &path, nullptr)) return;
  char filename[100];
  if (!talvo_copy_field(filename, sizeof filename, path.c_str())) {
    // A cut path could name another recording on the card.
    std::printf("card path too long to delete (%zu bytes): %s\n", path.size(), path.c_str());
    return;
  }
  std::printf("filename=%s length=%d\n", filename, static_cast<int>(std::strlen(filename)));
  if (secondFamily(*this) == nullptr) return;
  // One delete a recording at a time; the row goes when the module has answered.
  if (std::find(cardDeletesPending.begin(), cardDeletesPending.end(), path) != cardDeletesPending.end()) return;
  cardDeletesPending.push_back(path);
  showCardListBusy();
  moduleSteps.post("card delete", [this, path] {
    const bool deleted = KZ58Control::deleteCardFile(path.c_str()) == 0;
    const std::string why = deleted ? std::string() : talvo_command_failure();
    onMain([path, deleted, why](MainViewController& m) { m.cardDeleteAnswered(path, deleted, why); });
  }, "deleteFailed_localized");
}

void MainViewController::cardDeleteAnswered(const std::string& cardPath, bool deleted, const std::string& why) {
  cardDeletesPending.erase(std::remove(cardDeletesPending.begin(), cardDeletesPending.end(), cardPath),
                           cardDeletesPending.end());
  showCardListBusy();
  if (!deleted) {
    std::printf("delete of %s failed: %s\n", cardPath.c_str(), why.c_str());
    showFailureAlert("deleteFailed_localized", why);
    // The module may have deleted it and lost its answer: the list shown is asked again, so that
    // it shows what the card holds.
    if (mayHaveBeenDeleted(why) && viewDevPlaybackList->superview() != nullptr) TouchUpInside_SearchRemoteRec(nullptr);
    return;
  }
  // The row of that recording now: the list may have changed while the module answered.
  const auto at = std::find(DevHDFilePathArray.begin(), DevHDFilePathArray.end(), cardPath);
  if (at != DevHDFilePathArray.end()) {
    const auto r = static_cast<size_t>(at - DevHDFilePathArray.begin());
    for (auto* a : {&DevHDFileNameArray, &DevHDFilePathArray, &DevHDFileArrayStart, &DevHDFileArrayStop})
      if (r < a->size()) a->erase(a->begin() + static_cast<std::ptrdiff_t>(r));
    tableViewDevPlayback->reloadData();
  }
  std::printf("delete file success\n");
}

void MainViewController::Download(Button* sender) {
  const int row = cardRowOfButton(sender);
  std::string path, name;
  if (!rowEntry(*this, row, &path, &name)) return;
  std::memset(g_downloadCardFilename, 0, sizeof g_downloadCardFilename);
  std::memset(g_downloadName, 0, sizeof g_downloadName);
  const bool fits = talvo_copy_field(g_downloadCardFilename, sizeof g_downloadCardFilename, path.c_str()) &&
                    talvo_copy_field(g_downloadName, sizeof g_downloadName, name.c_str());
  createSaveDir();
  if (!fits || !talvo_safe_file_name(name)) {
    // Never a cut name nor one that leaves the download folder.
    std::printf("download refused: unusable card path or name: %s\n", path.c_str());
    ShowDownload();
    DidDownloadFailed("the recording's name cannot be used");
    return;
  }
  std::printf("g_downloadCardFilename=%s\n", g_downloadCardFilename);
  std::printf("g_downloadName=%s\n", g_downloadName);
  const std::string tmp = downloadPath(RecDirPath, kDownloadTempName);
  const std::string finalPath = downloadPath(RecDirPath, g_downloadName);
  std::printf("nstrPath=%s\n", tmp.c_str());
  std::printf("strRenameFilePath=%s\n", finalPath.c_str());
  ShowDownload();
  lblDownloadStatus->setText("");
  sliderDownload->setValue(0);
  if (KZ58Control* k = secondFamily(*this)) {
    k->setDelegate(this);
    k->StartDownload(g_downloadCardFilename, tmp.c_str(), finalPath.c_str());
  }
}

void MainViewController::removeDownloadLeftover() {
  // A download cut off by the end of a process cannot be resumed; one that another process on
  // this home is writing holds its file locked and keeps it.
  const std::string tmp = downloadPath(camlink::iCamera::documentsPath("Video/Download/"), kDownloadTempName);
  if (DownloadTempFile::RemoveLeftover(tmp)) std::printf("unfinished download removed: %s\n", tmp.c_str());
}

void MainViewController::ShowDownload() {
  const DownloadFrames f = downloadFrames(layout());
  viewDownload->setFrame(f.panel);
  viewDownloadBg->setFrame({0, 0, f.panel.width, f.panel.height});
  lblDownloadStatus->setFrame(f.status);
  sliderDownload->setFrame(f.slider);
  btnDownloadDone->setFrame(f.done);
  if (f.font > 0) {
    lblDownloadStatus->setFont(platform::Font::systemFont(f.font));
    btnDownloadDone->setTitleFont(platform::Font::systemFont(f.font));
  }
  btnDownloadDone->setTitle(platform::LocalizedString("done_localized"));
  if (viewDownload->superview() != viewDevPlaybackList.get()) viewDevPlaybackList->addSubview(viewDownload);
  viewDownload->setHidden(false);
}

void MainViewController::TouchUpInside_DownloadDone(Button*) {
  if (KZ58Control* k = secondFamily(*this)) k->StopDownload();
  viewDownload->setHidden(true);
  // A finished download hides its row's download button.
  tableViewDevPlayback->reloadData();
}

void MainViewController::TouchUpInside_DevPlaybackDone() {
  removeDevPlaybackView();
  setViewState(kViewCardList);
}

void MainViewController::InitDevPlaybackView() {
  devPlaybackView = std::make_shared<DevPlaybackView>();
  devPlaybackView->btnDevPlaybackDone->addTarget(platform::ControlEventTouchUpInside,
                                                 [this](Button*) { TouchUpInside_DevPlaybackDone(); });
}

void MainViewController::AddDevPlaybackView() {
  if (!devPlaybackView) InitDevPlaybackView();
  view()->addSubview(devPlaybackView);
  devPlaybackView->InitVRStatus();
  if (modules) modules->ChangeDecodeImgView(devPlaybackView->imgLeft, devPlaybackView->imgRight);
}

void MainViewController::removeDevPlaybackView() {
  if (devPlaybackView) devPlaybackView->removeFromSuperview();
}

uint32_t MainViewController::GetFileSize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<uint32_t>(st.st_size);
}

void MainViewController::DidPlaybackCurrentTime(int32_t current, int32_t total) {
  if (devPlaybackView) devPlaybackView->PlaybackCurrentTime(current, total);
  // A replay that reached its end sends no more pictures: that is no lost video. The next replay
  // watches again from its opening.
  if (total > 0 && current >= total && noVideoNotice && view_state.load() == kViewCardReplay)
    noVideoNotice->stopWatching();
}

void MainViewController::DidDownloadStatus(int32_t status) {
  if (status == 2) {
    DidDownloadFailed({});
    return;
  }
  const char* key = status == 1 ? "startDownload_localized" : status == 3 ? "downloadSuccess_localized" : nullptr;
  if (!key || !lblDownloadStatus) return;
  lblDownloadStatus->setText(platform::LocalizedString(key));
}

void MainViewController::DidDownloadFailed(const std::string& reason) {
  if (!lblDownloadStatus) return;
  std::string text = platform::LocalizedString("downloadError_localized");
  if (!reason.empty()) text += ": " + reason;
  lblDownloadStatus->setText(text);
  // A failure the panel shows goes to the log under the recording's name; one that reaches a
  // panel already closed (a cancel) is not seen and not logged.
  if (viewDownload && !viewDownload->hidden())
    platform::LogShown(g_downloadName[0] ? talvo_field_text(g_downloadName, sizeof g_downloadName) : "download", text);
}

void MainViewController::DidDownloadNotSynced(const std::string& reason) {
  showFailureAlert("downloadNotSynced_localized", reason);
}

void MainViewController::DidDownloadProgress(float fraction) {
  if (sliderDownload) sliderDownload->setValue(fraction);
}

void MainViewController::DidRecordFromDevice(uint8_t key) {
  if (key == 4) {
    TouchUpInside_RecordVideo(nullptr);
  } else if (key == 3 || key == 2) {
    showCardRecordIndicator(key == 2);
  }
}

void MainViewController::DidStopGyroscope() {
  ChangeLeftPanControlViewCenter();
  ChangeRightPanControlViewCenter();
}

void MainViewController::showCardRecordIndicator(bool recording) {
  if (topView) recording ? topView->StartRecordAnimation() : topView->StopRecordAnimation();
  if (vrView && vrView->isDescendantOfView(view()))
    recording ? vrView->StartRecordAnimation() : vrView->StopRecordAnimation();
}

void MainViewController::cardRecordStateArrived(uint32_t asked, bool recording) {
  if (asked != cardStateAsked.load()) return;  // another reading or change was asked since
  showCardRecordIndicator(recording);
}

void MainViewController::postCardRecordState(uint32_t asked, bool recording) {
  onMain([asked, recording](MainViewController& m) { m.cardRecordStateArrived(asked, recording); });
}

void MainViewController::showCardRecordState(uint32_t asked) {
  postCardRecordState(asked, KZ58Control::getRecPlanStatus() == 1);
}

bool MainViewController::postCardRecordChange(const char* what, std::function<void(uint32_t)> step,
                                              const char* titleKey) {
  std::lock_guard<std::mutex> lock(cardStateLock);
  const uint32_t asked = cardStateAsked.fetch_add(1) + 1;
  // A reading waiting ahead answers for the time before this change only.
  connectRead.reset();
  return moduleSteps.post(what, [step = std::move(step), asked] { step(asked); }, titleKey);
}

void MainViewController::TouchUpInside_RemoteRec(Button*) {
  // Taken on the main thread: a second tap while a toggle runs does nothing.
  if (!card_record_finished.exchange(false)) return;
  // In order with the card recording's other steps (a stop by Return, a reading at connection).
  const uint32_t session = flightSession.load();
  const bool queued = postCardRecordChange("card recording toggle", [this, session](uint32_t asked) {
    // Return came first: the module is not asked in the flight that follows.
    if (stillInFlight(session, "card recording toggle", kCardRecordNotChanged)) {
      if (g_connect.load() == kConnectSecondFamily && secondFamily(*this) != nullptr)
        cardRecordToggle(asked);
      else
        moduleSteps.dropped("card recording toggle", kCardRecordNotChanged, kNoModuleConnected);
    }
    card_record_finished.store(true);
  }, kCardRecordNotChanged);
  if (!queued) card_record_finished.store(true);
}

void MainViewController::cardRecordToggle(uint32_t asked) {
  const auto show = [this, asked](bool recording) { postCardRecordState(asked, recording); };
  // After a change, or a change that failed, the indicator shows what the module reports then;
  // `otherwise` when it cannot be read (-1: left as it was).
  const auto showReported = [&](int otherwise) {
    const int32_t now = KZ58Control::getRecPlanStatus();
    if (now >= 0) {
      show(now == 1);
    } else if (otherwise >= 0) {
      show(otherwise == 1);
    }
  };
  const int32_t plan = KZ58Control::getRecPlanStatus();
  if (plan < 0) {
    std::printf("sendGetRecPlan error\n");
    showFailureAlert("cardRecordNotChanged_localized", talvo_command_failure());
    show(false);
  } else if (plan == 1) {
    if (KZ58Control::changeRecPlan(0) >= 0) {
      std::printf("sendChangeRecPlan 0\n");
      showReported(0);
      std::printf("stop sendChangeRecPlan OK\n");
    } else {
      std::printf("sendChangeRecPlan error\n");
      showFailureAlert("cardRecordNotStopped_localized", talvo_command_failure());
      showReported(0);
    }
  } else if (secondFamily(*this)->getCardStatus() == 0) {
    std::printf("No SDCard\n");
    showFailureAlert("cardRecordNotStarted_localized", kNoCardInModule);
    show(false);
  } else if (KZ58Control::changeRecPlan(1) >= 0) {
    std::printf("sendChangeRecPlan 1\n");
    showReported(1);
  } else {
    std::printf("sendChangeRecPlan error\n");
    showFailureAlert("cardRecordNotStarted_localized", talvo_command_failure());
    showReported(-1);
  }
}

void MainViewController::StopCardRec() {
  if (g_connect.load() != kConnectSecondFamily) return;
  // Shown stopped at once; the module is asked in the background, unless the pilot is back on
  // the flight screen by then (the recording is theirs again, and the indicator shows what the
  // module reports). A recording that was shown and cannot be stopped is said so, and the
  // indicator shows what the module reports then.
  const bool shownRecording = topView && topView->getRecordAnimation();
  const uint32_t visit = flightVisits.load();
  postCardRecordChange("card recording stop", [this, shownRecording, visit](uint32_t asked) {
    if (!stillAwayFromFlight(visit, "card recording stop")) {
      if (asked == cardStateAsked.load()) showCardRecordState(asked);  // else a later step shows it
      return;
    }
    const int32_t plan = KZ58Control::getRecPlanStatus();
    if (plan == 0 || (plan == 1 && KZ58Control::changeRecPlan(0) >= 0)) return;
    const std::string why = talvo_command_failure();
    std::printf("card recording not stopped: %s\n", why.c_str());
    if (plan == 1 || shownRecording) showFailureAlert("cardRecordNotStopped_localized", why);
    if (plan == 1) {
      const int32_t now = KZ58Control::getRecPlanStatus();
      if (now >= 0) postCardRecordState(asked, now == 1);
    }
  }, shownRecording ? "cardRecordNotStopped_localized" : nullptr);
  showCardRecordIndicator(false);
}

}  // namespace skyhop
