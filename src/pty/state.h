#pragma once
namespace qv {
// The terminal sessions by id.
class PtyState {};
}  // namespace qv
