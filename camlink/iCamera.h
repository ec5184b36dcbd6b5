#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "camlink/FilePathInfo.h"
#include "camlink/FileSystem.h"
#include "camlink/FuncDelegate.h"

namespace platform {
class ImageView;
class SendClock;
class Slider;
}  // namespace platform

namespace camlink {

// The camera link SDK object the application holds. On the live path it carries the 8-byte
// control frame to the second-family module: the UDP-to-UART sender thread (one for the process)
// wakes every 40 ms and sends DidUdpToUartTimer to the delegate, which hands the frame back
// through iCameraUdpToUartSend on that same thread. Its class methods give save paths and the
// listings behind the gallery; they need no object and are callable from any thread.
class HttpClient;
class SoundCtrl;

class iCamera {
 public:
  iCamera();  // init
  // Stops and joins the sender, the key thread and the parameter thread when they serve this
  // object (on the main thread, the main queue keeps running while it waits).
  ~iCamera();
  iCamera(const iCamera&) = delete;
  iCamera& operator=(const iCamera&) = delete;

  // The third-family stream reader, created (not started) with this object; 4 s time-out.
  HttpClient* httpClient() const { return httpClient_.get(); }
  // The PCM player bound to that reader, created (not started) with this object.
  SoundCtrl* soundCtrl() const { return soundCtrl_.get(); }

  FuncDelegate* iCameraDelegate() const { return _iCameraDelegate.load(); }
  void setICameraDelegate(FuncDelegate* d) { _iCameraDelegate.store(d); }

  // Starts the sender thread when none runs and clears its stop flag. The period is stored;
  // the sender always runs at 40 ms.
  void iCameraUdpToUartStart(int period);
  // Sets the stop flag; the thread ends within one turn.
  void iCameraUdpToUartStop();
  // Stop, then wait until the sender thread this object started has ended (for owners that are
  // about to go away while the thread may be calling their delegate).
  void iCameraUdpToUartStopAndWait();
  // While a sender thread exists: closes the sender's socket and binds it again.
  void iCameraUdpToUartReconnect();
  // One datagram on the sender's socket. Serialised with the reconnect. True when it was sent.
  bool iCameraUdpToUartSend(const uint8_t* data, const char* serverIP, int length, int port, int timeoutms);

  // True while the sender thread runs (for tests and diagnostics).
  static bool udpToUartRunning();
  // The clock the sender's rhythm is read from and waited by, from the sender's next start on
  // (null: the monotonic clock). For tests; the clock must outlive the sender's run.
  static void setUdpToUartClock(const platform::SendClock* clock);
  // The sender socket's bound port, or -1.
  static int udpToUartLocalPort();

  // Save paths: Documents/Image|Video/<day>/<time>.jpg|.mp4|.avi, UTF-8. The day folder exists on
  // return; the file does not. A name already taken on disk or handed out recently gets a
  // suffix "_NN" (01..99) before the extension. Empty when the day folder cannot be made or no
  // free name exists; *why (may be null) then says which, ending in the system's error text.
  static std::string GetImageSavePath(std::string* why = nullptr);
  static std::string GetMp4VideoSavePath(std::string* why = nullptr);
  static std::string GetVideoSavePath(std::string* why = nullptr);
  // The same with the clock reading given (seconds and microseconds of the wall clock).
  static std::string SavePathAt(const char* media, const char* extension, int64_t seconds, int64_t micros,
                                std::string* why = nullptr);

  static std::string documentsPath(const std::string& component);
  static std::optional<std::string> strToNsstr(const std::string& bytes);
  static void ListDirInPath(const std::string& directory, std::map<std::string, FilePathInfo>& out);
  static void ListFileInPath(const std::string& directory, std::map<std::string, FilePathInfo>& out,
                             const char* filter);
  // Removes the file and, when asked, the folders it leaves empty under Documents; what went and
  // what did not (DeleteFileAndDirs).
  static DeleteResult DeleteFile(const std::string& path, bool removeParents);


