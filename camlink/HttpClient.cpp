/*
 * Runs a worker that connects over TCP to the third-family stream port, reads it in chunks and
 * turns the chunks into queued pictures and sound. The first bytes set the stream's form: framed
 * ("BoundaryS" … "BoundaryE" around a 32-byte header and payload) or plain ("HTTP/1.0" with JPEG
 * start and end markers). The parse state collects one frame at a time in frame_data. A framed
 * video frame is either converted from YUYV to BMP and then JPEG, or passed through as it is.
 * Framed sound goes to QueueAudio. Pictures go to QueueVideo and RecInputVideoData, and consumers
 * take them with GetVideo and GetSound. Only m_bStop, m_bTcpInit, m_Socket and the indices are
 * atomic; the parse state belongs to the worker thread.
 */
#include "camlink/HttpClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "camlink/Endpoints.h"
#include "camlink/TimeHelpers.h"
#include "platform/Jpeg.h"
#include "platform/Log.h"

namespace camlink {

// Dimensions of the last picture handed out by GetVideo, set only when a pop succeeds.
std::atomic<uint32_t> g_width{0};
std::atomic<uint32_t> g_height{0};

namespace {

constexpr char kStart[] = "BoundaryS";
constexpr int kMarkerBytes = 9;
constexpr int kHeaderBytes = 32;
constexpr int kPollSliceMs = 100;  // waits are cut into slices so that Stop is seen quickly

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

uint8_t clamp255(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

void put16(uint8_t*& p, uint16_t v) {
  *p++ = static_cast<uint8_t>(v);
  *p++ = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t*& p, uint32_t v) {
  put16(p, static_cast<uint16_t>(v));
  put16(p, static_cast<uint16_t>(v >> 16));
}

// A dotted address is used directly; otherwise the first IPv4 result of a name lookup is taken.
bool resolveIPv4(const std::string& host, in_addr* out) {
  if (inet_pton(AF_INET, host.c_str(), out) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr) return false;
  *out = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
  freeaddrinfo(res);
  return true;
}

}  // namespace

HttpClient::HttpClient(int timeOutSeconds)
    : TimeOut(timeOutSeconds),
      frame_data(kBufferBytes, 0),
      imgbuf(kBufferBytes, 0),
      thread("HttpClient", std::chrono::milliseconds(0), [this] { ThreadBaseFunc(); }, {},
             [this] { HttpClientTcpClose(); }) {
  // The colour tables are filled once here, so conversions never build them.
  InitRGBTable();
}

HttpClient::~HttpClient() {
  // The flag is raised before waiting, so the worker's 100 ms poll slices return quickly.
  m_bStop.store(true, std::memory_order_relaxed);
  thread.StopAndWait();
  HttpClientTcpClose();
}

void HttpClient::HttpClientStart() {
  // The flag must be cleared before Start, or ThreadBaseFunc would return at once on every run.
  m_bStop.store(false, std::memory_order_relaxed);
  thread.Start();
}

void HttpClient::HttpClientStop() {
  m_bStop.store(true, std::memory_order_relaxed);
  thread.Stop();
}

void HttpClient::HttpClientStopAndWait() {
  m_bStop.store(true, std::memory_order_relaxed);
  thread.StopAndWait();
}

bool HttpClient::GetVideo(uint8_t* buffer, int capacity, uint32_t* length, uint32_t* frameIndex, uint32_t* width,
                          uint32_t* height) {
  uint32_t w = 0, h = 0;
  if (!QueueVideo.PopVideo(buffer, capacity, length, frameIndex, &w, &h)) return false;
  g_width.store(w, std::memory_order_relaxed);
  g_height.store(h, std::memory_order_relaxed);
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  return true;
}

bool HttpClient::GetSound(uint8_t* buffer, int capacity, uint32_t* length, uint32_t* audioValue,
                          uint32_t* frameIndex, uint32_t* extra1, uint32_t* extra2) {
  return QueueAudio.PopAudio(buffer, capacity, length, audioValue, frameIndex, extra1, extra2);
}

void HttpClient::HttpClientTcpOpen() {
  // Does nothing while a connection is open.
  if (m_bTcpInit.load(std::memory_order_relaxed)) return;
  const Endpoints& e = endpoints();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(e.thirdFamilyStreamPort);
  if (!resolveIPv4(e.thirdFamilyHost, &addr.sin_addr)) return;
  // Descriptor 0 is as good as any other here.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  m_Socket.store(fd, std::memory_order_relaxed);
  const int flags = fcntl(fd, F_GETFL, 0);
  // Non-blocking, so the connect can be awaited in slices that also watch m_bStop.
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  linger lg{};
  lg.l_onoff = 1;
  lg.l_linger = 0;
  // A zero linger makes close reset the connection instead of waiting for unsent data.
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) {
      HttpClientTcpClose();
      return;
    }
    bool writable = false;
    // With TimeOut 5 this waits at most 50 slices of 100 ms.
    for (int waited = 0; waited < TimeOut * 1000 && !m_bStop.load(std::memory_order_relaxed);
         waited += kPollSliceMs) {
      pollfd p{fd, POLLOUT, 0};
      const int r = poll(&p, 1, kPollSliceMs);
      if (r > 0) {
        writable = true;
        break;
      }
      if (r < 0 && errno != EINTR) break;
    }
    int err = 0;
    socklen_t errLen = sizeof err;
    // Becoming writable only means the connect finished; SO_ERROR tells whether it succeeded.
    if (!writable || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen) != 0 || err != 0) {
      HttpClientTcpClose();
      return;
    }
  }
  // Blocking again; receiveChunk still reads with MSG_DONTWAIT after its own poll.
  fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  const int rcv = 204800, snd = 102400;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &snd, sizeof snd);
  // Each new connection starts form detection and frame collection from scratch.
  ResetStream();
  m_bTcpInit.store(true, std::memory_order_relaxed);
}

