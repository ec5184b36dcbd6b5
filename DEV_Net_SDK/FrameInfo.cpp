/*
 * Turns a normalised 44-byte frame head into the 32-byte FrameInfo that data callbacks receive,
 * and writes the 24-bit length that local recording reads. BuildFrameInfo checks the 00 00 01
 * start and maps the head type to a media type. It then fills the video or audio half of the
 * union; a picture gets only its type and time stamp.
 */
#include "DEV_Net_SDK/FrameInfo.h"

#include <cstring>

#include "DEV_Net_SDK/FrameHead.h"

namespace devnet {

int MediaTypeOfHeadType(uint8_t headType) {
  switch (headType) {
    case kTypeVideo: return 1;
    case kTypeVideoKey: return 0;
    case kTypeVideo2: return 2;
    case kTypeVideo3: return 1;
    case kTypeAudio: return 3;
    case kTypePicture: return 4;
    default: return -1;
  }
}

int BuildFrameInfo(const uint8_t* head, int streamClass, FrameInfo* info) {
  std::memset(info, 0, sizeof *info);
  if (head[0] != 0 || head[1] != 0 || head[2] != 1) return 0;
  const int media = MediaTypeOfHeadType(head[kHeadType]);
  if (media < 0) return 0;
  info->mediaType = static_cast<uint8_t>(media);
  info->timeStamp = ReadLe64(head + kHeadTimeStamp);
  const uint32_t size = ReadLe32(head + kHeadVideoSize);
  if (media <= 2) {
    info->attribute = head[kHeadAttribute];
    // Example: 0x050002D0 at offset 24 gives width 1280 and height 720.
    info->width = static_cast<uint16_t>(size >> 16);
    info->height = static_cast<uint16_t>(size & 0xFFFF);
    info->video.frameNum = head[kHeadFrameNum];
  } else if (media == kMediaAudio) {
    static const uint32_t kRates[7] = {0, 8000, 16000, 24000, 32000, 44100, 48000};
    info->audioCodec = head[kHeadAudioCodec];
    const uint8_t format = head[kHeadAudioFormat];
    // Example: format 0x53 gives rate code 3 (24000 Hz), size code 1 (attribute 0) and channel
    // code 1 (channelCode 0). Size and channel are skipped when the rate code is out of range or
    // the size code is 0.
    const uint8_t rateCode = format & 0x0F;
    const uint8_t sizeCode = (format >> 4) & 0x03;
    const uint8_t channelCode = (format >> 6) & 0x03;
    if (rateCode >= 1 && rateCode <= 6) {
      info->audio.sampleRate = kRates[rateCode];
      if (sizeCode != 0) {
        info->attribute = static_cast<uint8_t>(sizeCode - 1);
        if (channelCode == 1 || channelCode == 2) info->channelCode = static_cast<uint8_t>(channelCode - 1);
      }
    }
    // Example: 0x1F400000 at offset 24 gives 8000 Hz, overriding whatever the format byte chose.
    if (streamClass == 1 && (size >> 16) != 0) info->audio.sampleRate = size >> 16;
    info->audio.frameLen = ReadLe32(head + kHeadFrameLen);
    info->audio.frameNum = head[kHeadFrameNum];
  }
  return 1;
}

void SetFrameInfoRecordLength(FrameInfo* info, uint32_t length) {
  uint8_t* p = info->mediaType == kMediaAudio ? info->audio.recordLen : info->video.recordLen;
  if (info->mediaType == kMediaPicture) return;
  // Example: length 0x012345 is stored as 01 23 45; bits above 24 are dropped.
  p[0] = static_cast<uint8_t>(length >> 16);
  p[1] = static_cast<uint8_t>(length >> 8);
  p[2] = static_cast<uint8_t>(length);
}

}  // namespace devnet
