/*
 * Encodes RGB and RGBA pixels to JPEG, and decodes JPEG bytes into RGB24 images with libjpeg,
 * turning every library error into a failure with a message rather than an exit. Each function
 * that calls into the library sets its own setjmp point and holds only plain data, so the longjmp
 * from errorExit or progressMonitor unwinds no C++ object. Decoding limits what input can cost:
 * sizes are checked before pixels are allocated, progressive scans are capped, running out of
 * bytes is an error, and the output buffer grows only as rows arrive.
 */
#include "platform/Jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

namespace platform {
namespace {

// Longest progressive scan list accepted; a file with more is hostile (decoding it takes ages).
constexpr int kMaxScans = 500;

// Error manager whose fatal path jumps back to the caller instead of exiting. Warnings that
// mean the entropy data is damaged or cut short are fatal too, so no damaged picture passes.
struct ErrorMgr {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void errorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorMgr*>(cinfo->err);
  // The text is kept in the manager so the caller can report it after the jump.
  err->pub.format_message(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

bool isCorruptionWarning(int code) {
  switch (code) {
    case JWRN_ARITH_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_JPEG_EOF:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
      return true;
    default:
      return false;
  }
}

void emitMessage(j_common_ptr cinfo, int level) {
  // Non-negative levels are trace messages and are ignored; negative levels are warnings.
  if (level >= 0) return;  // trace output
  cinfo->err->num_warnings++;
  // A corruption warning ends decoding through the same jump as an error.
  if (isCorruptionWarning(cinfo->err->msg_code)) errorExit(cinfo);
}

// Replaces the library's default printing of messages with nothing.
void outputMessage(j_common_ptr) {}

void initErrors(ErrorMgr& err) {
  jpeg_std_error(&err.pub);
  err.pub.error_exit = errorExit;
  err.pub.emit_message = emitMessage;
  err.pub.output_message = outputMessage;
  err.message[0] = '\0';
}

void progressMonitor(j_common_ptr cinfo) {
  // The library calls this periodically while decoding; more than kMaxScans input scans aborts
  // with its own message.
  if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
    auto* err = reinterpret_cast<ErrorMgr*>(cinfo->err);
    std::snprintf(err->message, sizeof err->message, "too many scans (more than %d)", kMaxScans);
    std::longjmp(err->jump, 1);
  }
}

// Memory source that treats running out of bytes as an error (libjpeg's own inserts a fake end
// marker and carries on with a grey remainder).
void srcInit(j_decompress_ptr) {}
boolean srcFill(j_decompress_ptr cinfo) {
  // The whole input is handed over at once, so any request for more bytes means the data ran out.
  // error_exit jumps away, and the return is never reached.
  cinfo->err->msg_code = JERR_INPUT_EOF;
  cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
  return FALSE;
}
void srcSkip(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* src = cinfo->src;
  // Skipping past the end is treated the same as running out of bytes.
  if (static_cast<size_t>(count) > src->bytes_in_buffer) srcFill(cinfo);
  src->next_input_byte += count;
  src->bytes_in_buffer -= static_cast<size_t>(count);
}
void srcTerm(j_decompress_ptr) {}

bool withinLimits(int64_t w, int64_t h) {
  // The product is taken in 64 bits, so large sides cannot overflow before the pixel limit is
  // checked.
  return w > 0 && h > 0 && w <= kJpegMaxSide && h <= kJpegMaxSide && w * h <= kJpegMaxPixels;
}

void setError(std::string* error, const char* text) {
  if (error) *error = text;
}

struct Compress {
  jpeg_compress_struct cinfo{};
  ErrorMgr err{};
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
};

// Runs the whole compression; false with err.message set on a library error. Only plain data
// lives in this frame, so the jump back skips no destructor.
bool compressRows(Compress* c, const uint8_t* pixels, int width, int height, int stride, bool rgba,
                  int quality) {
  // Execution returns here with false when the library jumps after an error at any stage below.
  if (setjmp(c->err.jump)) return false;
  jpeg_create_compress(&c->cinfo);
  jpeg_mem_dest(&c->cinfo, &c->out, &c->outSize);
  c->cinfo.image_width = static_cast<JDIMENSION>(width);
  c->cinfo.image_height = static_cast<JDIMENSION>(height);
  c->cinfo.input_components = rgba ? 4 : 3;
  // RGBA input uses the libjpeg-turbo extended colour space, which reads the alpha byte and drops
  // it.
  c->cinfo.in_color_space = rgba ? JCS_EXT_RGBA : JCS_RGB;
  jpeg_set_defaults(&c->cinfo);
  jpeg_set_quality(&c->cinfo, quality, TRUE);
  jpeg_start_compress(&c->cinfo, TRUE);
  while (c->cinfo.next_scanline < c->cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(pixels + static_cast<size_t>(c->cinfo.next_scanline) * stride);
    jpeg_write_scanlines(&c->cinfo, &row, 1);
  }
  jpeg_finish_compress(&c->cinfo);
  return true;
}

std::vector<uint8_t> encodeRows(const uint8_t* pixels, int width, int height, int stride, bool rgba,
                                int quality, std::string* error) {
  const int bpp = rgba ? 4 : 3;
  if (pixels == nullptr || !withinLimits(width, height) || stride < width * bpp) {
    setError(error, "bad picture size for JPEG");
    return {};
  }
  // Quality is clamped to the range 1 to 100: 0 becomes 1 and 150 becomes 100.
  if (quality < 1) quality = 1;
  if (quality > 100) quality = 100;
  Compress c;
  initErrors(c.err);
  c.cinfo.err = &c.err.pub;
  std::vector<uint8_t> result;
  if (compressRows(&c, pixels, width, height, stride, rgba, quality)) {
    result.assign(c.out, c.out + c.outSize);
  } else {
    setError(error, c.err.message);
  }
  jpeg_destroy_compress(&c.cinfo);
  // The memory destination allocated out with malloc. It is freed on both paths, after the
  // compressor is destroyed.
  std::free(c.out);
  return result;
}

struct Decompress {
  jpeg_decompress_struct cinfo{};
  ErrorMgr err{};
  jpeg_source_mgr src{};
  jpeg_progress_mgr progress{};
};

bool readHeader(Decompress* d, const uint8_t* data, size_t size) {
  if (setjmp(d->err.jump)) return false;
  jpeg_create_decompress(&d->cinfo);
  d->src.init_source = srcInit;
  d->src.fill_input_buffer = srcFill;
  d->src.skip_input_data = srcSkip;
  d->src.resync_to_restart = jpeg_resync_to_restart;
  d->src.term_source = srcTerm;
  d->src.next_input_byte = data;
  d->src.bytes_in_buffer = size;
  d->cinfo.src = &d->src;
  d->progress.progress_monitor = progressMonitor;
  d->cinfo.progress = &d->progress;
  jpeg_read_header(&d->cinfo, TRUE);
  // Set after the header is read, so grey and colour files alike come out as 3-channel RGB at full
  // size.
  d->cinfo.out_color_space = JCS_RGB;
  d->cinfo.scale_num = 1;
  d->cinfo.scale_denom = 1;
  return true;
}

// Decodes every row into `out`, which grows with the rows decoded, so a small file that
// declares a big picture costs little before it runs out of data.
bool readPixels(Decompress* d, std::vector<uint8_t>* out, size_t rowBytes) {
  if (setjmp(d->err.jump)) return false;
  jpeg_start_decompress(&d->cinfo);
  // The buffer row size was worked out from the header, so a layout that differs after start is
  // refused rather than written past.
  if (d->cinfo.output_components != 3 || static_cast<size_t>(d->cinfo.output_width) * 3 != rowBytes) {
    std::snprintf(d->err.message, sizeof d->err.message, "unexpected JPEG output layout");
    return false;
  }
  const size_t total = rowBytes * d->cinfo.output_height;
  while (d->cinfo.output_scanline < d->cinfo.output_height) {
    const size_t end = (static_cast<size_t>(d->cinfo.output_scanline) + 1) * rowBytes;
    // Doubling with a cap: for 300-byte rows in a 1000-row picture the buffer grows to 300, 600,
    // 1200 and 2400 bytes and so on, never beyond 300000.
    if (end > out->size()) out->resize(std::min(total, std::max(end, out->size() * 2)));
    JSAMPROW row = out->data() + static_cast<size_t>(d->cinfo.output_scanline) * rowBytes;
    // Any count other than one stops decoding, rather than looping on the same row.
    if (jpeg_read_scanlines(&d->cinfo, &row, 1) != 1) {
      std::snprintf(d->err.message, sizeof d->err.message, "JPEG stopped delivering rows");
      return false;
    }
  }
  jpeg_finish_decompress(&d->cinfo);
  return true;
}

}  // namespace

std::vector<uint8_t> encodeJpeg(const Image& image, int quality, std::string* error) {
  return encodeRows(image.pixels(), image.width(), image.height(), image.stride(),
                    image.format() == PixelFormat::RGBA32, quality, error);
}

std::vector<uint8_t> encodeJpegRgb24(const uint8_t* rgb, int width, int height, int stride, int quality,
                                     std::string* error) {
  return encodeRows(rgb, width, height, stride, false, quality, error);
}

ImagePtr decodeJpeg(const uint8_t* data, size_t size, std::string* error) {
  // The start-of-image marker and at least 4 bytes are required before the library is involved.
  if (data == nullptr || size < 4 || data[0] != 0xFF || data[1] != 0xD8) {
    setError(error, "not a JPEG");
    return nullptr;
  }
  auto d = std::make_unique<Decompress>();
  initErrors(d->err);
  d->cinfo.err = &d->err.pub;
  ImagePtr result;
  if (readHeader(d.get(), data, size)) {
    const int64_t w = d->cinfo.image_width;
    const int64_t h = d->cinfo.image_height;
    // Checked on the sizes the header declares, before any pixel memory is allocated.
    if (!withinLimits(w, h)) {
      setError(error, "JPEG picture too large");
    } else {
      const size_t rowBytes = static_cast<size_t>(w) * 3;
      std::vector<uint8_t> pixels;
      bool ok = false;
      try {
        ok = readPixels(d.get(), &pixels, rowBytes);
      } catch (const std::bad_alloc&) {
        // Thrown by growing the buffer in readPixels itself, not from within the library's frames.
        std::snprintf(d->err.message, sizeof d->err.message, "out of memory for the JPEG picture");
      }
      if (ok) {
        result = Image::adopt(PixelFormat::RGB24, static_cast<int>(w), static_cast<int>(h), std::move(pixels),
                              static_cast<int>(rowBytes));
      } else {
        setError(error, d->err.message);
      }
    }
  } else {
    setError(error, d->err.message);
  }
  // Destroyed on every path, including a failed header read.
  jpeg_destroy_decompress(&d->cinfo);
  return result;
}

}  // namespace platform
