// The second family's command-reply checks; the first byte picks the check, the rest is the reply
// (header, then payload).
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/TalvoProtocol.h"

using namespace skyhop;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t which = data[0] % 5;
  const uint8_t* reply = data + 1;
  const size_t n = size - 1;
  cmd_t h;
  const bool haveHeader = talvo_decode_header(reply, n, &h);
  const uint8_t* payload = haveHeader ? reply + sizeof(cmd_t) : reply;
  const size_t payloadLen = haveHeader ? n - sizeof(cmd_t) : n;
  // What arrived of the announced payload.
  const size_t got = haveHeader && h.data_len < payloadLen ? h.data_len : payloadLen;
  switch (which) {
    case 0:  // set clock, change record plan, delete, flip: header acceptance
      if (haveHeader) {
        for (uint32_t t : {4u, 17u, 20u, 33u, 34u}) talvo_reply_accepted(h, n, t);
      }
      break;
    case 1: {  // record plan
      _TALVO_REC_PLAN_T plan;
      if (talvo_parse_rec_plan(payload, got, &plan)) (void)(static_cast<int32_t>(plan.active) > 0);
      break;
    }
    case 2: {  // snapshot
      const uint8_t* jpeg;
      uint32_t len;
      if (talvo_parse_photo(payload, got, true, &jpeg, &len) && !jpeg_markers_ok(jpeg, len))
        talvo_photo_card_path(payload, got);
      break;
    }
    case 3: {  // card search
      for (const record_replay_info& r : talvo_parse_search(payload, got)) {
        std::string name = talvo_card_file_name(talvo_field_text(r.path, sizeof r.path));
        talvo_safe_file_name(name);
      }
      break;
    }
    case 4: {  // download packet
      _TALVO_DOWNLOAD_INFO_T info;
      const uint8_t* chunk;
      if (talvo_parse_download(payload, got, &info, &chunk) && info.length) {
        volatile uint8_t first = chunk[0], last = chunk[info.length - 1];
        (void)first;
        (void)last;
      }
      break;
    }
  }
  return 0;
}
