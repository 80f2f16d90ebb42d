// The machine commands of the page.
#pragma once

namespace qv {

class CommandTable;
class LoadState;

// system_load on the sampler `load`, and diagnose_machine on the blocking
// pool.
void add_system_commands(CommandTable& table, LoadState& load);

}  // namespace qv
