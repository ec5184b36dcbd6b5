/*
 * Builds and reads the second family's messages: a packed 46-byte header, copied byte for byte to
 * and from memory, followed by data_len payload bytes. Senders pair talvo_make_header with
 * talvo_encode. Receivers check the header with talvo_head_ok or talvo_reply_accepted, then pass
 * the payload to the parser for its type. Fixed text fields go in through talvo_copy_field and
 * come out through talvo_field_text.
 */
#include "app/TalvoProtocol.h"

#include <cstring>

namespace skyhop {

cmd_t talvo_make_header(uint32_t type, uint32_t cmd_flag, uint32_t data_len) {
  cmd_t h;
  // Zeroing first leaves reserved, reserved2 and scramble at 0. The copy of kTalvoHead then fills
  // all 10 head bytes: nine letters and the NUL.
  std::memset(&h, 0, sizeof h);
  std::memcpy(h.head, kTalvoHead, sizeof kTalvoHead);
  h.type = type;
  h.cmd_flag = cmd_flag;
  h.data_len = data_len;
  return h;
}

std::vector<uint8_t> talvo_encode(const cmd_t& header, const void* payload, size_t payload_len) {
  std::vector<uint8_t> out(sizeof header + payload_len);
  std::memcpy(out.data(), &header, sizeof header);
  // With payload_len 0 the copy is skipped, so payload may then be null and the result is the 46
  // header bytes alone.
  if (payload_len) std::memcpy(out.data() + sizeof header, payload, payload_len);
  return out;
}

bool talvo_decode_header(const uint8_t* bytes, size_t n, cmd_t* out) {
  // On false, out is left untouched.
  if (n < sizeof(cmd_t)) return false;
  std::memcpy(out, bytes, sizeof(cmd_t));
  return true;
}

bool talvo_head_ok(const cmd_t& h) { return std::memcmp(h.head, kTalvoHead, sizeof kTalvoHead) == 0; }

bool talvo_reply_accepted(const cmd_t& h, size_t received, uint32_t type_sent) {
  // received is checked first, so a short read is refused before the head is looked at.
  return received >= sizeof(cmd_t) && talvo_head_ok(h) && h.type == type_sent;
}

bool talvo_copy_field(char* field, size_t field_size, const char* text) {
  std::memset(field, 0, field_size);
  if (!text) return false;
  // strnlen reads at most field_size bytes of text. A len equal to field_size leaves no room for
  // the NUL, so a 100-byte field takes at most 99 characters.
  const size_t len = strnlen(text, field_size);
  if (len >= field_size) return false;
  std::memcpy(field, text, len);
  return true;
}

std::string talvo_field_text(const char* field, size_t field_size) {
  return std::string(field, strnlen(field, field_size));
}

bool jpeg_markers_ok(const uint8_t* b, size_t n) {
  if (n < 2) return false;
  size_t soi = 0, eoi = 0;
  // Every FF D8 and FF D9 pair anywhere in the buffer is counted, including pairs inside the image
  // data. The i + 1 < n bound keeps the lookahead in range.
  for (size_t i = 0; i + 1 < n; ++i) {
    if (b[i] != 0xFF) continue;
    if (b[i + 1] == 0xD8) ++soi;
    else if (b[i + 1] == 0xD9) ++eoi;
  }
  return soi == 1 && eoi == 1;
}

int64_t talvo_scramble_index(uint32_t s, uint64_t timestamp) {
  if (s == 0) return -1;
  const uint32_t t = static_cast<uint32_t>(timestamp);
  // The sum is 32-bit unsigned, wrapping modulo 2^32, and v % s keeps the index below s. Example
  // with s = 10, t = 7: (~10)&1 = 1, 7^10 = 13, 1+10+13 = 24, 24^10 = 18, and 18 % 10 gives index
  // 8.
  const uint32_t v = (((~s) & 1u) + s + (t ^ s)) ^ s;
  return v % s;
}

void talvo_unscramble(uint8_t* frame, uint32_t size, uint64_t timestamp) {
  const int64_t i = talvo_scramble_index(size, timestamp);
  // frame must hold at least size bytes. Inverting the same byte a second time would restore the
  // scrambled form.
  if (i >= 0) frame[i] = static_cast<uint8_t>(~frame[i]);
}

bool talvo_parse_heartbeat(const uint8_t* payload, size_t n, _TALVO_CMD_HEARTBIT_T* out) {
  std::memset(out, 0, sizeof *out);
  // A short heartbeat leaves the missing tail fields zero, and bytes beyond 64 are ignored.
  std::memcpy(out, payload, n < sizeof *out ? n : sizeof *out);
  return true;
}

bool talvo_parse_video(const uint8_t* payload, size_t n, _TALVO_FRAME_HEAD_T* head, const uint8_t** frame) {
  if (n < sizeof *head) return false;
  std::memcpy(head, payload, sizeof *head);
  // n - 32 cannot wrap after the first check. For example, n = 100 allows size up to 68.
  if (head->size > n - sizeof *head) return false;
  *frame = payload + sizeof *head;
  return true;
}

bool talvo_parse_photo(const uint8_t* payload, size_t n, bool exact, const uint8_t** jpeg, uint32_t* jpeg_len) {
  if (n < kPhotoInfoSize) return false;
  uint32_t len;
  std::memcpy(&len, payload, sizeof len);
  const uint64_t room = n - kPhotoInfoSize;
  // room is n - 128. With n = 1128 a non-exact reply accepts any len up to 1000, while an exact
  // one accepts only 1000.
  if (exact ? len != room : len > room) return false;
  *jpeg = payload + kPhotoInfoSize;
  *jpeg_len = len;
  return true;
}

std::string talvo_photo_card_path(const uint8_t* payload, size_t n) {
  if (n <= kPhotoCardPathOffset) return {};
  // The path field runs from offset 12 to the end of the 128-byte information or of the payload,
  // whichever comes first: n = 50 gives 38 bytes, n = 500 gives 116.
  const size_t room = (n < kPhotoInfoSize ? n : kPhotoInfoSize) - kPhotoCardPathOffset;
  return talvo_field_text(reinterpret_cast<const char*>(payload + kPhotoCardPathOffset), room);
}

bool talvo_parse_download(const uint8_t* payload, size_t n, _TALVO_DOWNLOAD_INFO_T* info, const uint8_t** chunk) {
  if (n < sizeof *info) return false;
  std::memcpy(info, payload, sizeof *info);
  // Widening to 64 bits keeps a length near 2^32 from wrapping. For example, length 1000 needs n
  // to be exactly 1196.
  if (static_cast<uint64_t>(info->length) + sizeof *info != n) return false;
  *chunk = payload + sizeof *info;
  return true;
}

bool talvo_parse_rec_plan(const uint8_t* payload, size_t n, _TALVO_REC_PLAN_T* out) {
  if (n < sizeof *out) return false;
  std::memcpy(out, payload, sizeof *out);
  return true;
}

std::vector<record_replay_info> talvo_parse_search(const uint8_t* payload, size_t n) {
  std::vector<record_replay_info> out;
  // Only whole 116-byte records are read, so n = 300 yields at most two and the last 68 bytes are
  // ignored.
  for (size_t off = 0; off + sizeof(record_replay_info) <= n; off += sizeof(record_replay_info)) {
    record_replay_info r;
    std::memcpy(&r, payload + off, sizeof r);
    // An empty path ends the list even if more records follow it.
    if (r.path[0] == 0) break;
    out.push_back(r);
  }
  return out;
}

std::string talvo_card_file_name(const std::string& path) {
  const size_t slash = path.rfind('/');
  // "/DCIM/a.mp4" gives "a.mp4". A path ending in '/' gives an empty name, which
  // talvo_safe_file_name refuses.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool talvo_safe_file_name(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // Bytes of 0x80 and above pass, so multi-byte UTF-8 names are allowed.
  for (unsigned char c : name)
    if (c == '/' || c < 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace skyhop
