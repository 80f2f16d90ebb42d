// The saved size, place and state of the window (".window-state.json").
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace qv {

struct WindowState {
  uint32_t width = 1440;
  uint32_t height = 900;
  int32_t x = 0;
  int32_t y = 0;
  int32_t prev_x = 0;
  int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = false;
  bool fullscreen = false;
};

// The state saved for window `main`, if the file holds a readable one.
std::optional<WindowState> load_window_state(const std::filesystem::path& file);
// Writes {"main": {...}} with two-space indentation through a temporary file.
bool save_window_state(const std::filesystem::path& file, const WindowState& state);

}  // namespace qv