void HttpClient::ResetStream() {
  decorderType.store(0, std::memory_order_relaxed);
  probe_.clear();
  frame_start_cnt = 0;
  frame_start_flag = 0;
  frame_pos = 0;
  sofPos_ = -1;
}

void HttpClient::HttpClientTcpClose() {
  frame_start_cnt = 0;
  frame_start_flag = 0;
  frame_pos = 0;
  m_bTcpInit.store(false, std::memory_order_relaxed);
  // Exchanging in -1 ensures two closers never close the same descriptor.
  const int fd = m_Socket.exchange(-1, std::memory_order_relaxed);
  if (fd >= 0) close(fd);
}

int HttpClient::HttpClientTcpReceive(uint8_t* buffer, int capacity, int timeOutSeconds) {
  const int fd = m_Socket.load(std::memory_order_relaxed);
  if (buffer == nullptr || capacity <= 0 || timeOutSeconds <= 0 || fd < 0) return -1;
  timeval tv{};
  tv.tv_sec = timeOutSeconds;
  // The receive time-out is set on each call and stays on the socket afterwards.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const ssize_t n = recv(fd, buffer, static_cast<size_t>(capacity), 0);
  return n > 0 ? static_cast<int>(n) : -1;
}

bool HttpClient::HttpClientTcpIsCanRead() {
  const int fd = m_Socket.load(std::memory_order_relaxed);
  if (!m_bTcpInit.load(std::memory_order_relaxed) || fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 100) > 0 && (p.revents & POLLIN) != 0;
}

// One chunk of up to 1024 bytes within TimeOut seconds, waiting in slices so that a Stop is seen;
// -1 on time-out, error, a closed connection or a Stop.
int HttpClient::receiveChunk() {
  const int fd = m_Socket.load(std::memory_order_relaxed);
  if (fd < 0 || TimeOut <= 0) return -1;
  for (int waited = 0; waited < TimeOut * 1000; waited += kPollSliceMs) {
    if (m_bStop.load(std::memory_order_relaxed)) return -1;
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, kPollSliceMs);
    if (r < 0 && errno != EINTR) return -1;
    if (r > 0) {
      // A return of 0 (the peer closed) is reported as -1, like an error.
      const ssize_t n = recv(fd, buf_tmp, sizeof buf_tmp, MSG_DONTWAIT);
      return n > 0 ? static_cast<int>(n) : -1;
    }
  }
  return -1;
}

