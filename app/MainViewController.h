#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/ControlFrame.h"
#include "app/ControllerInterfaces.h"
#include "app/FlightPathView.h"
#include "app/FlightScreenModules.h"
#include "app/FrameQueue.h"
#include "app/ModuleSteps.h"
#include "app/FuncPanDelegate.h"
#include "app/Func47Delegate.h"
#include "app/Func58Delegate.h"
#include "camlink/FuncDelegate.h"
#include "camlink/iCamera.h"
#include "platform/Button.h"
#include "platform/Device.h"
#include "platform/ImageView.h"
#include "platform/Label.h"
#include "platform/Slider.h"
#include "platform/TableView.h"
#include "platform/ViewController.h"
#include "platform/WorkerThread.h"

namespace platform {
class ActivityIndicatorView;
}

namespace skyhop {

struct CardRecording;

class DevPlaybackView;
class KZ47Control;
class KZDecode;
class KZ58Control;
class NoControlNotice;
class NoVideoNotice;
class PhotoListVC;
class VideoListVC;

// Screen shown (`view_state`).
enum ViewState : int32_t {
  kViewLogo = 1,
  kViewFlight = 2,
  kViewPlaybackSelect = 3,
  kViewCardReplay = 4,
  kViewCardList = 5,
};

// Module family in use (`g_connect`).
enum ConnectState : int32_t {
  kConnectNone = 0,
  kConnectFirstFamily = 1,
  kConnectSecondFamily = 2,
};

// Capacity of the frame queue.
inline constexpr int kFrameQueueItems = 60;
// Period of the manage loop.
inline constexpr int kManagePeriodMs = 150;
// A message stays on the line this long before the manage loop clears it.
inline constexpr uint32_t kShowMsgMs = 2000;

// The flight screen, and owner of the application's run-time state: view and connection states,
// the control frame, the module controllers and the manage thread.
//
// Threads:
// - main thread: the views, `view_state`, `controlFlag`, settings writes;
// - manage thread (owned, started by StartManageThread, joined on destruction): every 150 ms starts
//   and stops decoding and the second family and runs the first family's connection step; at the
//   first pass of a new flight (flightSession) it first ends what the one before started;
// - the two send threads call getControlData: the first family's command thread (50 ms,
//   DidUdpToUartTimer47) and iCamera's UDP thread (40 ms, DidUdpToUartTimer). Building the frame
//   and handing it to its sender is one step under `cmdBufLock`; neither waits for the main thread,
//   which never takes that lock (a flip that fires refreshes its button through the main queue);
// - the module-step thread (moduleSteps, finished by the quit and the destructor before the
//   controllers go): the screens' exchanges with a module, one at a time, reporting through the
//   main queue; the main thread never waits on a module;
// - the global work queue: the photo and record steps, behind snap_finished and record_finished;
//   the quit and the destructor wait for both.
// Shared fields are atomics.
class LogoView;
class PanControlView;
class PDMenuView;
class TopView;
class TrimView;
class VRView;

class MainViewController : public platform::ViewController,
                           public camlink::FuncDelegate,
                           public Func47Delegate,
                           public Func58Delegate,
                           public FlightPathViewDelegate,
                           public FuncPanDelegate {
 public:
  // Registers the nib "MainViewController" (the main view with imgPlayerView and lblShowMsgState).
  static void registerNib();

  MainViewController();
  ~MainViewController() override;

  // What the nib supplies: the main view, the video view and the message line.
  void loadView() override;
  // Start-up, in order.
  void viewDidLoad() override;
  // Hides the navigation bar each time the controller comes back on top.
  void viewWillAppear(bool animated) override;
  // The screen shown by view state: start (logo), flight, gallery (playback select), card
  // recordings, card replay.
  std::string title() const override;

  // Rotation: fixed while control is on on the flight screen; both landscape orientations when
  // g_landscapeBoth is set, else landscape-right only.
  bool shouldAutorotate() override;
  unsigned supportedInterfaceOrientations() override;
  bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation o) override;
  void didRotateFromInterfaceOrientation(platform::InterfaceOrientation previous) override;

