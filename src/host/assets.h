// The page's files, stored as Brotli streams inside the executable and
// served to the web view by path.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv {

struct EmbeddedAsset {
  const char* key;  // "/index.html", "/assets/index-<hash>.js", ...
  size_t offset;    // into the blob
  size_t size;      // compressed bytes
};

class AssetTable {
 public:
  AssetTable(std::span<const EmbeddedAsset> entries, const unsigned char* blob)
      : entries_(entries), blob_(blob) {}
  // The decompressed body stored under exactly this key.
  std::optional<std::string> get(std::string_view key) const;
  // The lookup of a request path: the path, then path + ".html", then
  // path + "/index.html", then the entry document. An empty path is "/".
  std::optional<std::string> serve(std::string_view path, std::string* served_key = nullptr) const;
  std::span<const EmbeddedAsset> entries() const { return entries_; }

 private:
  const EmbeddedAsset* find(std::string_view key) const;
  std::span<const EmbeddedAsset> entries_;
  const unsigned char* blob_;
};

// The table generated at build time from the page's build output.
const AssetTable& builtin_assets();

// A content type that suits the file's extension.
std::string_view content_type_for(std::string_view key);

// Decompresses one Brotli stream; nothing on a corrupt stream.
std::optional<std::string> brotli_decompress(std::string_view compressed);

}  // namespace qv
