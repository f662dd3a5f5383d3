// Whether this test program runs under AddressSanitizer or ThreadSanitizer, which reserve
// terabytes of address space and keep freed memory in quarantine: limits on a child's
// address space and measurements of its peak memory mean nothing there.
#pragma once

namespace fixtures {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool underSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool underSanitizer = true;
#else
inline constexpr bool underSanitizer = false;
#endif
#else
inline constexpr bool underSanitizer = false;
#endif

}  // namespace fixtures
