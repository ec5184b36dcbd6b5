/*
 * Test helpers that read H.264 material back through libavcodec, libavformat and ffprobe, and
 * report what they find. They split Annex B streams into access units and NAL units, parse
 * trace_headers logs, and summarize an MP4 file's video packets and box layout. They also decode
 * pictures into packed planes and recover display order. Each libav object is held by a unique_ptr
 * with a deleter from the anonymous namespace, so every early return frees what was opened.
 * ReadMp4 combines libavformat's view of a file with a raw byte walk of the same file.
 */
#include "tests/app/H264Clip.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/wait.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#ifndef SKYHOP_RECORDER_CLIPS
// Default clip folder, which the build can override; ClipPath joins it with the name and ".h264".
#define SKYHOP_RECORDER_CLIPS "clips"
#endif
#ifndef SKYHOP_FFPROBE
// The ffprobe command used by Probe and ProbeSeconds, which the build can override; both wrap it
// in single quotes inside a shell command.
#define SKYHOP_FFPROBE "ffprobe"
#endif

namespace skyhop_test {

namespace {

// These deleters let unique_ptr call the matching libav free function; the functions that take a
// pointer-to-pointer get the address of the deleter's by-value copy.
struct ParserDeleter {
  void operator()(AVCodecParserContext* p) const { av_parser_close(p); }
};
struct CodecDeleter {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct InputDeleter {
  void operator()(AVFormatContext* ic) const { avformat_close_input(&ic); }
};
struct PacketDeleter {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using Input = std::unique_ptr<AVFormatContext, InputDeleter>;

// Forces the named demuxer when format is non-null and otherwise lets libavformat probe. An
// unknown name gives a null fmt, so it also probes. Returns null when opening fails.
Input OpenInput(const std::string& path, const char* format) {
  AVFormatContext* ic = nullptr;
  const AVInputFormat* fmt = format ? av_find_input_format(format) : nullptr;
  if (avformat_open_input(&ic, path.c_str(), fmt, nullptr) < 0) return nullptr;
  return Input(ic);
}

// Reads a big-endian 32-bit value, so p needs 4 readable bytes.
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Calls fn(type, payload, size) for the boxes in [p, p + n), descending into containers.
template <typename Fn>
void WalkBoxes(const uint8_t* p, size_t n, Fn&& fn) {
  // Only these box types are entered, because their bodies consist purely of child boxes; all
  // other boxes are reported but not entered.
  static const char* kContainers[] = {"moov", "trak", "edts", "mdia", "minf", "stbl"};
  size_t i = 0;
  while (i + 8 <= n) {
    size_t size = Be32(p + i);
    std::string type(reinterpret_cast<const char*>(p + i + 4), 4);
    size_t header = 8;
    // A size of 1 means a 64-bit size follows the type and the header is 16 bytes. A size of 0
    // means the box runs to the end of the range.
    if (size == 1 && i + 16 <= n) {
      size = size_t(uint64_t(Be32(p + i + 8)) << 32 | Be32(p + i + 12));
      header = 16;
    } else if (size == 0) {
      size = n - i;
    }
    // The walk stops on a size smaller than its own header or one reaching past the range, so a
    // truncated file yields the boxes before the damage. For example, with n=100 a box at i=0
    // claiming 200 bytes ends the walk.
    if (size < header || size > n - i) return;
    // fn sees each container box itself before any of its children.
    fn(type, p + i + header, size - header);
    for (const char* c : kContainers) {
      if (type == c) WalkBoxes(p + i + header, size - header, fn);
    }
    i += size;
  }
}

// Packs Y, then U, then V, and assumes 4:2:0 chroma. Each row is cut to the visible width rather
// than linesize. A 5x3 frame gives 15 + 3x2 + 3x2 = 27 bytes.
void AppendPlanes(const AVFrame* f, Bytes* out) {
  for (int plane = 0; plane < 3; ++plane) {
    int w = plane ? (f->width + 1) / 2 : f->width;
    int h = plane ? (f->height + 1) / 2 : f->height;
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = f->data[plane] + ptrdiff_t(y) * f->linesize[plane];
      out->insert(out->end(), row, row + w);
    }
  }
}

}  // namespace

std::string ClipPath(const std::string& name) { return std::string(SKYHOP_RECORDER_CLIPS) + "/" + name + ".h264"; }

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<Bytes> SplitAccessUnits(const Bytes& stream) {
  std::vector<Bytes> aus;
  std::unique_ptr<AVCodecParserContext, ParserDeleter> parser(av_parser_init(AV_CODEC_ID_H264));
  std::unique_ptr<AVCodecContext, CodecDeleter> ctx(avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264)));
  if (!parser || !ctx) return aus;
  // The copy gets zero padding because libav parsers may read past the end of their input.
  Bytes padded(stream);
  padded.resize(stream.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  const uint8_t* p = padded.data();
  int left = int(stream.size());
  for (;;) {
    uint8_t* out = nullptr;
    int outSize = 0;
    // Once left reaches 0, the call passes null data with size 0, which flushes the parser so it
    // emits the last access unit it was holding. The loop then stops at the check below.
    int used = av_parser_parse2(parser.get(), ctx.get(), &out, &outSize, left > 0 ? p : nullptr, left,
                                AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    if (outSize > 0) aus.emplace_back(out, out + outSize);
    if (left == 0) break;
    if (used < 0) break;
    p += used;
    left -= used;
  }
  return aus;
}

std::vector<Bytes> SplitNalUnits(const Bytes& s) {
  std::vector<size_t> starts;
  // Each 00 00 01 starts a unit. If a zero byte precedes it, the unit starts one byte earlier so a
  // 4-byte start code stays whole. Bytes before the first start code are dropped, and each unit
  // runs up to the next start.
  for (size_t i = 0; i + 3 <= s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) starts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
  }
  std::vector<Bytes> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
    units.emplace_back(s.begin() + ptrdiff_t(starts[k]), s.begin() + ptrdiff_t(end));
  }
  return units;
}

