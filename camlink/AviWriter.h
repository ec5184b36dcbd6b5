#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

namespace camlink {

// An AVI (RIFF) file being written: video chunks "00dc" and audio chunks "01wb" behind a
// 2048-byte header area, one 16-byte index entry per chunk kept in memory. The index and the
// final headers are written at close. From the first chunk on, the header area holds a
// provisional header (no frame counts, movie list "to the end of the file") so that a file
// whose writer never reached the close can still be read by scanning its chunks.
// Not thread-safe: one thread writes a record.
struct AviWriter {
  struct IndexEntry {
    char code[4];
    uint32_t flags;
    uint32_t offset;  // chunk position - 2044 (the "movi" code)
    uint32_t length;  // unpadded data length
  };

  int fd = -1;
  int width = 0;
  int height = 0;
  double fps = 0;
  char compressor[5] = {};
  uint32_t videoFrames = 0;
  int audioFormat = 0;
  int channels = 0;
  int sampleRate = 0;
  int bitsPerSample = 0;
  uint64_t audioBytes = 0;
  uint64_t position = 0;  // end of the last chunk
  std::vector<IndexEntry> index;  // entries used = size(), capacity grown 4096 at a time
  bool provisionalWritten = false;
  // Largest file the chunks and their index may make.
  uint64_t sizeLimit = kDefaultSizeLimit;

  static constexpr uint64_t kDefaultSizeLimit = 2000000000;
  static constexpr int kHeaderBytes = 2048;
  static constexpr size_t kIndexGrowth = 4096;
};

// Reason of the last failure (set, never cleared): 1 size limit, 2 open, 4 write, 5 index write
// at close, 6 header area or cut at close, 8 out of memory.
extern std::atomic<int> AviWriterError;

// Creates (0600) or opens the file, writes the 2048-byte header area as zeros. Null on failure.
AviWriter* AviWriterOpen(const char* path);
// Stored for the headers (compressor: four characters).
int AviWriterSetVideo(AviWriter* w, int width, int height, const char* compressor, double fps);
int AviWriterSetAudio(AviWriter* w, int channels, int sampleRate, int bits, int formatTag);
// One chunk and its index entry; 0, or -1 with AviWriterError set. A refused or failed chunk
// leaves the file's chunks and the index as they were.
int AviWriterWriteVideo(AviWriter* w, const void* data, long length);
int AviWriterWriteAudio(AviWriter* w, const void* data, long length);
// Writes the index and the headers, cuts the file to its end; 0 or -1.
int AVI_close_output_file(AviWriter* w);
// AVI_close_output_file, then closes the file and frees the record; its result.
int AviWriterClose(AviWriter* w);

}  // namespace camlink