  // Manage thread.
  void StartManageThread();
  void StopManageThread();
  bool manageThreadRunning();
  // One pass of the loop at `tick`: message line, decoding, second family, first family.
  void managePass(uint32_t tick);
  void didKz47();

  // Control frame.
  void getControlData();
  void DidUdpToUartTimer47() override;
  void DidUdpToUartTimer() override;
  void FlighPathDrawFinshedWithLRValue(uint8_t leftRight, uint8_t forwardBack) override;
  void ChangeRollStatus();

  // Second family connected (stream thread); its card-recording state is read again.
  void DidConnectSuccess() override;
  // The frames of the family flown go to the frame queue, and none of the other (module threads).
  bool MayQueueFrame47() override;
  bool MayQueueFrame58() override;
  // Manage thread: a first-family login, live view or serial channel starts only for the flight
  // the manage loop works for, on the flight screen, while the second family is not flown; an
  // allowed live view makes the first family the one flown.
  bool MayStart47(Start47 what) override;
  // Second family's stream connection lost (stream thread): the card-recording indicator stops
  // until the module is back and tells its state.
  void DidConnectionLost() override;
  // The application became active again: rebinds the UDP sender.
  void initTHR();

  // Message line: 1 clears, 2 "Start SD Card Record", 3 "Stop SD Card Record", 7 "No Insert SD
  // Card", 8 "Wifi Device offline"; any other number only brings the line to the front.
  void ShowMsg(int32_t msgId);
  static const char* ShowMsgText(int32_t msgId);

  // Documents + "Video/Download/", created with its parents; stored in RecDirPath.
  void createSaveDir();
  // Puts a video in the system photo album (PhotoAlbum::saveVideo); a failure is logged and shown in
  // an alert.
  static void saveVideoToSystemGallery(const std::string& path);
  // The same album entry made on the calling thread at once, whatever the file's size (a finished
  // recording is not written again: the album shares its bytes when it can).
  static void saveVideoToSystemGalleryNow(const std::string& path);

  // The application is quitting (window close, the quit key, SIGINT, SIGTERM, SIGHUP), main
  // thread: once a record step, a photo step and a module step in progress have ended (each
  // bounded by its module's reply limits; module steps not yet begun are dropped), a phone
  // recording is closed and put in the album and a download cancelled, and the album copies
  // already queued (a photo the module delivered meanwhile among them) are made, before the
  // destructor stops the threads; off the logo screen the trims are stored as Return stores them
  // (a failure is logged as "quit: <title>: <reason>": no alert can show any more). A card
  // recording goes on. No recording or photo starts afterwards.
  void applicationWillTerminate();

  static uint32_t GetTickCount();

  // Screen and connection state.
  std::atomic<int32_t> view_state{kViewLogo};
  std::atomic<int32_t> g_connect{kConnectNone};
  // The flight from Enter to Return: Enter and Return each begin a new one (main thread). What a
  // module or the manage loop started for one that has ended starts nothing more.
  std::atomic<uint32_t> flightSession{0};
  // Module-step thread: the flight `session` still goes on; else the step `what` the pilot asked in
  // it is dropped and said not done (its failure's title `titleKey`).
  bool stillInFlight(uint32_t session, const char* what, const char* titleKey) const;
  // The flight the manage loop works for, taken up at a pass once the work of the one before has
  // ended (manage thread).
  std::atomic<uint32_t> manageSession{0};
  std::atomic<bool> controlFlag{true};
  // Control frames the send paths handed to their senders (the SDK's serial send or the UDP send
  // succeeded), counted by the send threads without waiting; the no-control notice reads it.
  std::atomic<uint64_t> controlFramesSent{0};

  // Bytes 0..7: the control frame; 8..15 carry nothing. Guarded by cmdBufLock.
  uint8_t cmdBuf[16] = {};
  std::mutex cmdBufLock;
  // Takes cmdBufLock for one build and send; counts in cmdBufWaits the takes that found it held
  // (a send path that waited for the other's step).
  std::unique_lock<std::mutex> lockCmdBuf();
  std::atomic<uint32_t> cmdBufWaits{0};
  // Inputs and state of the frame (sticks, trims, path, commands, flip).
  ControlFrame control;

