// KVTIFF_ASAN is defined (as 1) in a build with AddressSanitizer, by gcc's
// or clang's own sign of it, for code that must know: storage that the
// sanitizer should see freed, tests that a memory limit can't run under.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KVTIFF_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(KVTIFF_ASAN)
#define KVTIFF_ASAN 1
#endif
