// libFuzzer target: the 44-byte-head frame parser (stream classes 7 and 13).
#include "fuzz/devnet_parser_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzParser(size > 0 && (data[0] & 0x80) ? 13 : 7, data, size);
  return 0;
}
