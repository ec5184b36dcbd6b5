/*
 * Wraps libavcodec's AAC encoder so that each Encode call turns one block of interleaved 16-bit
 * PCM into at most one ADTS frame. Open checks the rate against the ADTS sampling-frequency table,
 * opens the codec for float planar input, and allocates one frame and one packet that every later
 * call reuses. Encode refills that frame, passes it through the codec and puts a WriteAdtsHeader
 * header in front of the returned packet. The three deleters tie the lifetime of the libav objects
 * to the encoder.
 */
#include "DEV_Net_SDK/AacEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <cstring>

namespace devnet {

// Each free function takes the address of its local pointer copy, so it only nulls that copy; the
// unique_ptr releases ownership on its own.
void AacEncoder::CodecDeleter::operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
void AacEncoder::FrameDeleter::operator()(AVFrame* f) const { av_frame_free(&f); }
void AacEncoder::PacketDeleter::operator()(AVPacket* p) const { av_packet_free(&p); }

// Linear search of the 13 standard rates; the position is the index. For example, 44100 gives 4,
// and a rate such as 45000 gives -1, which makes Open fail.
int AdtsRateIndex(uint32_t sampleRate) {
  static const uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050,
                                    16000, 12000, 11025, 8000,  7350};
  for (int i = 0; i < 13; ++i)
    if (kRates[i] == sampleRate) return i;
  return -1;
}

void WriteAdtsHeader(uint8_t* out, int rateIndex, int channels, int payloadLength) {
  // The 13-bit frame length counts the header too. For example, payload 300 gives len 307 = 38*8 +
  // 3, so out[3] gets 0 in its low bits, out[4] gets 38 and out[5] gets (3<<5)|0x1F = 127.
  const int len = payloadLength + 7;
  const int profile = 1;  // AAC LC (object type 2) - 1
  out[0] = 0xFF;
  out[1] = 0xF1;  // MPEG-4, layer 0, no CRC
  out[2] = static_cast<uint8_t>((profile << 6) | (rateIndex << 2) | ((channels >> 2) & 1));
  out[3] = static_cast<uint8_t>(((channels & 3) << 6) | ((len >> 11) & 3));
  out[4] = static_cast<uint8_t>((len >> 3) & 0xFF);
  // The 0x1F here and the 0xFC below set the 11-bit buffer-fullness field to all ones and leave
  // the raw-block count at 0, meaning one raw block per frame.
  out[5] = static_cast<uint8_t>(((len & 7) << 5) | 0x1F);
  out[6] = 0xFC;
}

std::unique_ptr<AacEncoder> AacEncoder::Open(uint32_t sampleRate, int channels) {
  const int rateIndex = AdtsRateIndex(sampleRate);
  // Only mono and stereo are accepted, which keeps the channel-configuration bits of the header to
  // 1 or 2.
  if (rateIndex < 0 || channels < 1 || channels > 2) return nullptr;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (codec == nullptr) return nullptr;
  std::unique_ptr<AacEncoder> e(new AacEncoder());
  e->codec_.reset(avcodec_alloc_context3(codec));
  e->frame_.reset(av_frame_alloc());
  e->packet_.reset(av_packet_alloc());
  // Any early return frees whatever was allocated, because the partly built encoder is owned by a
  // unique_ptr.
  if (!e->codec_ || !e->frame_ || !e->packet_) return nullptr;
  AVCodecContext* c = e->codec_.get();
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;
  c->sample_rate = static_cast<int>(sampleRate);
  av_channel_layout_default(&c->ch_layout, channels);
  c->bit_rate = 64000 * channels;
  c->profile = FF_PROFILE_AAC_LOW;
  c->time_base = AVRational{1, static_cast<int>(sampleRate)};
  if (avcodec_open2(c, codec, nullptr) < 0) return nullptr;
  e->channels_ = channels;
  e->rateIndex_ = rateIndex;
  // Falls back to 1024 samples per channel when the codec does not report a frame size. For stereo
  // this makes inputSamples_ 2048.
  const int frameSize = c->frame_size > 0 ? c->frame_size : 1024;
  e->inputSamples_ = static_cast<uint32_t>(frameSize * channels);
  // For example, stereo gives 2*768 + 7 = 1543 bytes.
  e->maxOutputBytes_ = static_cast<uint32_t>(768 * channels + 7);  // 6144 bits per channel
  AVFrame* f = e->frame_.get();
  f->format = AV_SAMPLE_FMT_FLTP;
  f->nb_samples = frameSize;
  f->sample_rate = c->sample_rate;
  if (av_channel_layout_copy(&f->ch_layout, &c->ch_layout) < 0) return nullptr;
  if (av_frame_get_buffer(f, 0) < 0) return nullptr;
  return e;
}

AacEncoder::~AacEncoder() = default;

int AacEncoder::Encode(const int16_t* pcm, uint8_t* out) {
  AVFrame* f = frame_.get();
  // The codec may still hold a reference to the frame's buffer from the last call, so the buffer
  // is made writable before it is overwritten.
  if (av_frame_make_writable(f) < 0) return -1;
  const int n = f->nb_samples;
  for (int ch = 0; ch < channels_; ++ch) {
    auto* dst = reinterpret_cast<float*>(f->data[ch]);
    // Deinterleaves the samples: for stereo, left is pcm[0], pcm[2], … and right is pcm[1],
    // pcm[3], …. Dividing by 32768 maps -32768..32767 onto [-1, 1).
    for (int i = 0; i < n; ++i) dst[i] = static_cast<float>(pcm[i * channels_ + ch]) / 32768.0f;
  }
  f->pts = pts_;
  pts_ += n;
  if (avcodec_send_frame(codec_.get(), f) < 0) return -1;
  // One frame in and at most one packet out per call. EAGAIN means the encoder is still filling
  // its delay, so the call returns 0 and nothing is written to out.
  const int r = avcodec_receive_packet(codec_.get(), packet_.get());
  if (r == AVERROR(EAGAIN)) return 0;
  if (r < 0) return -1;
  int result = -1;
  // A packet that would exceed MaxOutputBytes() is dropped and -1 is returned, but the packet is
  // still unreferenced below.
  if (packet_->size > 0 && static_cast<uint32_t>(packet_->size) + 7 <= maxOutputBytes_) {
    WriteAdtsHeader(out, rateIndex_, channels_, packet_->size);
    std::memcpy(out + 7, packet_->data, static_cast<size_t>(packet_->size));
    result = packet_->size + 7;
  }
  av_packet_unref(packet_.get());
  return result;
}

}  // namespace devnet
