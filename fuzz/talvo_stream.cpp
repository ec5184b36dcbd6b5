// The second family's stream parser: messages read from a byte stream and each payload parsed as
// the stream and download threads do.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "app/FrameQueue.h"
#include "app/TalvoProtocol.h"
#include "app/TalvoStreamReader.h"

using namespace skyhop;

// Each call runs the reader on the same input from its start, with pos as the one shared read
// position.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t pos = 0;
  // Hands the reader at most n of the input's remaining bytes and returns how many it copied, so a
  // read near the end gets fewer than asked and then none.
  auto recv = [&](uint8_t* b, size_t n) {
    const size_t take = n < size - pos ? n : size - pos;
    std::memcpy(b, data + pos, take);
    pos += take;
    return take;
  };
  // A small buffer as well as the stream thread's, so the oversize path is reached too.
  TalvoStreamReader reader(size % 2 ? 262144 : 4096);
  // At most 1000 messages per input, so that every run ends whatever the reader keeps returning.
  for (int turns = 0; turns < 1000; ++turns) {
    const auto r = reader.next(recv);
    if (r == TalvoStreamReader::Result::Short) break;
    if (r == TalvoStreamReader::Result::Oversize) {
      // A payload larger than the buffer is passed over in the stream; if the stream ends before
      // it does, the input is done.
      if (!reader.skipPayload(recv)) break;
      continue;
    }
    if (r == TalvoStreamReader::Result::BadHead) continue;
    const cmd_t& h = reader.header();
    uint8_t* p = reader.payload();
    const size_t n = reader.payloadSize();
    switch (h.type) {
      case TALVO_CMD_HEARTBIT: {
        _TALVO_CMD_HEARTBIT_T hb;
        talvo_parse_heartbeat(p, n, &hb);
        break;
      }
      case TALVO_PKT_VIDEO:
      case TALVO_PKT_VIDEO2: {
        _TALVO_FRAME_HEAD_T fh;
        const uint8_t* frame;
        if (!talvo_parse_video(p, n, &fh, &frame)) break;
        // The access unit follows the frame head in the payload and is unscrambled in place, keyed
        // by the frame's stamp, before it is queued and freed at once.
        uint8_t* au = p + sizeof fh;
        if (h.scramble == 1) talvo_unscramble(au, fh.size, fh.timestamp);
        frame_item_free(frame_item_new(au, fh.size, fh.timestamp, fh.frame_type == 1));
        break;
      }
      case TALVO_PKT_PHOTO: {
        const uint8_t* jpeg;
        uint32_t len;
        if (talvo_parse_photo(p, n, false, &jpeg, &len)) jpeg_markers_ok(jpeg, len);
        break;
      }
      case TALVO_PKT_DOWNLOAD: {
        _TALVO_DOWNLOAD_INFO_T info;
        const uint8_t* chunk;
        if (talvo_parse_download(p, n, &info, &chunk) && info.length) {
          // Reading the chunk's last byte checks that the announced length lies inside the
          // payload.
          volatile uint8_t last = chunk[info.length - 1];
          (void)last;
        }
        break;
      }
      default:
        break;
    }
  }
  return 0;
}
