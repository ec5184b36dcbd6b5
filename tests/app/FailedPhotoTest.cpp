// Photos that cannot be saved or are saved with a fault, taken every way the flight screen takes
// one, through the program's own module controllers: the first family's with a scripted device
// shot, the second family's against the simulated module on loopback.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DEV_Net_SDK/NotifyMessage.h"
#include "app/Endpoints.h"
#include "app/FlightScreenModules.h"
#include "app/KZ47Control.h"
#include "app/KZ58Control.h"
#include "app/LogoView.h"
#include "app/MainViewController.h"
#include "app/TalvoClient.h"
#include "app/TopView.h"
#include "platform/AlertView.h"
#include "platform/FileBytes.h"
#include "platform/Image.h"
#include "platform/Jpeg.h"
#include "platform/NavigationController.h"
#include "platform/NoReplaceRename.h"
#include "tests/app/ScreenFixture.h"
#include "tests/support/FileSizeLimit.h"
#include "tools/modsim/second/SecondModule.h"

namespace {

namespace fs = std::filesystem;
using skyhop::MainViewController;

// What the scripted device shot hands over (set before a shot, read on the work queue after),
// or that the shot fails.
std::vector<uint8_t> g_shot;
bool g_shotFails = false;

skyhop::KZ47SdkCalls ScriptedShot() {
  skyhop::KZ47SdkCalls c;
  c.DevShot = [](DEVNET_DeviceHandle, uint32_t, int, uint8_t* buffer, uint32_t* length) {
    if (g_shotFails || g_shot.size() > *length) return 0;
    std::memcpy(buffer, g_shot.data(), g_shot.size());
    *length = static_cast<uint32_t>(g_shot.size());
    return 1;
  };
  return c;
}

// The program's modules, with a step that runs once a photo's name is chosen and before the
// module is asked for the photo (on the work queue).
class ModulesBeforeTheShot : public skyhop::ConnectedModules {
 public:
  using ConnectedModules::ConnectedModules;
  int snapPhoto(int32_t connect, const std::string& path, std::string* placed, std::string* why) override {
    if (beforeShot) beforeShot(path);
    return ConnectedModules::snapPhoto(connect, path, placed, why);
  }
  std::function<void(const std::string&)> beforeShot;
};

// While it lives, every day folder of photos fails to sync with EIO.
class DayFolderSyncFault {
 public:
  explicit DayFolderSyncFault(fs::path images) {
    platform::setSyncFolderFaultForTests([images = std::move(images)](const fs::path& dir) {
      std::error_code ec;
      return fs::equivalent(dir.parent_path(), images, ec) ? EIO : 0;
    });
  }
  ~DayFolderSyncFault() { platform::setSyncFolderFaultForTests({}); }
  DayFolderSyncFault(const DayFolderSyncFault&) = delete;
  DayFolderSyncFault& operator=(const DayFolderSyncFault&) = delete;
};

size_t FilesIn(const fs::path& dir) {
  std::error_code ec;
  size_t n = 0;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
    n += it->is_regular_file();
  return n;
}

enum class Way { FirstFamilyButton, FirstFamilyKey, SecondFamilyButton, ModulePhoto };
enum class Cause {
  None,
  FolderNotMade,
  FileSizeLimit,
  FolderNotSynced,
  EveryNameTaken,
  CutShort,
  TooLarge,
  AlbumNotAFolder,
  NotAPicture,
  NoPhoto,
  Damaged
};

const char* WayName(Way w) {
  switch (w) {
    case Way::FirstFamilyButton: return "first family, photo button";
    case Way::FirstFamilyKey: return "first family, module key";
    case Way::SecondFamilyButton: return "second family, photo button";
    case Way::ModulePhoto: return "second family, photo taken on the module";
  }
  return "";
}

const char* CauseName(Cause c) {
  switch (c) {
    case Cause::None: return "saved";
    case Cause::FolderNotMade: return "the photo folder cannot be made";
    case Cause::FileSizeLimit: return "the file-size limit (a full disk)";
    case Cause::FolderNotSynced: return "the day folder cannot be synced";
    case Cause::EveryNameTaken: return "every _NN name taken";
    case Cause::CutShort: return "the module's packet cuts the photo short";
    case Cause::TooLarge: return "the module's photo is larger than the stream buffer";
    case Cause::AlbumNotAFolder: return "the album is a file";
    case Cause::NotAPicture: return "the module's bytes are framed as a JPEG but hold no picture";
    case Cause::NoPhoto: return "the module's shot fails";
    case Cause::Damaged: return "the module's photo fails its JPEG check";
  }
  return "";
}

// Smaller than every photo of the fixture.
constexpr rlim_t kFileSizeLimit = 256;

// One start and one end marker, as a module's JPEG has, and nothing that decodes between them.
const std::vector<uint8_t> kNotAPicture = {0xFF, 0xD8, 'n', 'o', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e', 0xFF, 0xD9};
// Two start markers: the second family's snapshot check refuses it.
const std::vector<uint8_t> kDamaged = {0xFF, 0xD8, 0xFF, 0xD8, 'c', 'u', 't', 0xFF, 0xD9};

class FailedPhoto : public skyhop_test::ScreenFixture {
 protected:
  void SetUp() override {
    ScreenFixture::SetUp();
    jpeg = platform::encodeJpeg(*platform::Image::filled(64, 48, platform::Color::rgb(200, 40, 10)), 80);
    ASSERT_GT(jpeg.size(), kFileSizeLimit);
    g_shot = jpeg;
    modsim::SecondModule::Options o;
    o.host = "127.0.0.1";
    o.snapshotJpeg = jpeg;  // no clip: the stream carries heartbeats and module photos only
    second = std::make_unique<modsim::SecondModule>(std::move(o));
    ASSERT_TRUE(second->start());
    skyhop::endpoints().secondFamilyHost = "127.0.0.1";
    skyhop::endpoints().secondFamilyStreamPort = second->streamPort();
    skyhop::endpoints().secondFamilyCommandPort = second->commandPort();

    MainViewController::registerNib();
    mvc = platform::ViewController::instantiateAs<MainViewController>("MainViewController");
    nav = std::make_shared<platform::NavigationController>(mvc);
    nav->setNavigationBarHidden(true);
    win->setRootViewController(nav);
    // The families are connected by the test, not by the manage thread.
    mvc->StopManageThread();
    ASSERT_TRUE(drv->pumpUntil([&] { return !mvc->manageThreadRunning(); }, 10000));
    mvc->g_47_control.store(nullptr);
    mvc->kz47Control = std::make_unique<skyhop::KZ47Control>(mvc->h264_queue, mvc.get(), skyhop::KZ47Accounts(),
                                                            ScriptedShot());
    mvc->g_47_control.store(mvc->kz47Control.get());
    auto m = std::make_unique<ModulesBeforeTheShot>(*mvc);
    modules = m.get();
    mvc->modules = std::move(m);
    ASSERT_TRUE(drv->press(mvc->logoView->btnEnter.get()));
    mvc->kz58Control->StartKZ58();
    ASSERT_TRUE(drv->pumpUntil([&] { return second->stats().previewRequests >= 1; }, 10000));
  }

  void TearDown() override {
    if (mvc) {
      drv->pumpUntil([&] { return mvc->snap_finished.load(); }, 10000);
      win->setRootViewController(nullptr);
    }
    nav.reset();
    mvc.reset();
    skyhop::CloseTcpSocket();
    second.reset();
    ScreenFixture::TearDown();
  }

  // Takes a photo `way`; for a module photo, `announced` is the JPEG length its packet claims.
  void take(Way way, const std::vector<uint8_t>& photo, std::optional<uint32_t> announced) {
    switch (way) {
      case Way::FirstFamilyButton:
      case Way::SecondFamilyButton:
        mvc->g_connect = way == Way::FirstFamilyButton ? skyhop::kConnectFirstFamily : skyhop::kConnectSecondFamily;
        ASSERT_TRUE(drv->press(mvc->topView->btnPhoto.get()));
        break;
      case Way::FirstFamilyKey: {
        mvc->g_connect = skyhop::kConnectFirstFamily;
        devnet::NotifyMessage key;
        key.btType = 83;
        key.btFlag = 1;
        skyhop::KZ47Control::fNotifyCB(&key, mvc->kz47Control.get());
        break;
      }
      case Way::ModulePhoto:
        mvc->g_connect = skyhop::kConnectSecondFamily;
        second->sendModulePhoto(photo, announced ? int64_t{*announced} : -1);
        break;
    }
  }

  std::vector<platform::AlertView*> alerts() { return drv->findAll<platform::AlertView>(); }

  std::vector<uint8_t> jpeg;
  std::unique_ptr<modsim::SecondModule> second;
  std::shared_ptr<MainViewController> mvc;
  std::shared_ptr<platform::NavigationController> nav;
  ModulesBeforeTheShot* modules = nullptr;
};

// Every way a photo is taken, each with the faults that keep it from being saved or that it is
// saved with: an alert on the flight screen says which and why. A photo not saved reaches no album
// and plays no shutter; a saved one (its folder not synced, or its album copy failed) stays on disk
// and plays the shutter as one saved without a fault does, which shows no alert. What the module
// delivered that is no picture is kept where it was saved.
TEST_F(FailedPhoto, EveryWayOfTakingAPhotoSaysWhatWentWrongAndWhy) {
  struct Case {
    Way way;
    Cause cause;
    std::string title;  // empty: no alert
    std::string message;
    bool kept;     // a file of the photo stays in the photo folder
    bool inAlbum;  // ... with its copy in the album
  };
  const std::string notSaved = "Photo not saved", notSyncedTitle = "Photo saved, but its folder cannot be synced",
                    notInAlbum = "Not copied to the album";
  const std::string notADirectory = std::strerror(ENOTDIR), tooLarge = std::strerror(EFBIG),
                    notSynced = std::strerror(EIO), unreadable = "the module's picture cannot be read";
  std::vector<Case> cases;
  for (Way way : {Way::FirstFamilyButton, Way::FirstFamilyKey, Way::SecondFamilyButton, Way::ModulePhoto}) {
    cases.push_back({way, Cause::None, "", "", true, true});
    cases.push_back({way, Cause::FolderNotMade, notSaved, notADirectory, false, false});
    cases.push_back({way, Cause::FileSizeLimit, notSaved, tooLarge, false, false});
    cases.push_back({way, Cause::FolderNotSynced, notSyncedTitle, notSynced, true, true});
    // The module photo's name is chosen where it is saved: its own faults stand in.
    if (way != Way::ModulePhoto) cases.push_back({way, Cause::EveryNameTaken, notSaved, "no free name", false, false});
    cases.push_back({way, Cause::AlbumNotAFolder, notInAlbum, notADirectory, true, false});
    // The first family's picture is drawn again before it is saved: one that does not decode
    // never reaches a file.
    const bool firstFamily = way == Way::FirstFamilyButton || way == Way::FirstFamilyKey;
    cases.push_back({way, Cause::NotAPicture, notSaved, unreadable, !firstFamily, false});
  }
  // The photo asked of the module does not come.
  for (Way way : {Way::FirstFamilyButton, Way::FirstFamilyKey})
    cases.push_back({way, Cause::NoPhoto, notSaved, "the module gave no photo", false, false});
  cases.push_back({Way::SecondFamilyButton, Cause::Damaged, notSaved, "the module's photo is damaged", false, false});
  cases.push_back({Way::ModulePhoto, Cause::CutShort, notSaved, "the module's photo is cut short", false, false});
  cases.push_back({Way::ModulePhoto, Cause::TooLarge, notSaved, "the module's photo is too large", false, false});

  const fs::path images = platform::Paths::documents() / "Image", album = platform::Paths::album();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(WayName(c.way)) + ": " + CauseName(c.cause));
    std::error_code ec;
    fs::remove_all(images, ec);
    fs::remove_all(album, ec);
    fs::create_directories(album);
    platform::clearPlayedSystemSounds();

    std::vector<uint8_t> photo = jpeg;
    std::optional<uint32_t> announced;
    std::optional<skyhop_test::FileSizeLimit> sizeLimit;
    std::optional<DayFolderSyncFault> syncFault;
    size_t earlier = 0;  // files the fixture put in the photo folder
    switch (c.cause) {
      case Cause::FolderNotMade:
        fs::create_directories(images.parent_path());
        std::ofstream(images) << "a file where the photo folder goes";
        break;
      case Cause::FileSizeLimit: sizeLimit.emplace(kFileSizeLimit); break;
      case Cause::FolderNotSynced: syncFault.emplace(images); break;
      case Cause::EveryNameTaken:
        earlier = platform::kMaxNameSuffix + 1;
        modules->beforeShot = [](const std::string& path) {
          for (int n = 0; n <= platform::kMaxNameSuffix; ++n)
            std::ofstream(platform::free_name_candidate(path, n)) << "an earlier photo";
        };
        break;
      case Cause::CutShort: announced = static_cast<uint32_t>(photo.size() + 1); break;
      case Cause::TooLarge: photo.resize(300000, 0); break;
      case Cause::AlbumNotAFolder:
        fs::remove(album, ec);
        std::ofstream(album) << "a file where the album goes";
        break;
      case Cause::NotAPicture:
        photo = kNotAPicture;
        g_shot = kNotAPicture;
        second->setSnapshotJpeg(kNotAPicture);
        break;
      case Cause::NoPhoto: g_shotFails = true; break;
      case Cause::Damaged: second->setSnapshotJpeg(kDamaged); break;
      case Cause::None: break;
    }

    take(c.way, photo, announced);
    // A photo not saved plays no shutter; every saved one does.
    const bool heard = c.title != notSaved;
    const bool ended = drv->pumpUntil(
        [&] {
          return mvc->snap_finished.load() && (!c.inAlbum || FilesIn(album) == 1) &&
                 (!heard || !platform::playedSystemSounds().empty()) && (c.title.empty() || !alerts().empty());
        },
        10000);
    drv->pumpFor(20);
    // Lifted before anything is reported: a report to a file must not meet the limit.
    sizeLimit.reset();
    EXPECT_TRUE(ended) << "the photo did not reach the album, the shutter was not heard or no alert came";
    const auto shown = alerts();
    EXPECT_EQ(shown.size(), c.title.empty() ? 0u : 1u);
    if (!shown.empty()) {
      EXPECT_EQ(shown[0]->title(), c.title);
      EXPECT_EQ(shown[0]->message(), c.message);
      EXPECT_EQ(shown[0]->numberOfButtons(), 1);
    }
    EXPECT_EQ(FilesIn(images), earlier + (c.kept ? 1 : 0));
    EXPECT_EQ(FilesIn(album), c.inAlbum ? 1u : 0u);
    EXPECT_EQ(platform::playedSystemSounds(),
              heard ? std::vector<platform::SystemSoundID>{1108u} : std::vector<platform::SystemSoundID>{});
    for (platform::AlertView* a : shown) a->dismissWithClickedButtonIndex(0);
    modules->beforeShot = nullptr;
    g_shot = jpeg;
    g_shotFails = false;
    second->setSnapshotJpeg(jpeg);
    fs::remove(images, ec);  // the file of FolderNotMade
    fs::remove(album, ec);   // the file of AlbumNotAFolder
  }
}

}  // namespace
