// What the application and its web process extension agree on for the
// page's channel stream: the extension asks the view for the stream with a
// user message and gets one end of a socket pair in the reply. Frames flow
// to the page on it (see frames.h); the page's acknowledgements flow back as
// 8-byte little-endian counts of the bytes it has handled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qv {

// The extension's folder beside the desktop module, and its file there.
inline constexpr const char* kPageExtensionDir = "quorvallen-page";
inline constexpr const char* kPageExtensionName = "quorvallen-page.so";

inline constexpr const char* kChannelsOpenMessage = "quorvallen.channels.open";
// The page's entry to its stream, on its global object.
inline constexpr const char* kChannelsEntry = "__qv_channels";
inline constexpr size_t kAckBytes = 8;

// Only the app's own top document has a stream.
inline bool is_app_page_uri(std::string_view uri) {
  return uri.substr(0, 17) == "quorvallen://app/";
}

inline void encode_ack(uint64_t bytes, char* out) {
  for (size_t i = 0; i < kAckBytes; ++i) out[i] = static_cast<char>((bytes >> (8 * i)) & 0xFF);
}

// Adds up acknowledgements read in pieces of any size.
class AckDecoder {
 public:
  // Answers the bytes acknowledged by the counts `bytes` completes.
  uint64_t feed(std::string_view bytes) {
    uint64_t total = 0;
    for (char c : bytes) {
      value_ |= static_cast<uint64_t>(static_cast<unsigned char>(c)) << (8 * got_);
      if (++got_ == kAckBytes) {
        total += value_;
        value_ = 0;
        got_ = 0;
      }
    }
    return total;
  }

 private:
  uint64_t value_ = 0;
  size_t got_ = 0;
};

}  // namespace qv
