/*
 * Passes one error through both early-return macros and checks that message and kind arrive
 * unchanged. It starts in a Result<int>, crosses a Result<std::string> by QV_TRY and ends in a
 * Status by QV_CHECK_OK.
 */
#include "base/result.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

Result<int> fails(ErrorKind kind) { return Err("Git is not installed", kind); }

Result<std::string> through_try(ErrorKind kind) {
  QV_TRY(int n, fails(kind));
  return std::to_string(n);
}

Status through_check(ErrorKind kind) {
  QV_CHECK_OK(through_try(kind));
  return {};
}

TEST(Result, TheKindTravelsWithTheMessage) {
  for (ErrorKind kind : {ErrorKind::kOther, ErrorKind::kNotInstalled}) {
    Status s = through_check(kind);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), "Git is not installed");
    EXPECT_EQ(s.kind(), kind);
  }
  EXPECT_EQ(Status(Err("plain")).kind(), ErrorKind::kOther);
}

}  // namespace
}  // namespace qv