std::vector<TracedUnit> ReadTrace(const std::string& path) {
  std::vector<TracedUnit> units;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t bracket = line.find("] ");
    size_t eq = line.rfind(" = ");
    // Only lines that begin with "[trace_headers" and contain both "] " and " = " are used. The
    // word after the bit position is the field name, and the value follows the last " = ".
    if (line.rfind("[trace_headers", 0) != 0 || bracket == std::string::npos || eq == std::string::npos) continue;
    std::istringstream fields(line.substr(bracket + 2));
    std::string position, name;
    fields >> position >> name;
    int64_t value = std::stoll(line.substr(eq + 3));
    // A nal_unit_type line opens a new unit, and later fields attach to it. Fields before the
    // first unit are dropped. For a repeated name the first value stays, because map::emplace does
    // not overwrite.
    if (name == "nal_unit_type") {
      units.emplace_back();
      units.back().nal_unit_type = int(value);
    } else if (!units.empty()) {
      units.back().fields.emplace(name, value);
    }
  }
  return units;
}

bool HasNalUnitOfType(const Bytes& au, int type) {
  for (const Bytes& u : SplitNalUnits(au)) {
    // The third byte tells the start-code length: 3 when it is 01, otherwise 4. The header's low 5
    // bits are nal_unit_type, so 0x65 & 0x1F = 5. A unit holding only a start code fails the size
    // test.
    const size_t h = u[2] == 1 ? 3 : 4;
    if (u.size() > h && (u[h] & 0x1F) == type) return true;
  }
  return false;
}

Mp4Contents ReadMp4(const std::string& path) {
  Mp4Contents c;
  // The "mov" demuxer is forced, and it also reads MP4.
  Input ic = OpenInput(path, "mov");
  if (!ic) return c;
  int video = -1;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    AVCodecParameters* par = ic->streams[i]->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
      // All video and audio streams are counted, but only the first video stream supplies the
      // details and packets.
      if (video < 0) video = int(i);
      ++c.videoStreams;
    } else if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
      ++c.audioStreams;
    }
  }
  if (video >= 0) {
    AVStream* st = ic->streams[video];
    c.timeBaseDen = st->time_base.den;
    c.width = st->codecpar->width;
    c.height = st->codecpar->height;
    c.extradata.assign(st->codecpar->extradata, st->codecpar->extradata + st->codecpar->extradata_size);
    std::unique_ptr<AVPacket, PacketDeleter> pkt(av_packet_alloc());
    while (av_read_frame(ic.get(), pkt.get()) >= 0) {
      if (pkt->stream_index == video) {
        Mp4Packet p;
        p.dts = pkt->dts;
        p.pts = pkt->pts;
        p.duration = pkt->duration;
        p.pos = pkt->pos;
        p.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
        p.data.assign(pkt->data, pkt->data + pkt->size);
        c.packets.push_back(std::move(p));
      }
      // Unreferencing after every read lets the one packet be reused.
      av_packet_unref(pkt.get());
    }
  }
  Bytes file = ReadFile(path);
  WalkBoxes(file.data(), file.size(), [&](const std::string& type, const uint8_t* body, size_t size) {
    // body[0] is the mvhd version. Version 0 has 4-byte creation and modification times after
    // version and flags, so the timescale is at offset 12. Version 1 has 8-byte times, so it is at
    // offset 20.
    if (type == "mvhd" && size >= 16) c.movieTimeScale = Be32(body + (body[0] == 1 ? 20 : 12));
    if (type == "elst") c.hasEditList = true;
    if (type == "mvex") c.hasMovieExtends = true;
  });
  // This top-level scan does not descend into boxes. It records a box's type before checking its
  // size, so an invalid size still lists that box and then stops the scan. The major brand is the
  // first 4 bytes of the ftyp body.
  for (size_t i = 0; file.size() - i >= 8;) {
    const uint8_t* box = file.data() + i;
    uint64_t size = Be32(box);
    if (size == 1 && file.size() - i >= 16) size = uint64_t(Be32(box + 8)) << 32 | Be32(box + 12);
    c.topLevel.emplace_back(reinterpret_cast<const char*>(box + 4), 4);
    if (c.topLevel.back() == "ftyp" && file.size() - i >= 12) c.majorBrand.assign(reinterpret_cast<const char*>(box + 8), 4);
    if (size < 8 || size > file.size() - i) break;
    i += size_t(size);
  }
  // ok is set whenever the file opened, even when it has no video stream.
  c.ok = true;
  return c;
}

