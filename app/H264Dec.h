#pragma once
#include <cstdint>
#include <functional>

struct AVFrame;

namespace skyhop {

// The live H.264 decoder: process-wide state, used by the decode thread alone.

// 1 opened; 0 when already open or when the decoder cannot be found or opened (every decode then
// fails). Width and height are stored for information.
int h264dec_open(int width, int height);

// Decodes one access unit (flagged as a key frame). `data` must be followed by
// AV_INPUT_BUFFER_PADDING_SIZE readable bytes. Each picture that comes out is passed to
// `onPicture` before the call returns. Result: the bytes taken (size) or a negative error.
int h264dec_decode(const uint8_t* data, int size, const std::function<void(const AVFrame*)>& onPicture);

// Width of the open codec context, 0 when none is open. Safe from any thread.
int h264dec_width();

// Closes the decoder and clears the state. Always 1.
int h264dec_close();

}  // namespace skyhop