  // The one frame queue (60 items), shared by both producers and the decoder.
  FrameQueue* h264_queue = nullptr;
  // The module controllers and the decoder as the manage thread and the send paths see them;
  // null until created.
  std::atomic<FirstFamilyControl*> g_47_control{nullptr};
  std::atomic<DecodeControl*> g_decode{nullptr};
  std::atomic<SecondFamilyControl*> g_58_control{nullptr};
  // Created on the first Enter and kept for the life of the controller.
  std::unique_ptr<camlink::iCamera> m_iCamera;
  // Owners of the first family's controller, the live decoder and the second family's controller
  // (published in g_47_control, g_decode and g_58_control for the manage thread).
  std::unique_ptr<KZ47Control> kz47Control;
  std::unique_ptr<KZDecode> kzDecode;
  std::unique_ptr<KZ58Control> kz58Control;

  // Message line.
  std::atomic<bool> showMsgflag{false};
  std::atomic<int32_t> g_msg_id{0};
  std::atomic<uint32_t> saveTickCountShowMsg{0};

  // Recording and busy guards (1 = idle).
  std::atomic<bool> recVideoFlag{false};
  std::atomic<uint32_t> recFrameCnt{0};
  std::atomic<int32_t> save_framerate{15};
  std::string videoFileName;
  std::atomic<bool> snap_finished{true};
  std::atomic<bool> record_finished{true};
  // Longest a screen change waits for a record step to end before it closes the recording.
  std::chrono::milliseconds recordStepWait{5000};
  // Waits of recordStepWait that the quit has seen end with the record step still in progress.
  std::atomic<uint32_t> quitRecordStepWaits{0};
  std::atomic<bool> card_record_finished{true};
  // Waits of the quit (and the destructor) for a photo step in progress, 5 ms each.
  std::atomic<uint32_t> quitPhotoStepWaits{0};
  // The screens' exchanges with a module, off the main thread. Tests wait on it.
  ModuleSteps moduleSteps;
  // Card-recording indicator: each reading or change of the module's state asked for takes the
  // next number, and only the answer to the last one asked is shown. A step that asks the module
  // takes its number and its place in the module steps together, under cardStateLock.
  std::atomic<uint32_t> cardStateAsked{0};
  std::mutex cardStateLock;
  // The reading asked at connection that waits for the module steps, holding the number it will
  // answer for (null: none waits). A reconnection while it waits gives it its number instead of
  // queueing another (a module that connects and never answers would fill the queue); a change
  // of the card recording asked meanwhile closes it, so that a later reading comes after the
  // change. Guarded by cardStateLock.
  std::shared_ptr<std::atomic<uint32_t>> connectRead;
  // Times the flight screen was shown (main thread writes). A step asked on leaving it
  // (Gallery's live-view stop, the card recording's stop by Return and Gallery) belongs to the
  // time away and is dropped once the flight screen shows again.
  std::atomic<uint32_t> flightVisits{0};
  // Module-step thread: the flight screen has not shown again since `visit`; else the step
  // `what` asked then is dropped (ModuleSteps::dropped, with the failure's title where the pilot
  // is to be told).
  bool stillAwayFromFlight(uint32_t visit, const char* what, const char* titleKey = nullptr) const;
  // The phone recording last opened (counts opens), and the one whose failure waits for the
  // record step in progress to end (0: none); shared, since the step reads it after releasing
  // the guard, when the controller may be gone.
  std::atomic<uint32_t> recordingSerial{0};
  std::shared_ptr<std::atomic<uint32_t>> stopAfterStep = std::make_shared<std::atomic<uint32_t>>(0);

  std::string RecDirPath;

