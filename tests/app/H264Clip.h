#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace skyhop_test {

using Bytes = std::vector<uint8_t>;

// A generated clip of the build folder (baseline, bframes, interlaced).
std::string ClipPath(const std::string& name);
Bytes ReadFile(const std::string& path);
// Access units of an Annex B stream, as a module hands them over (libavcodec's H.264 parser).
std::vector<Bytes> SplitAccessUnits(const Bytes& stream);
// NAL units of an Annex B buffer, each with its start code.
std::vector<Bytes> SplitNalUnits(const Bytes& stream);
// Whether an access unit holds a NAL unit of that type (5: an IDR picture).
bool HasNalUnitOfType(const Bytes& au, int type);

// One NAL unit's fields as ffmpeg's trace_headers filter printed them, in stream order.
struct TracedUnit {
  int nal_unit_type = -1;
  std::map<std::string, int64_t> fields;
};
std::vector<TracedUnit> ReadTrace(const std::string& path);

// An MP4 file read back with libavformat.
struct Mp4Packet {
  int64_t dts = 0, pts = 0, duration = 0;
  int64_t pos = -1;  // where its bytes are in the file
  bool key = false;
  Bytes data;
};
struct Mp4Contents {
  bool ok = false;
  int videoStreams = 0, audioStreams = 0;
  int timeBaseDen = 0;  // of the video stream (the track time scale)
  int width = 0, height = 0;
  Bytes extradata;
  std::vector<Mp4Packet> packets;  // video, in file order
  uint32_t movieTimeScale = 0;     // from the mvhd box
  bool hasEditList = false;        // an elst box anywhere in moov
  bool hasMovieExtends = false;    // an mvex box in moov: a fragmented file
  std::vector<std::string> topLevel;  // the file's box types in order
  std::string majorBrand;             // of the ftyp box
};
Mp4Contents ReadMp4(const std::string& path);

// Every decoded picture (Y, U, V planes packed) in display order, from any file libavformat reads.
// With pts given, also the pts of each picture as the decoder returned it.
std::vector<Bytes> DecodePictures(const std::string& path, const char* format = nullptr,
                                  std::vector<int64_t>* pts = nullptr);

// The decode index of each picture of the access units (in decoding order), in display order, as
// libavcodec's decoder returns them.
std::vector<size_t> DisplayOrder(const std::vector<Bytes>& accessUnits);

// ffprobe's verdict: the stream lines of a file, or empty with ok false when ffprobe complained.
struct ProbeResult {
  bool ok = false;
  std::string output;
};
ProbeResult Probe(const std::string& path);
// How long ffprobe says the file plays, in seconds (its format's duration); negative when it
// cannot tell.
double ProbeSeconds(const std::string& path);

}  // namespace skyhop_test
