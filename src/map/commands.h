// The map commands of the page.
#pragma once

namespace qv {

class CommandTable;
class MapState;

// map_open and map_close on the one open map of `state`.
void add_map_commands(CommandTable& table, MapState& state);

}  // namespace qv