  // --- Flight screen views (MainViewControllerViews.cpp) ---
  void InitMainView();
  void InitLogoView();
  void InitTopView();
  void InitLeftPanControlView();
  void InitRightPanControlView();
  void InitRudderTrimView();
  void InitAileronTrimView();
  void InitElevatorTrimView();
  void InitPDMenuView();
  void InitVRView();
  void InitFlightPath();
  void InitTakeoffLanding();
  void InitRoll();
  void initFlightPathDraw();
  void addLogoView();
  void removeLogoView();
  void addTopView();
  void removeTopView();
  void AddLeftPanControlView();
  void AddRightPanControlView();
  void removeLeftPanControlView();
  void removeRightPanControlView();
  void ChangeLeftPanControlViewCenter();
  void ChangeRightPanControlViewCenter();
  void addRudderTrimView();
  void addAileronTrimView();
  void addElevatorTrimView();
  void removeRudderTrimView();
  void removeAileronTrimView();
  void removeElevatorTrimView();
  void SetRudderTrimValue(int32_t v);
  void SetAileronTrimValue(int32_t v);
  void SetElevatorTrimValue(int32_t v);
  int32_t GetRudderTrimValue() const;
  int32_t GetAileronTrimValue() const;
  int32_t GetElevatorTrimValue() const;
  void addTakeoffLanding();
  void removeTakeoffLanding();
  void addRoll();
  void removeRoll();
  void addFlightPath();
  void removeFlightPath();
  void AddPDMenuView();
  void removePDMenuView();
  void bringtoTopPDMenuView();
  void AddVRView();
  void removeVRView();
  void StartPanGyroscope();
  void StopPanGyroscope();
  int GetPanGyroscopeStatus() const;
  void TouchUpInside_LogoHelp(platform::Button* sender);
  void TouchUpInside_LogoSetup(platform::Button* sender);
  // Refreshes the tilt bytes the frame reads (send threads).
  void refreshTiltMirrors();
  // Where an alert stands on the flight screen, in window points: under the top bar's buttons,
  // right of the recording time, above the sticks and the trims, so that it covers none of them
  // (nor Return, Control or the take-off and landing buttons).
  platform::Rect flightAlertArea();

  // --- Flight screen actions (MainViewControllerActions.cpp) ---
  void TouchUpInside_Drone(platform::Button* sender);
  void TouchUpInside_Return(platform::Button* sender);
  void TouchUpInside_Gallery(platform::Button* sender);
  void TouchUpInside_Control(platform::Button* sender);
  // Control on (sticks, trims and the path button shown, frames sent) or off, with the top bar
  // and the take-off and landing buttons to match.
  void setControl(bool on);
  // Height-limit mode on or off, stored at once; a store that fails is shown and the mode (and
  // the top bar) stays as stored.
  void TouchUpInside_Limited(platform::Button* sender);
  void TouchUpInside_Speed(platform::Button* sender);
  void TouchUpInside_Setup(platform::Button* sender);
  void TouchUpInside_SnapPhoto(platform::Button* sender);
  void TouchUpInside_RecordVideo(platform::Button* sender);
  void TouchUpInside_Gyroscope(platform::Button* sender);
  void TouchUpInside_ChangeOrientation(platform::Button* sender);
  void TouchUpInside_VRView(platform::Button* sender);
  void TouchUpInside_Headless(platform::Button* sender);
  void TouchUpInside_GyroCalibrate(platform::Button* sender);
  void TouchUpInside_DrawFlightPath(platform::Button* sender);
  void TouchUpInside_Takeoff(platform::Button* sender);
  void TouchUpInside_Landing(platform::Button* sender);
  void TouchUpInside_EmergencyStop(platform::Button* sender);
  void TouchUpInside_Roll(platform::Button* sender);
  void DidKeySnap47() override;
  void DidKeyRecord47() override;
  // Main queue: a photo taken on the second family's module was not saved, or was saved with a
  // fault; an alert says which and why.
  void DidPhotoFault(PhotoFault fault, const std::string& reason) override;
  // A live frame for the phone's recording, with the module's time stamp or without one.
  void DidFrameData47(const uint8_t* data, int length) override;
  void DidStampedFrameData47(const uint8_t* data, int length, uint64_t microseconds) override;
  void DidFrameData58(uint8_t* data, int length) override;
  void DidStampedFrameData58(uint8_t* data, int length, uint64_t milliseconds) override;
  // Shows how long the recording plays so far: the recorder's own time, so the file's; by the
  // frames counted at the recording's frame rate when the recorder gives none.
  void UpdateRecordVideoTime();
  // An alert with the title of `titleKey` (strings table) and the system's text of `reason`, then
  // the text of `noteKey` (strings table) when one is given, alone for an empty reason; shown from
  // the main queue, any thread. Once the quit has begun (the main queue runs no more): shown at
  // once on the main thread, never drawn but logged; on another thread only logged.
  static void showFailureAlert(const char* titleKey, const std::string& reason, const char* noteKey = nullptr);
  // The same with the system's texts of several reasons, each different one once.
  static void showFailureAlert(const char* titleKey, const std::vector<std::string>& reasons, const char* noteKey);
  // From the quit (or the destructor) until the controller has gone: failures, among them those of
  // the steps the quit waits for, are logged at once, as the main queue runs no more.
  static std::atomic<bool> quitBegun;
  // Any thread: `then` on the main queue with this controller, unless it is gone by then.
  void onMain(std::function<void(MainViewController&)> then);
  // Card recording and the playback screens (built with the SD-card screens).
  void TouchUpInside_RemoteRec(platform::Button* sender);
  void StopCardRec();
  void ShowPlaybackSelect();

