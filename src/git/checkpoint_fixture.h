// What the checkpoint tests read back from a test repository.
#pragma once

#include <string>

#include "git/checkpoints.h"
#include "git_sandbox.h"

namespace qv::git {

// The id of the repository's newest checkpoint; empty when it has none.
inline std::string newest_id(const TestRepo& repo) {
  auto refs = list_checkpoints(repo.path());
  return refs.empty() ? "" : refs[0].refname.substr(refs[0].refname.rfind('/') + 1);
}

}  // namespace qv::git
