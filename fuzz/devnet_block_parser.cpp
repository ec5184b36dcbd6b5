// libFuzzer target: the Dev61 block-stream frame parser (stream class 1).
#include "fuzz/devnet_parser_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzParser(1, data, size);
  return 0;
}