  // Third-family camera commands. Each blocks its caller until a reply (or about 1.5 s without
  // one) and gives true for YES. Exchanges from several threads run one at a time.
  bool iCameraSetWifiName(const char* name);
  bool iCameraSetWifiPassword(const char* password);  // 8 to 15 characters
  bool iCameraSetWifiClearPassword();
  bool iCameraSetReboot();
  bool iCameraSetOpenSerial();
  bool iCameraSetCloseSerial();
  bool iCameraSetCameraResolution(int width, int height, int value);
  // The reply's payload, unparsed, at most `capacity` bytes into `buffer`.
  bool iCameraGetCameraResolution(uint8_t* buffer, int capacity);
  bool iCameraGetCameraAllParam();
  bool iCameraSetCameraParam(int brightness, int contrast, int hue, int saturation, int sharpness, int gain);
  // Whatever the answer, a running parameter thread reads every parameter again.
  bool iCameraResetParam();
  bool iCameraGetCameraPara(int cmd, int* minimum, int* maximum, int* defaultVal, int* step, int* current);
  bool iCameraGetCameraBrightness(int* minimum, int* maximum, int* defaultVal, int* step, int* current);
  bool iCameraGetCameraContrast(int* minimum, int* maximum, int* defaultVal, int* step, int* current);
  bool iCameraGetCameraHue(int* minimum, int* maximum, int* defaultVal, int* step, int* current);
  bool iCameraGetCameraGain(int* minimum, int* maximum, int* defaultVal, int* step, int* current);
  bool iCameraGetCameraStaturation(int* minimum, int* maximum, int* defaultVal, int* step, int* current);
  bool iCameraGetCameraSharpness(int* minimum, int* maximum, int* defaultVal, int* step, int* current);
  bool iCameraGetCameraGamma(int* minimum, int* maximum, int* defaultVal, int* step, int* current);
  bool iCameraGetCameraWhiteBalanceTemperature(int* minimum, int* maximum, int* defaultVal, int* step,
                                               int* current);
  bool iCameraGetCameraBacklightCompensation(int* minimum, int* maximum, int* defaultVal, int* step,
                                             int* current);
  bool iCameraStepCameraPara(int cmd);
  bool iCameraAddCameraBrightness();
  bool iCameraSubCameraBrightness();
  bool iCameraAddCameraContrast();
  bool iCameraSubCameraContrast();
  bool iCameraAddCameraHue();
  bool iCameraSubCameraHue();
  bool iCameraAddCameraGain();
  bool iCameraSubCameraGain();
  bool iCameraAddCameraSaturation();
  bool iCameraSubCameraSaturation();
  bool iCameraAddCameraSharpness();
  bool iCameraSubCameraSharpness();
  bool iCameraAddCameraGamma();
  bool iCameraSubCameraGamma();
  bool iCameraAddCameraWhiteBalanceTemperature();
  bool iCameraSubCameraWhiteBalanceTemperature();
  bool iCameraAddCameraBacklightCompensation();
  bool iCameraSubCameraBacklightCompensation();
  // The function-key payload, unparsed: `*length` bytes (at most `capacity`) into `buffer`.
  bool iCameraGetFuncKeyVal(uint8_t* buffer, int* length, int capacity);

  // Key polling (one thread for the process, every 50 ms): key presses come back as DidKey1 to
  // DidKey8 on the main thread.
  void iCameraKeyDetectStart();
  void iCameraKeyDetectStop();
  void iCameraKeyStatus(uint8_t status);  // the byte sent with every poll
  uint8_t iCameraGetKeyStatus() const { return keyStatus.load(std::memory_order_relaxed); }

  // Parameter thread (one for the process): reads the module's parameters into the sliders (main
  // thread) when asked, sends the values to send when asked. Sliders may be null. Main thread.
  void iCameraCameraParamServerStart(platform::Slider* brightness, platform::Slider* contrast, platform::Slider* hue,
                                     platform::Slider* saturation, platform::Slider* sharpness,
                                     platform::Slider* gain);
  void iCameraCameraParamServerStop();
  // Slider positions (0..1) to the values to send; the parameter thread then sends them.
  void iCameraCameraSetAllParam(float brightness, float contrast, float hue, float saturation, float sharpness,
                                float gain);

  static bool keyDetectRunning();
  static bool cameraParamServerRunning();

  // Main thread: the key state's lowest set bit picks DidKey1..DidKey8.
  void DidKeyFunction(uint8_t value);
  // Main thread: the sliders follow the parameters read.
  void changeSliderStatus();