void HttpClient::ThreadBaseFunc() {
  // Each run handles one step: connect, or receive and parse one chunk.
  if (m_bStop.load(std::memory_order_relaxed)) return;
  if (!m_bTcpInit.load(std::memory_order_relaxed)) {
    HttpClientTcpOpen();
    // A failed connect pauses 200 ms before the next try.
    if (!m_bTcpInit.load(std::memory_order_relaxed)) thread.sleepFor(std::chrono::milliseconds(200));
    return;
  }
  const int n = receiveChunk();
  if (n < 1) {
    if (!m_bStop.load(std::memory_order_relaxed)) platform::Log("rec timeout");
    // A time-out or a closed stream drops the connection, and the next run reconnects.
    HttpClientTcpClose();
    return;
  }
  ProcessChunk(buf_tmp, n);
}

void HttpClient::ProcessChunk(const uint8_t* data, int length) {
  if (data == nullptr || length <= 0) return;
  if (decorderType.load(std::memory_order_relaxed) == 0) {
    // The form is told by the first bytes of a chunk. A chunk too short to tell is held and
    // completed by the next one; a chunk that starts neither form is read past. A chunk that
    // itself starts with a form's marker tells it, whatever was held before.
    static constexpr char kHttp[] = "HTTP/1.0";
    const auto startsWith = [data, length](const char* marker, size_t n) {
      return static_cast<size_t>(length) >= n && std::memcmp(data, marker, n) == 0;
    };
    if (startsWith(kStart, kMarkerBytes) || startsWith(kHttp, 8)) {
      probe_.clear();
      // 'B' can only begin the framed marker, so it picks form 1; otherwise the chunk began
      // "HTTP/1.0" and form 2 is chosen.
      decorderType.store(data[0] == 'B' ? 1 : 2, std::memory_order_relaxed);
      parseBytes(data, length);
      return;
    }
    const size_t held = probe_.size();
    // Bytes are held only up to the 9 the longer marker needs.
    const size_t taken = std::min<size_t>(static_cast<size_t>(length), kMarkerBytes - held);
    probe_.insert(probe_.end(), data, data + taken);
    const size_t have = probe_.size();
    // Only the bytes held so far are compared, so a true prefix of a marker keeps both forms
    // possible.
    const bool maybeFramed = std::memcmp(probe_.data(), kStart, have) == 0;
    const bool maybePlain = std::memcmp(probe_.data(), kHttp, std::min<size_t>(have, 8)) == 0;
    // Chunks "Bound" and then "aryS…" take 4 more bytes, giving "BoundaryS" and form 1. The 5
    // earlier bytes are replayed first, then the second chunk is parsed whole.
    if (maybeFramed && have == kMarkerBytes) {
      decorderType.store(1, std::memory_order_relaxed);
    } else if (maybePlain && have >= 8) {
      decorderType.store(2, std::memory_order_relaxed);
    } else {
      // A probe that still matches the start of a marker is kept for the next chunk; one that
      // matches neither is dropped.
      if (!maybeFramed && !maybePlain) probe_.clear();
      return;
    }
    // Only bytes from earlier chunks are replayed, because the current chunk is parsed in full
    // just below.
    std::vector<uint8_t> earlier(probe_.begin(), probe_.begin() + static_cast<long>(held));
    probe_.clear();
    parseBytes(earlier.data(), static_cast<int>(earlier.size()));
  }
  parseBytes(data, length);
}

void HttpClient::parseBytes(const uint8_t* data, int length) {
  const bool framed = decorderType.load(std::memory_order_relaxed) == 1;
  for (int i = 0; i < length; ++i) {
    // Each byte is collected before it is matched, so marker bytes also land in frame_data; the
    // framed path removes the end marker later, and the plain path keeps the JPEG end marker.
    collectByte(data[i]);
    if (framed)
      framedMatcher(data[i]);
    else
      plainMatcher(data[i]);
  }
}

