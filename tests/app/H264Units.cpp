#include "tests/app/H264Units.h"

#include "tests/app/BitWriter.h"

namespace skyhop_test {

Bytes MakeSps(const SpsFields& f, uint8_t header) {
  BitWriter w;
  w.bits(f.profile, 8).bits(0xC0, 8).bits(30, 8).ue(0);
  if (f.profile == 100) {
    w.ue(1).ue(0).ue(0).bit(0).bit(f.scalingLists);
    if (f.scalingLists) {
      // List 0 present with a few deltas, list 6 present ending at once, the rest absent.
      for (int i = 0; i < 8; ++i) {
        bool present = i == 0 || i == 6;
        w.bit(present);
        if (present && i == 0) {
          w.se(5).se(-3);
          for (int j = 2; j < 16; ++j) w.se(1);
        } else if (present) {
          w.se(-8);  // next becomes 0: the rest of the list repeats
        }
      }
    }
  }
  w.ue(f.log2FrameNum).ue(f.pocType);
  if (f.pocType == 0) w.ue(f.log2Lsb);
  if (f.pocType == 1) {
    w.bit(0).se(-2).se(1).ue(f.cycle);
    for (uint32_t i = 0; i < f.cycle && i < 300; ++i) w.se(int32_t(i % 5) + 1);
  }
  w.ue(1).bit(0).ue(f.widthMbsMinus1).ue(f.heightUnitsMinus1).bit(f.frameMbsOnly);
  w.bit(1).bit(0).bit(0);  // direct_8x8_inference, no cropping, no VUI
  return w.nal(header);
}

Bytes MakeSlice(bool idr, int refIdc, uint32_t frameNum, uint32_t lsb, uint32_t idrPicId, uint32_t firstMb,
                uint32_t sliceType, int lsbBits) {
  BitWriter w;
  w.ue(firstMb).ue(sliceType).ue(0).bits(frameNum, 4);
  if (idr) w.ue(idrPicId);
  w.bits(lsb, lsbBits);
  w.bits(0xA5, 8);  // the rest of a slice header
  return w.nal(uint8_t((refIdc << 5) | (idr ? 5 : 1)));
}

Bytes Concat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace skyhop_test
