/*
 * Looks up embedded files by key and decompresses them on request. serve turns a request path into
 * candidate keys and takes the first that exists; get finds that entry's slice of the blob and
 * hands it to brotli_decompress, which returns the whole body or nothing. No result is cached, so
 * each call decompresses anew.
 */
#include "host/assets.h"

#include <brotli/decode.h>

namespace qv {

std::optional<std::string> brotli_decompress(std::string_view compressed) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  size_t avail_in = compressed.size();
  auto* next_in = reinterpret_cast<const uint8_t*>(compressed.data());
  BrotliDecoderResult r;
  // Each round empties buf into out, while next_in and avail_in carry the read position over. A
  // stream that is cut short asks for more input, which ends the loop and counts as failure.
  do {
    uint8_t buf[65536];
    size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

const EmbeddedAsset* AssetTable::find(std::string_view key) const {
  for (const auto& e : entries_)
    if (key == e.key) return &e;
  return nullptr;
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  const EmbeddedAsset* e = find(key);
  if (!e) return std::nullopt;
  return brotli_decompress(
      std::string_view(reinterpret_cast<const char*>(blob_) + e->offset, e->size));
}

std::optional<std::string> AssetTable::serve(std::string_view path, std::string* served_key) const {
  std::string p = path.empty() ? std::string("/") : std::string(path);
  // Order matters: "/about" tries "/about", "/about.html", "/about/index.html" and last
  // "/index.html".
  const std::string candidates[] = {p, p + ".html", p + "/index.html", "/index.html"};
  // "/" + "/index.html" would give "//index.html"; the final fallback covers it.
  for (const auto& key : candidates) {
    if (const EmbeddedAsset* e = find(key)) {
      // Set before decompression, so the key can be filled in even when the body comes back
      // empty-handed.
      if (served_key) *served_key = key;
      return get(e->key);
    }
  }
  return std::nullopt;
}

std::string_view content_type_for(std::string_view key) {
  auto ends = [&](std::string_view ext) {
    return key.size() >= ext.size() && key.substr(key.size() - ext.size()) == ext;
  };
  if (ends(".html")) return "text/html";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".woff2")) return "font/woff2";
  if (ends(".woff")) return "font/woff";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".json")) return "application/json";
  if (ends(".wasm")) return "application/wasm";
  return "application/octet-stream";
}

}  // namespace qv
