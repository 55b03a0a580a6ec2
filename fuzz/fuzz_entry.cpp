// The libFuzzer entry of one target program. Which target is fixed when the
// program is built: KVTIFF_FUZZ_FUNCTION names its body (fuzz/targets.list).
#include <cstddef>
#include <cstdint>

namespace kvtiff::fuzz {
int KVTIFF_FUZZ_FUNCTION(const std::uint8_t* data, std::size_t size);
}  // namespace kvtiff::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kvtiff::fuzz::KVTIFF_FUZZ_FUNCTION(data, size);
}
