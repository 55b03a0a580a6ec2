// The libFuzzer entry of one target program. Which target is fixed when the
// program is built: KVTIFF_FUZZ_FUNCTION names its function in targets.h.
#include <cstddef>
#include <cstdint>

#include "fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kvtiff::fuzz::KVTIFF_FUZZ_FUNCTION(data, size);
}