std::vector<Bytes> DecodePictures(const std::string& path, const char* format, std::vector<int64_t>* pts) {
  std::vector<Bytes> pictures;
  Input ic = OpenInput(path, format);
  // Stream info is gathered first so codecpar is complete for the decoder.
  if (!ic || avformat_find_stream_info(ic.get(), nullptr) < 0) return pictures;
  int video = av_find_best_stream(ic.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (video < 0) return pictures;
  const AVCodec* codec = avcodec_find_decoder(ic->streams[video]->codecpar->codec_id);
  std::unique_ptr<AVCodecContext, CodecDeleter> ctx(avcodec_alloc_context3(codec));
  if (!ctx || avcodec_parameters_to_context(ctx.get(), ic->streams[video]->codecpar) < 0 ||
      avcodec_open2(ctx.get(), codec, nullptr) < 0) {
    return pictures;
  }
  std::unique_ptr<AVPacket, PacketDeleter> pkt(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
  // Pulls every frame the decoder has ready, in display order. When pts is given, it fills pts in
  // parallel with pictures.
  auto drain = [&] {
    while (avcodec_receive_frame(ctx.get(), frame.get()) >= 0) {
      Bytes b;
      AppendPlanes(frame.get(), &b);
      pictures.push_back(std::move(b));
      if (pts) pts->push_back(frame->pts);
      av_frame_unref(frame.get());
    }
  };
  while (av_read_frame(ic.get(), pkt.get()) >= 0) {
    if (pkt->stream_index == video) {
      avcodec_send_packet(ctx.get(), pkt.get());
      drain();
    }
    av_packet_unref(pkt.get());
  }
  // A null packet puts the decoder into draining mode, so it returns the frames it held back for
  // reordering.
  avcodec_send_packet(ctx.get(), nullptr);
  drain();
  return pictures;
}

std::vector<size_t> DisplayOrder(const std::vector<Bytes>& accessUnits) {
  std::vector<size_t> order;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  std::unique_ptr<AVCodecContext, CodecDeleter> ctx(avcodec_alloc_context3(codec));
  if (!ctx || avcodec_open2(ctx.get(), codec, nullptr) < 0) return order;
  std::unique_ptr<AVPacket, PacketDeleter> pkt(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
  auto drain = [&] {
    while (avcodec_receive_frame(ctx.get(), frame.get()) >= 0) {
      order.push_back(size_t(frame->pts));
      av_frame_unref(frame.get());
    }
  };
  // Each access unit is sent as one packet with pts equal to its index, so frame->pts reports
  // decode order. For example, I P B in decode order comes out as 0 2 1.
  for (size_t k = 0; k < accessUnits.size(); ++k) {
    Bytes copy = accessUnits[k];
    // Padding is added to the buffer but not counted in size. The packet has no buffer reference,
    // so avcodec_send_packet copies the data, and copy can be freed at the end of each iteration.
    copy.resize(copy.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    pkt->data = copy.data();
    pkt->size = int(accessUnits[k].size());
    pkt->pts = pkt->dts = int64_t(k);
    avcodec_send_packet(ctx.get(), pkt.get());
    drain();
  }
  avcodec_send_packet(ctx.get(), nullptr);
  drain();
  return order;
}

ProbeResult Probe(const std::string& path) {
  ProbeResult r;
  // stderr is merged into the output so complaints show up in it. compact=p=0 prints one line per
  // stream without a section name, and -count_frames fills nb_read_frames by decoding.
  std::string cmd = std::string("'") + SKYHOP_FFPROBE + "' -v error -count_frames -show_entries " +
                    "stream=codec_type,codec_name,width,height,nb_frames,nb_read_frames -of compact=p=0 '" +
                    path + "' 2>&1";
  FILE* f = popen(cmd.c_str(), "r");
  if (f == nullptr) return r;
  char buf[512];
  while (std::fgets(buf, sizeof buf, f) != nullptr) r.output += buf;
  int status = pclose(f);
  // ok is true only on a normal exit with status 0; the output is kept either way.
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

double ProbeSeconds(const std::string& path) {
  const std::string cmd = std::string("'") + SKYHOP_FFPROBE + "' -v quiet -show_entries format=duration -of csv=p=0 '" +
                          path + "' 2>/dev/null";
  FILE* f = popen(cmd.c_str(), "r");
  if (f == nullptr) return -1;
  char buf[128] = {};
  const bool read = std::fgets(buf, sizeof buf, f) != nullptr;
  const int status = pclose(f);
  if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  char* end = nullptr;
  const double seconds = std::strtod(buf, &end);
  // Returns -1 when no number was parsed, for example when ffprobe prints N/A.
  return end == buf ? -1 : seconds;
}

}  // namespace skyhop_test
