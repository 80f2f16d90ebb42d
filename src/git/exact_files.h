// Work-tree files as the bytes on disk, in both directions. A checkpoint must
// give back exactly what was there, but git converts files on their way in
// (line endings under `text`/`eol` attributes or core.autocrlf, `ident`,
// filter drivers, working-tree encodings) and again on their way out. So a
// checkpoint's tree holds each file's own bytes, hashed without filters,
// and a restore writes blobs back as they are, without git's checkout.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "git/runner.h"

namespace qv::git {

namespace fs = std::filesystem;

// The tree of the index that `index_env` names (GIT_INDEX_FILE), with the
// blob of every regular file that a conversion would change replaced by the
// blob of its bytes on disk. `scratch` is a folder for a temporary index.
// Costs one extra git run when nothing in the repository converts.
Result<std::string> write_exact_tree(const fs::path& folder, const EnvPairs& index_env,
                                     const fs::path& scratch);

struct BlobFile {
  std::string path;  // relative to the top, as bytes
  std::string mode;  // "100644", "100755" or "120000"
  std::string id;    // the blob
};

// Writes each blob's bytes to its path, byte for byte: a file with the
// mode's permission bits or a symbolic link. Every file is replaced whole
// (written aside, then renamed into place), so an interrupted run leaves
// each path with either its old or its new content. `written` is told how
// many files are in place after each one. Paths that climb out of `top`,
// into .git or through a link are refused before anything is written.
Status write_blobs(const fs::path& top, const std::vector<BlobFile>& files,
                   const std::function<void(size_t)>& written = {});

}  // namespace qv::git
