#include "platform/ShownText.h"

namespace platform {
namespace {

// The length of the well-formed UTF-8 sequence at p[i] (not past n), or 0: the second byte's
// range rules out overlong forms, surrogates and code points past U+10FFFF.
size_t sequenceLength(const unsigned char* p, size_t i, size_t n) {
  const unsigned char c = p[i];
  size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  }
  if (len == 0 || len > n - i || p[i + 1] < lo || p[i + 1] > hi) return 0;
  for (size_t k = 2; k < len; ++k)
    if ((p[i + k] & 0xC0) != 0x80) return 0;
  return len;
}

}  // namespace

std::string shownText(std::string_view bytes, size_t maxBytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;  // never past maxBytes
  while (i < n) {
    const unsigned char c = p[i];
    const size_t len = c < 0x80 ? 1 : sequenceLength(p, i, n);
    const size_t taken = len == 0 ? 1 : len;
    if (taken > maxBytes - i) break;
    if (c < 0x20 || c == 0x7F)
      out += '?';
    else if (len == 0)
      out += kReplacement;
    else
      out.append(bytes.substr(i, len));
    i += taken;
  }
  if (i < n) out += "...";
  return out;
}

std::string lastClause(const std::string& reason) {
  const size_t colon = reason.rfind(": ");
  return colon == std::string::npos ? reason : reason.substr(colon + 2);
}

}  // namespace platform
