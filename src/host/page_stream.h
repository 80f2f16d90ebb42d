// What the application and its web process extension agree on for the
// page's channel stream: the extension asks the view for the stream with a
// user message and gets one end of a socket pair in the reply. Frames flow
// to the page on it (see frames.h); the page's acknowledgements flow back in
// records of 16 bytes, little-endian: a kind (4 bytes), a channel id (4) and
// a count (8). Either the bytes of the stream the page has handled since its
// last such record (channel 0), or the running total of one channel's output
// that the page has processed (a terminal's flow control), which costs far
// less here than a call through the web view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

// The extension's folder beside the desktop module, and its file there.
inline constexpr const char* kPageExtensionDir = "quorvallen-page";
inline constexpr const char* kPageExtensionName = "quorvallen-page.so";

inline constexpr const char* kChannelsOpenMessage = "quorvallen.channels.open";
// The page's entry to its stream, on its global object.
inline constexpr const char* kChannelsEntry = "__qv_channels";
inline constexpr size_t kAckBytes = 16;

// Only the app's own top document has a stream.
inline bool is_app_page_uri(std::string_view uri) {
  return uri.substr(0, 17) == "quorvallen://app/";
}

enum class AckKind : uint32_t { kHandled = 1, kProcessed = 2 };

inline void encode_ack(AckKind kind, uint32_t channel, uint64_t count, char* out) {
  for (size_t i = 0; i < 4; ++i) {
    out[i] = static_cast<char>((static_cast<uint32_t>(kind) >> (8 * i)) & 0xFF);
    out[4 + i] = static_cast<char>((channel >> (8 * i)) & 0xFF);
  }
  for (size_t i = 0; i < 8; ++i) out[8 + i] = static_cast<char>((count >> (8 * i)) & 0xFF);
}

// What a piece of the page's records says.
struct PageAcks {
  // Bytes of the stream handled.
  uint64_t handled = 0;
  // (channel, total processed), in the order the page sent them.
  std::vector<std::pair<uint32_t, uint64_t>> processed;
};

// Reads the page's records from pieces of any size.
class AckDecoder {
 public:
  // Answers what the records that `bytes` completes say. A record of a kind
  // this side does not know is passed over.
  PageAcks feed(std::string_view bytes) {
    PageAcks acks;
    for (char c : bytes) {
      record_[got_] = static_cast<unsigned char>(c);
      if (++got_ < kAckBytes) continue;
      got_ = 0;
      uint32_t kind = 0, channel = 0;
      uint64_t count = 0;
      for (size_t i = 0; i < 4; ++i) {
        kind |= static_cast<uint32_t>(record_[i]) << (8 * i);
        channel |= static_cast<uint32_t>(record_[4 + i]) << (8 * i);
      }
      for (size_t i = 0; i < 8; ++i) count |= static_cast<uint64_t>(record_[8 + i]) << (8 * i);
      if (kind == static_cast<uint32_t>(AckKind::kHandled))
        acks.handled += count;
      else if (kind == static_cast<uint32_t>(AckKind::kProcessed))
        acks.processed.emplace_back(channel, count);
    }
    return acks;
  }

 private:
  unsigned char record_[kAckBytes] = {};
  size_t got_ = 0;
};

}  // namespace qv
