// A test repository whose index holds entries that re-adding the files
// from disk would not give back.
#pragma once

#include "git_sandbox.h"

namespace qv::organizer {

// After a commit of everything: ".env" stays in git's index as executable
// while the disk says otherwise, and a rule that normalises line ends comes
// after the files committed with CRLF.
inline void make_index_differ_from_disk(const TestRepo& repo) {
  repo.git({"update-index", "--chmod=+x", ".env"});
  repo.write(".gitattributes", "* text=auto\n");
  repo.git({"add", ".gitattributes"});
  repo.commit_staged("index entries the disk does not give back");
}

}  // namespace qv::organizer