  // Modules, decoder and recorder as the actions use them; tests put fakes here.
  std::unique_ptr<FlightScreenModules> modules;
  // Runs inside Enter once the flight screen is published and the UDP sender started, before the
  // screen is laid out with control off; tests hold Enter there. Unset in the program.
  std::function<void()> enterHookForTests;
  // Runs inside stopFailedRecording once the serial has been found current, before the record
  // guard is tried; tests run the next record step there. Unset in the program.
  std::function<void()> stopCheckedHookForTests;

  // Views of the logo and flight screens, built once.
  std::shared_ptr<LogoView> logoView;
  std::shared_ptr<TopView> topView;
  std::shared_ptr<PanControlView> leftPanControlView, rightPanControlView;
  std::shared_ptr<TrimView> rudderTrim, aileronTrim, elevatorTrim;
  std::shared_ptr<platform::Button> btnFlyUp, btnFlyDown, btnEmergencyStop, btnRoll, btnFlightPath;
  std::shared_ptr<PDMenuView> pdMenuView;
  std::shared_ptr<VRView> vrView;
  std::shared_ptr<FlightPathView> flightPathView;

  // --- The notices (MainViewControllerVideoWatch.cpp; main thread) ---
  // Builds the no-video notice over the main view, watching the decoder in use (g_decode) for pictures.
  void InitNoVideoNotice();
  // Builds the no-control notice over the main view, watching controlFramesSent.
  void InitNoControlNotice();
  // The no-control notice watches while the flight screen shows with Control on, counting from
  // when both began; otherwise it is off (setControl and setViewState call it).
  void watchControlFrames();
  // Publishes the screen shown (`view_state`), counting the flight screen's visits, and with it
  // watches for lost video while the flight screen or a card replay shows, and stops (the notice
  // goes) on every other screen; and for control frames (watchControlFrames). Alerts leave the
  // flight screen free (the sticks, trims and buttons beside an alert's box keep working) and hold
  // every other screen.
  void setViewState(int32_t state);
  // Where the live pictures are shown now, in the main view's points: both eyes of the card
  // replay's split view or of the VR overlay, else the one picture.
  std::vector<platform::Rect> livePictureFrames();
  std::shared_ptr<NoVideoNotice> noVideoNotice;
  std::shared_ptr<NoControlNotice> noControlNotice;