void HttpClient::collectByte(uint8_t b) {
  if (frame_start_flag == 0) return;
  // Right after a start marker, room is also needed for the 0xFF 0xD8 bytes written back in front.
  const int need = frame_start_flag == 2 ? 3 : 1;
  if (frame_pos + need > kBufferBytes) {
    // No end marker within the buffer: drop the frame.
    frame_start_flag = 0;
    frame_pos = 0;
    return;
  }
  // The plain start marker was seen before collecting began, so its two bytes are written back so
  // the picture starts as a JPEG.
  if (frame_start_flag == 2) {
    frame_data[static_cast<size_t>(frame_pos++)] = 0xFF;
    frame_data[static_cast<size_t>(frame_pos++)] = 0xD8;
    frame_start_flag = 1;
  }
  frame_data[static_cast<size_t>(frame_pos++)] = b;
}

void HttpClient::framedMatcher(uint8_t b) {
  if (frame_start_cnt < 8) {
    // Counts matched characters of "Boundary"; any mismatch starts the count again from zero.
    frame_start_cnt = b == static_cast<uint8_t>(kStart[frame_start_cnt]) ? frame_start_cnt + 1 : 0;
    return;
  }
  // Once 8 characters have matched, the ninth byte decides; anything other than 'S' or 'E' just
  // ends the match.
  frame_start_cnt = 0;
  if (b == 'S') {
    // Collection begins with the byte after "BoundaryS", so frame_data starts at the 32-byte
    // header.
    frame_start_flag = 1;
    frame_pos = 0;
  } else if (b == 'E') {
    const bool collecting = frame_start_flag == 1;
    frame_start_flag = 0;
    // An end marker counts only behind a start marker and a whole header.
    if (collecting && frame_pos >= kMarkerBytes + kHeaderBytes) frameStep(frame_pos - kMarkerBytes);
    frame_pos = 0;
  }
}

void HttpClient::plainMatcher(uint8_t b) {
  if (frame_start_cnt == 0) {
    // Only a 0xFF can start a plain marker; the next byte says which marker it is.
    if (b == 0xFF) frame_start_cnt = 1;
    return;
  }
  if (b == 0xC0) {
    // 0xC0 has already been collected, so frame_pos points at the segment's length field, the
    // first byte completePlainImage reads.
    sofPos_ = frame_pos;
  } else if (b == 0xD8) {
    frame_start_cnt = 0;
    // Flag 2 tells collectByte to put back the start marker before the next byte.
    frame_start_flag = 2;
    frame_pos = 0;
    sofPos_ = -1;
  } else if (b == 0xD9) {
    frame_start_cnt = 0;
    const bool collecting = frame_start_flag == 1;
    frame_start_flag = 0;
    // Here frame_pos includes 0xFF 0xD9, so the queued picture ends with its end marker.
    if (collecting && frame_pos >= 4) completePlainImage();
    frame_pos = 0;
  } else {
    // Any other byte after 0xFF cancels the marker match.
    frame_start_cnt = 0;
  }
}

void HttpClient::completePlainImage() {
  // The baseline start-of-frame segment: length, precision, lines, samples per line.
  const int p = sofPos_;
  sofPos_ = -1;
  // Lines and samples are read only when the segment lies inside the frame; otherwise the previous
  // picture's size is kept.
  if (p >= 0 && p + 6 < frame_pos) {
    const uint8_t* s = frame_data.data() + p;
    plainHeight_ = static_cast<uint32_t>(s[3]) * 256 + s[4];
    plainWidth_ = static_cast<uint32_t>(s[5]) * 256 + s[6];
  }
  // frame_pos never exceeds kBufferBytes (collectByte drops longer frames), and imgbuf has that
  // same size.
  std::memcpy(imgbuf.data(), frame_data.data(), static_cast<size_t>(frame_pos));
  len = frame_pos;
  // Plain pictures carry save_video_index, which only frameStep changes.
  queueImage(imgbuf.data(), len, save_video_index.load(std::memory_order_relaxed), plainWidth_, plainHeight_);
}

