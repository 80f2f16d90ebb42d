// The version-control commands of the page.
#pragma once

namespace qv {

class CommandTable;

// git_status, git_stage, git_commit, git_discard, git_identity, git_init,
// git_checkpoint, git_checkpoints and git_restore, all on the blocking pool.
void add_git_commands(CommandTable& table);

}  // namespace qv