  // --- Playback selection, SD-card list, download panel and card replay
  //     (MainViewControllerCard.cpp; main thread unless noted) ---
  void InitPlaybackViews();
  void TouchUpInside_PlaybackSelectReturn(platform::Button* sender);
  void TouchUpInside_GalleryPhoto(platform::Button* sender);
  void TouchUpInside_GalleryVideo(platform::Button* sender);
  void TouchUpInside_DevPlaybackList(platform::Button* sender);
  void TouchUpInside_SearchRemoteRec(platform::Button* sender);
  void TouchUpInside_DevPlaybackReturn(platform::Button* sender);
  void PlayBack(platform::Button* sender);
  void DeleteCard(platform::Button* sender);
  void Download(platform::Button* sender);
  // Start-up: removes the temporary file of a download that a previous process left unfinished
  // (one that another process is writing stays).
  void removeDownloadLeftover();
  void TouchUpInside_DownloadDone(platform::Button* sender);
  void TouchUpInside_DevPlaybackDone();
  void ShowDownload();
  void InitDevPlaybackView();
  void AddDevPlaybackView();
  void removeDevPlaybackView();
  static uint32_t GetFileSize(const std::string& path);
  void DidPlaybackCurrentTime(int32_t current, int32_t total) override;
  void DidDownloadStatus(int32_t status) override;
  // The panel says "Download failed" and the reason, when there is one; logged as shown unless the
  // panel is closed (a cancel by Done).
  void DidDownloadFailed(const std::string& reason) override;
  void DidDownloadNotSynced(const std::string& reason) override;
  void DidDownloadProgress(float fraction) override;
  // Main queue: module key 4 toggles phone recording; 2 and 3 start and stop the card-recording
  // indicator.
  void DidRecordFromDevice(uint8_t key) override;
  // Main queue: the tilt control stopped; both sticks recentre.
  void DidStopGyroscope() override;
  // Module-step thread: reads the module's card-recording state and shows it for the request
  // numbered `asked` (stopped when it cannot be read).
  void showCardRecordState(uint32_t asked);
  // Main thread: the card-recording indicator on the top bar and the VR view shown, on or off.
  void showCardRecordIndicator(bool recording);
  // Main thread: the card-recording indicator for the request numbered `asked`, unless another
  // was asked since.
  void cardRecordStateArrived(uint32_t asked, bool recording);
  // Any thread: cardRecordStateArrived on the main queue.
  void postCardRecordState(uint32_t asked, bool recording);
  // Main thread: the answers to the card list's search and to a delete.
  void cardListArrived(uint32_t search, const std::vector<CardRecording>& list, bool ok, const std::string& why);
  void cardDeleteAnswered(const std::string& cardPath, bool deleted, const std::string& why);
  // The row of the card list that holds a row button, or -1.
  int cardRowOfButton(const platform::View* button) const;

  // The card list: file name, card path, start and stop seconds of each recording.
  std::vector<std::string> DevHDFileNameArray, DevHDFilePathArray, DevHDFileArrayStart, DevHDFileArrayStop;
  std::shared_ptr<platform::View> viewPlaybackSelect;
  std::shared_ptr<platform::Button> btnPlaybackSelectReturn, btnGalleryPhoto, btnGalleryVideo, btnGalleryCard;
  std::shared_ptr<platform::View> viewDevPlaybackList, viewDevPlaybackBar;
  std::shared_ptr<platform::Button> btnDevPlaybackReturn, btnSearchRemoteRec;
  std::shared_ptr<platform::TableView> tableViewDevPlayback;
  // Turns over the card list while its search or a delete waits for the module.
  std::shared_ptr<platform::ActivityIndicatorView> cardListBusy;
  void showCardListBusy();
  // Card list searches asked (the last one's answer is shown; cardSearchWaiting until it comes),
  // the one the list shown waits for (0 once the list is left: a search not begun by then is
  // dropped, and a failure answered then is not shown), and the card paths whose delete waits for
  // the module's answer (a second tap on such a row does nothing). Main thread; the two numbers
  // are read by the module steps.
  std::atomic<uint32_t> cardSearches{0};
  std::atomic<uint32_t> cardListSearch{0};
  bool cardSearchWaiting = false;
  std::vector<std::string> cardDeletesPending;
  std::shared_ptr<platform::View> viewDownload, viewDownloadBg;
  std::shared_ptr<platform::Label> lblDownloadStatus;
  std::shared_ptr<platform::Slider> sliderDownload;
  std::shared_ptr<platform::Button> btnDownloadDone;
  std::shared_ptr<DevPlaybackView> devPlaybackView;
  char g_downloadCardFilename[200] = {};
  char g_downloadName[200] = {};
  std::shared_ptr<PhotoListVC> photoListVC;
  std::shared_ptr<VideoListVC> videoListVC;

