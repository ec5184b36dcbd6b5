/*
 * Finds H.264 start codes in a byte stream and groups the NAL units between them into access
 * units, cutting each unit at the start code of the NAL that begins the next; also tells whether a
 * unit holds an IDR or any slice.
 */
#include "tools/modsim/AnnexB.h"

#include <fstream>
#include <iterator>

namespace modsim {

namespace {
struct Nal {
  size_t start;    // first byte of the start code
  size_t payload;  // first byte after the start code
};

std::vector<Nal> findNals(const Bytes& s) {
  std::vector<Nal> nals;
  for (size_t i = 0; i + 3 <= s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      // A zero just before 00 00 01 makes a four-byte start code, which stays with the NAL it
      // opens; advancing by 2 resumes the scan after the 01.
      size_t start = (i > 0 && s[i - 1] == 0) ? i - 1 : i;
      nals.push_back({start, i + 3});
      i += 2;
    }
  }
  return nals;
}
}  // namespace

std::vector<Bytes> splitAccessUnits(const Bytes& s) {
  std::vector<Bytes> units;
  std::vector<Nal> nals = findNals(s);
  size_t unitStart = nals.empty() ? 0 : nals[0].start;
  bool haveSlice = false;
  for (size_t k = 0; k < nals.size(); ++k) {
    const Nal& n = nals[k];
    // A start code at the very end has no header byte, so the scan stops there and the tail stays
    // in the last unit.
    if (n.payload >= s.size()) break;
    const int type = s[n.payload] & 0x1f;
    const bool slice = type == 1 || type == 5;
    bool begins = false;
    if (type == 9) begins = true;
    else if (type == 6 || type == 7 || type == 8) begins = haveSlice;
    else if (slice && haveSlice) begins = n.payload + 1 < s.size() && (s[n.payload + 1] & 0x80);
    if (begins && n.start > unitStart) {
      units.emplace_back(s.begin() + unitStart, s.begin() + n.start);
      unitStart = n.start;
      haveSlice = false;
    }
    if (slice) haveSlice = true;
  }
  if (unitStart < s.size() && !nals.empty()) units.emplace_back(s.begin() + unitStart, s.end());
  return units;
}

bool isKeyUnit(const Bytes& u) {
  for (const Nal& n : findNals(u))
    if (n.payload < u.size() && (u[n.payload] & 0x1f) == 5) return true;
  return false;
}

bool holdsSlice(const Bytes& u) {
  for (const Nal& n : findNals(u))
    if (n.payload < u.size() && (u[n.payload] & 0x1f) >= 1 && (u[n.payload] & 0x1f) <= 5) return true;
  return false;
}

Bytes readFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return {};
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace modsim
