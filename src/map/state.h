#pragma once
namespace qv {
// The one open project map with its watcher; filled by the map commands.
class MapState {};
}  // namespace qv
