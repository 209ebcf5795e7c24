// Whether this code was built with a sanitizer runtime (AddressSanitizer or ThreadSanitizer), whose
// reports are the point of such a build: helpers then keep what the runtime needs.
#pragma once

namespace vexon {
namespace platform {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif
#else
constexpr bool kSanitizerBuild = false;
#endif

}  // namespace platform
}  // namespace vexon
