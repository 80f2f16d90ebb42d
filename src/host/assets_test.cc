/*
 * Runs lookup and decompression against the table built into the executable, so the first two
 * tests depend on the page's real build output: an entry document with a known root element and
 * colour, and a script whose key starts with "/assets/index-". The other tests need no table.
 */
#include "host/assets.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(Assets, ServesEntryDocumentForUnknownPaths) {
  const AssetTable& assets = builtin_assets();
  ASSERT_FALSE(assets.entries().empty());
  auto index = assets.get("/index.html");
  ASSERT_TRUE(index);
  EXPECT_NE(index->find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_NE(index->find("#f5f2ea"), std::string::npos);
  // None of these paths is expected to have a file of its own, so each must fall through to the
  // entry document.
  for (const char* path : {"", "/", "/route/of/page", "/assets/missing.js"}) {
    std::string key;
    auto body = assets.serve(path, &key);
    ASSERT_TRUE(body) << path;
    EXPECT_EQ(key, "/index.html") << path;
    EXPECT_EQ(*body, *index);
  }
}

TEST(Assets, ServesEveryStoredFileDecompressed) {
  const AssetTable& assets = builtin_assets();
  // Catches a table without a script, where the checks inside the loop would pass by never
  // running.
  bool saw_script = false;
  for (const auto& e : assets.entries()) {
    std::string key;
    auto body = assets.serve(e.key, &key);
    ASSERT_TRUE(body) << e.key;
    EXPECT_EQ(key, e.key);
    std::string_view k = e.key;
    if (k.starts_with("/assets/index-") && k.ends_with(".js")) {
      saw_script = true;
      EXPECT_EQ(content_type_for(k), "text/javascript");
      // The entry document names the script by its exact key.
      EXPECT_NE(assets.get("/index.html")->find(std::string(k)), std::string::npos);
    }
  }
  EXPECT_TRUE(saw_script);
}

TEST(Assets, ContentTypes) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html");
  EXPECT_EQ(content_type_for("/assets/index-x.css"), "text/css");
  EXPECT_EQ(content_type_for("/assets/f-latin-400-normal-x.woff2"), "font/woff2");
  EXPECT_EQ(content_type_for("/assets/f.woff"), "font/woff");
}

TEST(Assets, CorruptStreamGivesNothing) {
  EXPECT_FALSE(brotli_decompress("definitely not brotli"));
}

}  // namespace
}  // namespace qv
