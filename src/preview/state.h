#pragma once
namespace qv {
// The one running preview proxy, if any.
class PreviewState {};
}  // namespace qv