int HttpClient::decode_frame_data(uint8_t* frame, int length, uint32_t* frameIndex, uint8_t* format,
                                  uint32_t* width, uint32_t* height) {
  // Header layout: byte 1 kind, 2 format, 3 variant, 4..7 payload length, 8..11 audio value,
  // 12..15 index, 24..27 width, 28..31 height.
  if (frame == nullptr || length < kHeaderBytes) return -1;
  const uint8_t kind = frame[1];
  const uint8_t fmt = frame[2];
  const uint8_t variant = frame[3];
  const uint32_t n = le32(frame + 4);
  // The announced length must match exactly: a 1032-byte frame needs a payload length of 1000.
  if (static_cast<int64_t>(length) != static_cast<int64_t>(n) + kHeaderBytes) return -1;
  uint8_t* payload = frame + kHeaderBytes;
  const uint32_t index = le32(frame + 12);
  const uint32_t w = le32(frame + 24);
  const uint32_t h = le32(frame + 28);
  if (kind == 1) {
    // Sound is queued here; the return value of 1 makes frameStep stop.
    QueueAudio.PushAudio(payload, static_cast<int>(n), le32(frame + 8), index, w, h);
    return 1;
  }
  if (kind != 0) return -1;
  int64_t restore = -1;
  // The chosen byte is inverted in place: for n = 1000 it is byte 500 (format 32 or variant 0) or
  // 501 (variant 1); with other variants nothing changes.
  if (fmt == 32 || variant == 0)
    restore = n / 2;
  else if (variant == 1)
    restore = n / 2 + 1;
  if (restore >= 0 && restore < static_cast<int64_t>(n)) payload[restore] = static_cast<uint8_t>(~payload[restore]);
  if (frameIndex != nullptr) *frameIndex = index;
  if (format != nullptr) *format = fmt;
  if (width != nullptr) *width = w;
  if (height != nullptr) *height = h;
  return 0;
}

void HttpClient::frameStep(int length) {
  uint32_t index = 0, w = 0, h = 0;
  uint8_t fmt = 0;
  if (decode_frame_data(frame_data.data(), length, &index, &fmt, &w, &h) != 0) return;
  // A frame with the same index as the last one handled is dropped.
  if (index == save_video_index.load(std::memory_order_relaxed)) return;  // a repeat
  const uint8_t* payload = frame_data.data() + kHeaderBytes;
  const int n = length - kHeaderBytes;
  if (fmt == 32) {
    // Writes a BMP into imgbuf, and the JPEG is then encoded from its pixels.
    if (!YUV_TO_RGB(payload, n, w, h)) return;
    const int64_t capacity = static_cast<int64_t>(w) * h * 3;
    std::vector<uint8_t> jpeg(static_cast<size_t>(capacity));
    const int jpegLen = RGB_TO_JPG(imgbuf.data() + kBmpHeaderBytes, w, h, jpeg.data(), capacity);
    if (jpegLen <= 0) return;
    queueImage(jpeg.data(), jpegLen, index, w, h);
  } else {
    std::memcpy(imgbuf.data(), payload, static_cast<size_t>(n));
    len = n;
    queueImage(imgbuf.data(), len, index, w, h);
  }
  // The index is stored only when a picture was queued, so an index whose conversion failed is
  // tried again if it comes back.
  save_video_index.store(index, std::memory_order_relaxed);
}

void HttpClient::queueImage(const uint8_t* bytes, int length, uint32_t index, uint32_t width, uint32_t height) {
  QueueVideo.PushVideo(bytes, length, index, width, height);
  // RecInputVideoData gets the picture even when the queue refused it.
  RecInputVideoData(bytes, length);
}