  // Third-family client. The viewer (one thread for the process, serving the object that started
  // it) takes each JPEG picture from the stream reader's video queue and shows it in the image
  // view on the main thread, waiting for the update; the broadcast listener (one thread for the
  // process) hands every datagram on the broadcast port to the delegate on its own thread.
  void iCameraAudioPlay();
  void iCameraAudioStop();
  // Stores the view and starts the viewer when none runs (a second call only changes the view).
  void iCameraImgPlay(platform::ImageView* view);
  void iCameraImgStop();
  // Main thread: shows the picture last taken and sends DidUpdateImg.
  void UpdateImg();
  // Stores the picture last shown as a new photo (Documents/Image/..., the next free "_NN" name
  // when its own is taken; never over another file), synced with its folder; optionally also
  // into the photo album and with the shutter sound. False when no picture is shown, it does not
  // decode, or the file cannot be written and synced.
  static bool SnapPhoto(bool saveToAlbum, bool playSound);
  void iCameraServerStart();
  void iCameraServerStop();
  void iCameraGetImageWidth(uint32_t* width, uint32_t* height);
  static std::string iCameraGetVersion();
  void iCameraBroadcastStart();
  void iCameraBroadcastStop();
  // For tests and diagnostics.
  static bool viewerRunning();
  static bool broadcastRunning();
  static int broadcastLocalPort();  // -1 when not open

  // Recording of the third family's stream into an AVI file (MJPEG pictures, the player's PCM).
  // Start: true when a recording started; the record time restarts in every case.
  bool iCameraRecStart(const char* path, int frameRate);
  // Into a new file of the video folder, at 15 frames per second.
  bool iCameraRecStart();
  // True when the file was closed complete.
  bool iCameraRecStop();
  bool iCameraGetisRecording();
  // Seconds since the last start.
  uint32_t GetRecordTime() const;

  // Fields of the third-family client (camera commands, viewer, recorder).
  platform::ImageView* i_imgview = nullptr;
  platform::Slider* sliderBrightness = nullptr;
  platform::Slider* sliderContrast = nullptr;
  platform::Slider* sliderHue = nullptr;
  platform::Slider* sliderSaturation = nullptr;
  platform::Slider* sliderSharpness = nullptr;
  platform::Slider* sliderGain = nullptr;
  std::atomic<int32_t> minimumValBrightness{0}, maximumValBrightness{0}, defaultValBrightness{0}, stepValBrightness{0}, curValBrightness{0},
      set_curValBrightness{0};
  std::atomic<int32_t> minimumValContrast{0}, maximumValContrast{0}, defaultValContrast{0}, stepValContrast{0}, curValContrast{0},
      set_curValContrast{0};
  std::atomic<int32_t> minimumValHue{0}, maximumValHue{0}, defaultValHue{0}, stepValHue{0}, curValHue{0},
      set_curValHue{0};
  std::atomic<int32_t> minimumValSaturation{0}, maximumValSaturation{0}, defaultValSaturation{0}, stepValSaturation{0}, curValSaturation{0},
      set_curValSaturation{0};
  std::atomic<int32_t> minimumValSharpness{0}, maximumValSharpness{0}, defaultValSharpness{0}, stepValSharpness{0}, curValSharpness{0},
      set_curValSharpness{0};
  std::atomic<int32_t> minimumValGain{0}, maximumValGain{0}, defaultValGain{0}, stepValGain{0}, curValGain{0},
      set_curValGain{0};
  std::atomic<bool> setCameraParamflag{false};
  std::atomic<bool> getCameraParamflag{false};
  std::atomic<uint32_t> saveRecordTime{0};
  std::atomic<uint8_t> keyStatus{0};

 private:
  // Stops and joins the key and parameter threads when they serve this object.
  void stopCommandWorkers();
  // Stops and waits for the viewer and the listener when they serve this object.
  void shutdownThirdFamily();

  std::atomic<FuncDelegate*> _iCameraDelegate{nullptr};
  std::unique_ptr<HttpClient> httpClient_;
  std::unique_ptr<SoundCtrl> soundCtrl_;
};

}  // namespace camlink
