// Edits of a JSON configuration file that belongs to another program, made
// in its text: everything outside the edited members stays byte for byte as
// the owner wrote it (escapes such as a lone "\ud83d" that a JavaScript
// writer produces, keys given twice, number forms, spacing).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qv {

// One value of the text with its place: [begin, end).
struct JsonText {
  enum class Type { kObject, kArray, kString, kNumber, kTrue, kFalse, kNull };
  struct Member {
    std::string key;   // decoded; a lone surrogate reads as U+FFFD
    size_t begin = 0;  // the key's opening quote
    JsonText* value = nullptr;
  };
  Type type = Type::kNull;
  size_t begin = 0, end = 0;
  std::vector<Member> members;  // objects: every member in text order, repeats kept
  std::vector<std::unique_ptr<JsonText>> owned;

  // The last member of that exact key (the one a JavaScript reader keeps).
  const JsonText* find(std::string_view key) const;
};

// Reads the whole text as one JSON value (nested at most a few hundred
// levels deep); fails when it is not JSON.
Result<std::unique_ptr<JsonText>> scan_json(std::string_view text);

// `text` with the object `object` rewritten to hold `members` (each the
// full text of one member, `"key": value`), laid out as its other members
// are (the indent of its first member, or one step below the line it opens
// on when it is empty).
std::string replace_members(std::string_view text, const JsonText& object,
                            const std::vector<std::string>& members);

// The text of a member as it stands in `text`.
std::string_view member_text(std::string_view text, const JsonText::Member& m);

// The text of every member of `object`, in order.
std::vector<std::string> member_texts(std::string_view text, const JsonText& object);

// The indent of the line `pos` stands on.
std::string line_indent(std::string_view text, size_t pos);

// The indent the members of `object` stand at (or would, when it is empty).
std::string members_indent(std::string_view text, const JsonText& object);

// Whether `object` puts its members on lines of their own (an empty one
// counts as such).
bool laid_out_in_lines(std::string_view text, const JsonText& object);

// The line end of the text: "\r\n" when its first line ends so, else "\n".
std::string_view line_end(std::string_view text);

}  // namespace qv