bool HttpClient::YUV_TO_RGB(const uint8_t* yuyv, int length, uint32_t width, uint32_t height) {
  if (yuyv == nullptr || length < 0 || width == 0 || height == 0 || width > kBufferBytes || height > kBufferBytes)
    return false;
  const int64_t pictureBytes = static_cast<int64_t>(width) * height * 3;
  // Every 4 input bytes give 2 pixels of 3 bytes each: at 640×480 a 614400-byte payload converts
  // to 921600 bytes, the picture size.
  const int64_t convertedBytes = static_cast<int64_t>(length / 4) * 6;
  if (kBmpHeaderBytes + std::max(pictureBytes, convertedBytes) > kBufferBytes) return false;
  // The payload must cover the whole picture: a short one would leave old rows behind.
  if (static_cast<int64_t>(length) < static_cast<int64_t>(width) * height * 2) return false;
  uint8_t* p = imgbuf.data();
  *p++ = 'B';
  *p++ = 'M';
  put32(p, static_cast<uint32_t>(pictureBytes + kBmpHeaderBytes));
  put32(p, 0);
  put32(p, kBmpHeaderBytes);
  // Info header: size 40, width, positive height (rows bottom-up, as RGB_TO_JPG expects), 1 plane,
  // 24 bits, no compression, image size, then four zero fields.
  put32(p, 40);
  put32(p, width);
  put32(p, height);
  put16(p, 1);
  put16(p, 24);
  put32(p, 0);
  put32(p, static_cast<uint32_t>(pictureBytes));
  for (int i = 0; i < 4; ++i) put32(p, 0);
  // Each Y0 U Y1 V group gives two pixels that share U and V, written blue, green, red.
  for (int g = 0; g + 4 <= length; g += 4) {
    const uint8_t y0 = yuyv[g], u = yuyv[g + 1], y1 = yuyv[g + 2], v = yuyv[g + 3];
    // The chroma term for green depends only on U and V, so it is looked up once per pair.
    const uint8_t uv = UV_Table[u][v];
    for (uint8_t y : {y0, y1}) {
      *p++ = B_Table[y][u];
      *p++ = G_Table[y][uv];
      *p++ = R_Table[y][v];
    }
  }
  return true;
}

int HttpClient::RGB_TO_JPG(const uint8_t* rgb, uint32_t width, uint32_t height, uint8_t* output,
                           int64_t capacity) {
  if (rgb == nullptr || output == nullptr || width == 0 || height == 0) return 0;
  // Pictures beyond the platform encoder's limits give 0.
  if (width > platform::kJpegMaxSide || height > platform::kJpegMaxSide ||
      static_cast<int64_t>(width) * height > platform::kJpegMaxPixels)
    return 0;
  const size_t row = static_cast<size_t>(width) * 3;
  // The last row in memory is the top of the picture; blue-green-red becomes red-green-blue.
  std::vector<uint8_t> rows(row * height);
  for (uint32_t k = 0; k < height; ++k) {
    const uint8_t* src = rgb + static_cast<size_t>(height - 1 - k) * row;
    uint8_t* dst = rows.data() + static_cast<size_t>(k) * row;
    for (size_t x = 0; x < row; x += 3) {
      dst[x] = src[x + 2];
      dst[x + 1] = src[x + 1];
      dst[x + 2] = src[x];
    }
  }
  const std::vector<uint8_t> jpeg = platform::encodeJpegRgb24(rows.data(), static_cast<int>(width),
                                                              static_cast<int>(height), static_cast<int>(row), 100);
  // A JPEG larger than `capacity` gives 0, and frameStep then queues nothing.
  if (jpeg.empty() || static_cast<int64_t>(jpeg.size()) > capacity) return 0;
  std::memcpy(output, jpeg.data(), jpeg.size());
  return static_cast<int>(jpeg.size());
}

void HttpClient::InitRGBTable() {
  for (int i = 0; i < 256; ++i) {
    for (int j = 0; j < 256; ++j) {
      const int c = j - 128;
      // Tables are indexed [Y][chroma] with c = chroma − 128: Y 100 and U 160 give c = 32,
      // (198·32) >> 8 = 24, so blue is 156.
      B_Table[i][j] = clamp255(i + c + ((198 * c) >> 8));
      R_Table[i][j] = clamp255(i + c + ((103 * c) >> 8));
      // Signed chroma term, stored offset by 128; G_Table removes the offset again.
      UV_Table[i][j] = clamp255(((183 * c) >> 8) + ((88 * (i - 128)) >> 8) + 128);
      // Indexed [Y][uv]: green is Y minus the offset-free chroma term, e.g. Y 100 and uv 150 give
      // 78.
      G_Table[i][j] = clamp255(i - c);
    }
  }
}

void HttpClient::msleep_HttpClient(int ms) { msleep(ms); }

uint32_t HttpClient::GetTickCount() { return camlink::GetTickCount(); }

void HttpClient::print_data(int count, const uint8_t* bytes) {
  std::printf("cnt=%d data=", count);
  // A null `bytes` prints the count and an empty list.
  for (int i = 0; bytes != nullptr && i < count; ++i) std::printf("0x%x ", bytes[i]);
  std::printf("\n");
}

}  // namespace camlink
