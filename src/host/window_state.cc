/*
 * Carries the window's state to and from a JSON file, as one object under "main". Loading answers
 * a complete state or none, so a caller never sees one half filled.
 */
#include "host/window_state.h"

#include <fstream>
#include <iterator>

#include "base/files.h"
#include "base/json.h"

namespace qv {

std::optional<WindowState> load_window_state(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // With exceptions turned off, broken text gives a discarded value, which the is_object check
  // refuses.
  json doc = json::parse(text, nullptr, false);
  if (!doc.is_object() || !doc.contains("main") || !doc["main"].is_object()) return std::nullopt;
  const json& m = doc["main"];
  WindowState s;
  try {
    // Size and place are required: at throws when a key is missing, and the catch below turns that
    // into no state.
    s.width = m.at("width").get<uint32_t>();
    s.height = m.at("height").get<uint32_t>();
    s.x = m.at("x").get<int32_t>();
    s.y = m.at("y").get<int32_t>();
    // A file without the previous place takes the current one: x = 40 alone gives prev_x = 40.
    s.prev_x = m.value("prev_x", s.x);
    s.prev_y = m.value("prev_y", s.y);
    s.maximized = m.value("maximized", false);
    s.visible = m.value("visible", true);
    s.decorated = m.value("decorated", false);
    s.fullscreen = m.value("fullscreen", false);
  } catch (const json::exception&) {
    return std::nullopt;
  }
  return s;
}

bool save_window_state(const std::filesystem::path& file, const WindowState& s) {
  json main = json::object();
  main["width"] = s.width;
  main["height"] = s.height;
  main["x"] = s.x;
  main["y"] = s.y;
  main["prev_x"] = s.prev_x;
  main["prev_y"] = s.prev_y;
  main["maximized"] = s.maximized;
  main["visible"] = s.visible;
  main["decorated"] = s.decorated;
  main["fullscreen"] = s.fullscreen;
  json doc = json::object();
  doc["main"] = main;
  std::error_code ec;
  // Passing ec keeps a failure here from throwing; the answer comes from replace_file alone.
  std::filesystem::create_directories(file.parent_path(), ec);
  return replace_file(file, to_pretty_text(doc)).ok();
}

}  // namespace qv
