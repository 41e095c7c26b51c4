// A libFuzzer target: LLVMFuzzerTestOneInput hands each input to the body that
// ZARVO_FUZZ_BODY names (see fuzz_bodies.h).
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_bodies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::ZARVO_FUZZ_BODY(data, size);  // how far it went is the regression test's concern
  return 0;
}
