#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace skyhop {

static_assert(std::endian::native == std::endian::little, "the second family's records are little-endian");

// Packet and command types of the second family.
enum : uint32_t {
  TALVO_CMD_HEARTBIT = 1,
  TALVO_CMD_PREVIEW = 2,
  TALVO_CMD_SETTIME = 4,
  TALVO_CMD_GETRECPLAN = 6,
  TALVO_CMD_SEARCHREC = 8,
  TALVO_CMD_REPLAY = 9,
  TALVO_CMD_CHANGERECPLAN = 17,
  TALVO_CMD_DOWNLOADFILE = 18,
  TALVO_CMD_SNAPPHOTO = 19,
  TALVO_CMD_DELETEFILE = 20,
  TALVO_CMD_GETFLIP = 33,
  TALVO_CMD_SETFLIP = 34,
  TALVO_PKT_VIDEO = 0x101,
  TALVO_PKT_VIDEO2 = 0x103,
  TALVO_PKT_REPLAY_END = 0x105,
  TALVO_PKT_DOWNLOAD = 0x106,
  TALVO_PKT_PHOTO = 0x107,
};

inline constexpr char kTalvoHead[] = "talvo_cmd";

#pragma pack(push, 1)
// The header of every message, 46 bytes.
struct cmd_t {
  char head[10];
  uint32_t type;
  uint32_t cmd_flag;
  uint32_t reserved;
  uint32_t data_len;
  uint32_t scramble;
  uint8_t reserved2[16];
};

// Replay request, 124 bytes.
struct _TALVO_RECORD_REPLAY_T {
  uint32_t start;
  uint32_t end;
  uint32_t reserved[4];
  char file[100];
};

// Download information, 196 bytes, both directions.
struct _TALVO_DOWNLOAD_INFO_T {
  uint32_t status;
  uint32_t length;
  uint32_t file_size;
  uint8_t reserved[4];
  char file_name[180];
};

// Record plan, 20 bytes.
struct _TALVO_REC_PLAN_T {
  uint32_t active;
  uint32_t day_flag;
  uint32_t start_time;
  uint32_t end_time;
  uint32_t rec_time;
};

// Card search request, 20 bytes.
struct _TALVO_SEARCH_REQ_T {
  uint32_t word0;
  uint32_t word1;
  uint32_t count;
  int64_t time;
};

// One recording of a search reply, 116 bytes.
struct record_replay_info {
  uint32_t start;
  uint32_t length;
  uint8_t reserved[8];
  char path[100];
};

// Heartbeat reply, 64 bytes.
struct _TALVO_CMD_HEARTBIT_T {
  uint32_t sdcard;
  uint64_t sdc_size;
  uint64_t sdc_free;
  uint32_t client_size;
  uint64_t remote_time;
  uint32_t spare[8];
};

// The first 32 bytes of a video packet's payload.
struct _TALVO_FRAME_HEAD_T {
  uint32_t frame_type;
  uint32_t size;
  uint64_t timestamp;
  uint8_t reserved0;
  uint8_t key_value;
  uint8_t key_index;
  uint8_t reserved1[13];
};

// Download progress.
struct _TALVO_DOWNLOAD_FILE_SIZE_T {
  uint8_t has_new;
  uint32_t recv_size;
  uint32_t file_size;
};
#pragma pack(pop)

static_assert(sizeof(cmd_t) == 46);
static_assert(sizeof(_TALVO_RECORD_REPLAY_T) == 124);
static_assert(sizeof(_TALVO_DOWNLOAD_INFO_T) == 196);
static_assert(sizeof(_TALVO_REC_PLAN_T) == 20);
static_assert(sizeof(_TALVO_SEARCH_REQ_T) == 20);
static_assert(sizeof(record_replay_info) == 116);
static_assert(sizeof(_TALVO_CMD_HEARTBIT_T) == 64);
static_assert(sizeof(_TALVO_FRAME_HEAD_T) == 32);

inline constexpr size_t kPhotoInfoSize = 128;
inline constexpr size_t kPhotoCardPathOffset = 12;

// A zeroed header with the head text, type, flag and data length.
cmd_t talvo_make_header(uint32_t type, uint32_t cmd_flag, uint32_t data_len);
// Header followed by payload, as sent in one call.
std::vector<uint8_t> talvo_encode(const cmd_t& header, const void* payload, size_t payload_len);
// Reads a header from n bytes; false when fewer than 46.
bool talvo_decode_header(const uint8_t* bytes, size_t n, cmd_t* out);
// The head reads "talvo_cmd" as a NUL-terminated text.
bool talvo_head_ok(const cmd_t& header);
// A command reply is accepted: 46 bytes arrived, the head is right and the type is the one sent.
bool talvo_reply_accepted(const cmd_t& header, size_t received, uint32_t type_sent);

// Copies `text` into a zeroed field of `field_size` bytes; false (field zeroed) when the text and
// its NUL do not fit, so that a path is never cut to a different one.
bool talvo_copy_field(char* field, size_t field_size, const char* text);
// A NUL-bounded text from a fixed field of a received record.
std::string talvo_field_text(const char* field, size_t field_size);

// FF D8 and FF D9 each found exactly once.
bool jpeg_markers_ok(const uint8_t* bytes, size_t n);

// Index of the inverted byte of a scrambled frame of `size` bytes, or -1 when size is 0.
int64_t talvo_scramble_index(uint32_t size, uint64_t timestamp);
// Restores the inverted byte in place.
void talvo_unscramble(uint8_t* frame, uint32_t size, uint64_t timestamp);

// Payload parsers; each is bounded by n and false when the payload does not hold what it says.
// Heartbeat: copies up to 64 bytes and zeroes the rest (never false).
bool talvo_parse_heartbeat(const uint8_t* payload, size_t n, _TALVO_CMD_HEARTBIT_T* out);
// Video: the frame header and the access unit that follows it (size ≤ n − 32).
bool talvo_parse_video(const uint8_t* payload, size_t n, _TALVO_FRAME_HEAD_T* head, const uint8_t** frame);
// Module photo and snapshot reply: JPEG length ≤ n − 128 (exact when `exact`).
bool talvo_parse_photo(const uint8_t* payload, size_t n, bool exact, const uint8_t** jpeg, uint32_t* jpeg_len);
// The card path of a snapshot reply's photo information.
std::string talvo_photo_card_path(const uint8_t* payload, size_t n);
// Download packet: the information and its chunk; length must equal n − 196.
bool talvo_parse_download(const uint8_t* payload, size_t n, _TALVO_DOWNLOAD_INFO_T* info, const uint8_t** chunk);
// Record plan reply: at least 20 bytes.
bool talvo_parse_rec_plan(const uint8_t* payload, size_t n, _TALVO_REC_PLAN_T* out);
// Search reply: the records in order up to the first with an empty path (none when n < 116).
std::vector<record_replay_info> talvo_parse_search(const uint8_t* payload, size_t n);
// The name part of a card path: after its last '/', or the whole path.
std::string talvo_card_file_name(const std::string& path);
// A name that may become a file inside a local folder: not empty, ".", "..", no '/', no control
// characters.
bool talvo_safe_file_name(const std::string& name);

}  // namespace skyhop
