#pragma once
namespace qv {
// The cached usage summary and how far the usage log has been read.
class UsageState {};
}  // namespace qv
