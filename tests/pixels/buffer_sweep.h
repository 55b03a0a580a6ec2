// A sweep that shortens each buffer of a call in turn: a routine given a
// buffer shorter than its counts need must leave every buffer as it was.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/pixels/hex.h"

namespace kvtiff::testing {

struct BufferCall {
  const char* name;
  std::vector<Bytes> buffers;  // exactly the sizes the call needs
  // Calls the routine with each buffer's data() and size().
  std::function<void(std::vector<Bytes>&)> call;
};

// With the buffers as given the call changes something; with any one of
// them shorter (copied to a buffer of exactly that size, so the sanitizer
// sees a touch beyond it) it changes nothing.
inline void ExpectShortBuffersUntouched(const BufferCall& c) {
  SCOPED_TRACE(c.name);
  std::vector<Bytes> exact = c.buffers;
  c.call(exact);
  EXPECT_NE(exact, c.buffers) << "the exact fit did nothing";
  for (std::size_t i = 0; i < c.buffers.size(); ++i) {
    for (std::size_t length = 0; length < c.buffers[i].size(); ++length) {
      std::vector<Bytes> buffers = c.buffers;
      buffers[i] =
          Bytes(c.buffers[i].begin(), c.buffers[i].begin() + static_cast<std::ptrdiff_t>(length));
      const std::vector<Bytes> before = buffers;
      c.call(buffers);
      ASSERT_EQ(buffers, before) << "buffer " << i << " of " << length << " bytes";
    }
  }
}

}  // namespace kvtiff::testing
