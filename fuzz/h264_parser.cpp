// The H.264 parser on arbitrary Annex B bytes: every unit through the new-picture decision (which
// parses sequence sets and slice headers), and the bit reader's Exp-Golomb codes over the raw input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/AvcParser.h"

using namespace skyhop;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Unit boundaries: each start code (with a zero before it when there is one), and the end.
  std::vector<size_t> cuts;
  for (size_t i = 0; i + 3 <= size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) cuts.push_back(i > 0 && data[i - 1] == 0 ? i - 1 : i);
  }
  cuts.push_back(size);
  AvcParseState state{};
  for (size_t k = 0; k + 1 < cuts.size(); ++k) {
    if (cuts[k + 1] <= cuts[k]) continue;
    // Each unit in a buffer of its own, so that a read past it is caught.
    std::vector<uint8_t> unit(data + cuts[k], data + cuts[k + 1]);
    avc_is_new_picture(unit.data(), unit.size(), &state);
    AvcParseState copy = state;
    avc_parse_sps(unit.data(), unit.size(), &copy);
    avc_parse_slice_header(unit.data(), unit.size(), &copy);
    avc_picture_order_count(&copy);
    std::vector<uint8_t> out(unit.size());
    size_t n = 0;
    avc_unescape(out.data(), &n, unit.data(), unit.size());
  }
  std::vector<uint8_t> raw(data, data + size);
  CBitstream bs(raw.data(), uint32_t(size * 8));
  try {
    while (bs.bits_remain() > 0) {
      avc_read_se(bs);
      avc_read_ue(bs);
    }
  } catch (BitstreamErr_t) {
  }
  return 0;
}