  // From the nib: the full-screen video view and the message line.
  std::shared_ptr<platform::ImageView> imgPlayerView;
  std::shared_ptr<platform::Label> lblShowMsgState;

 private:
  // Closes a running phone recording and copies it to the album (main thread; waits for a record
  // step in progress first).
  void closePhoneRecording();
  // Waits (at most recordStepWait) for a record step in progress and takes the record guard; true
  // when taken.
  bool takeRecordGuard();
  // Closes a running phone recording and copies it to the album: on the work queue, or at once
  // when the process is about to end (a copy still queued then would never run).
  void finishPhoneRecording(bool albumCopyNow);
  // With "trimparam_save_Flag" set: the three trim bars become the trim globals (the trims in
  // use) and are stored in one write (Return, and the quit from the flight screen or over it).
  // False when they could not be stored, with the reason in *why; the store keeps its trims.
  bool storeTrims(std::string* why);
  // Closes the recorder and makes the album entry of the file it left (under the name the file
  // got); a failure is shown in an alert (saying so when what was written is kept until there is
  // room), and so is a recording that no picture reached. Clears recVideoFlag; the screens are the
  // caller's.
  void closeRecorder(bool albumCopyNow);
  // Main thread: recording `serial` stopped taking frames (a write failed); unless it has ended
  // already, ends it with a record step as Stop does, once a step in progress has ended.
  void stopFailedRecording(uint32_t serial);
  // Any thread: queues stopFailedRecording on the main thread. Takes no reference to the
  // controller on the calling thread (the last one must never be dropped on the recorder's
  // flush thread).
  static void postStopFailedRecording(const std::weak_ptr<platform::ViewController>& weak, uint32_t serial);
  void recordStep();
  // A frame callback's thread: hands a live frame to the recording while one runs.
  void recordFrame(const uint8_t* data, int length, std::optional<uint64_t> microseconds);
  // Module-step thread: the card-recording toggle for the request numbered `asked`.
  void cardRecordToggle(uint32_t asked);
  // Queues `what`, a change of the card recording, with the next number (given to `step`),
  // behind the reading waiting at connection, which then answers for no later connection; a
  // change the pilot asked names its failure's title (ModuleSteps::post). False when the module
  // steps refused it.
  bool postCardRecordChange(const char* what, std::function<void(uint32_t asked)> step,
                            const char* titleKey = nullptr);
  // Waits until a photo step (a record step) in progress has ended and keeps its guard taken for
  // good: the quit and the destructor. Returns at once once the guard is held.
  void waitForPhotoStep();
  void waitForRecordStep();
  bool photoGuardHeld_ = false;   // main thread
  bool recordGuardHeld_ = false;  // main thread
  void recordingStatusToScreens(bool recording, bool clearTime);


  // Main thread: a new flight with nothing connected (Enter, and Return, which also ends the second
  // family's stream connection at once).
  void newFlightSession(bool returning);
  // `family` becomes the one flown, from no connection (true also when it is already): the first
  // family for the flight the manage loop works for on the flight screen, the second for a stream
  // not told to stop. Any thread; excludes newFlightSession.
  bool claimConnection(int32_t family);
  // The manage loop's flight goes on, on the flight screen.
  bool flightGoesOn();
  // Manage thread: what an ended flight started ends (decoder, second family, queued frames, first
  // family's login).
  void endSessionWork();
  std::mutex sessionLock_;
  bool manageWorkedOnFlight_ = false;  // manage thread: a pass of manageSession saw a screen but the logo

  class CardListTable;
  std::shared_ptr<CardListTable> cardListTable_;
  // Declared last: joined before the fields its passes use.
  platform::WorkerThread manage_thread;
};

}  // namespace skyhop
