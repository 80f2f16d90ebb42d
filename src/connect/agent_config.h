// The edits that register the MCP server with Codex (a table in its TOML
// configuration) and Gemini CLI (a member of its JSON settings). Both are
// pure: they take the file's content and answer the new content, so the
// read, backup and write around them stay in one place.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace qv {

// The name the server is registered under in every tool.
inline constexpr std::string_view kServerName = "quorvallen";

// `exe` escaped for a TOML basic string.
std::string toml_basic_escape(std::string_view exe);

// Codex's configuration with every table of the server ("[mcp_servers.
// quorvallen]" and its sub-tables, however the header is spelled, a comment
// after it included) and the lines under them removed, other lines kept as
// they were, and, when `exe` is given, the server's table appended after one
// blank line. A configuration that names the server in another form (an
// inline table, a dotted key, an array of tables) or holds `mcp_servers` as
// an inline table is refused: appending would give Codex a duplicate key.
Result<std::string> edit_codex_config(std::string_view text, const std::optional<std::string>& exe);

// True when the configuration defines the server in any form, and its table
// does not tell Codex to skip it (`enabled = false`).
bool codex_names_server(std::string_view text);
// The program that Codex starts for the server, when the file names it by a
// plain string in the server's table.
std::optional<std::string> codex_server_command(std::string_view text);

// Gemini CLI's settings text with the server's entry of `mcpServers` set
// (when `exe` is given) or removed, edited in the text: every other byte
// stays as the user or the tool wrote it, and the entry is laid out as its
// neighbours are. Text that is not JSON, or not an object, is refused.
Result<std::string> edit_gemini_settings(std::string_view text,
                                         const std::optional<std::string>& exe);

// True when the settings' `mcpServers` holds the server's entry (not null),
// read as Gemini CLI reads them.
bool gemini_names_server(std::string_view text);
// The program that Gemini CLI starts for the server, when the entry names it.
std::optional<std::string> gemini_server_command(std::string_view text);

}  // namespace qv
