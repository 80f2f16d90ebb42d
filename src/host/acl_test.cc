/*
 * Checks the URL scope against a table of accepted and refused URLs, then the grant list and the
 * refusal text with single names.
 */
#include "host/acl.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(Acl, OpenerScopeAndGrant) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {{"https://example.com/x", true},
               {"http://127.0.0.1:5173/", true},
               {"mailto:a@b.c", true},
               {"tel:+123", true},
               {"file:///etc/passwd", false},
               {"javascript:alert(1)", false},
               {"HTTPS://x", false},
               {"", false}};
  // The refused rows include an upper-case scheme, since prefixes match case-sensitively, and an
  // empty URL, which matches no prefix.
  for (const auto& c : cases) EXPECT_EQ(url_in_opener_scope(c.url), c.allowed) << c.url;
  EXPECT_TRUE(host_operation_granted("plugin:dialog|open"));
  EXPECT_FALSE(host_operation_granted("plugin:dialog|message"));
  EXPECT_FALSE(host_operation_granted("plugin:window|set_size"));
  EXPECT_EQ(not_allowed_by_acl("plugin:dialog|message"),
            "Command plugin:dialog|message not allowed by ACL");
}

}  // namespace
}  // namespace qv
