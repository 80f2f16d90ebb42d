/*
 * Turns operations and undo entries into JSON and back. Operations go through the JSON library
 * both ways, and one table of shapes ties each kind to its type name. Undo entries are written
 * straight into a string, compact for the log or indented for the finished journal, and both forms
 * decode through undo_from_json(). Since write_undo() and undo_from_json() each spell out the
 * entry's keys, a change to one needs the same change in the other. Decoding stops at the first
 * fault and answers its message.
 */
#include "organizer/ops.h"

#include <array>
#include <string_view>
#include <type_traits>
#include <utility>

namespace qv::organizer {

namespace {

// Ties a kind to its JSON type name. op_to_json() looks a row up by kind and op_from_json() by
// name, so a new kind needs a row here as well as a case in both switches.
struct OpShape {
  OpKind kind;
  const char* type;
  const char* variant;  // the name the JSON reader's messages use
};

constexpr std::array<OpShape, 5> kOpShapes{{
    {OpKind::kCreate, "create", "struct variant Op::Create"},
    {OpKind::kAppend, "append", "struct variant Op::Append"},
    {OpKind::kMove, "move", "struct variant Op::Move"},
    {OpKind::kBin, "bin", "struct variant Op::Bin"},
    {OpKind::kUntrack, "untrack", "struct variant Op::Untrack"},
}};

const OpShape& shape_of(OpKind kind) {
  for (const auto& s : kOpShapes)
    if (s.kind == kind) return s;
  // Reached only by a kind with no row in the table; every enumerator has one.
  return kOpShapes[0];
}

// Reads the required fields of one object, keeping the first fault.
class Fields {
 public:
  Fields(const json& object, const char* variant) : object_(object), variant_(variant) {}

  // A missing or mistyped field gives an empty string, so the caller can read on without checks
  // and ask error() once at the end.
  std::string text(const char* key) {
    const json* v = find(key);
    if (!v) return {};
    if (!v->is_string()) {
      fail("invalid type: " + describe_json(*v) + ", expected a string");
      return {};
    }
    return v->get<std::string>();
  }
  uint64_t u64(const char* key) {
    const json* v = find(key);
    if (!v) return 0;
    // Both integer forms of the JSON library are accepted: a parsed 12 is held as unsigned, while
    // a value set from a signed int in code is held as signed. Negative numbers and fractions are
    // refused.
    if (!v->is_number_unsigned() && !(v->is_number_integer() && v->get<int64_t>() >= 0)) {
      fail("invalid type: " + describe_json(*v) + ", expected u64");
      return 0;
    }
    return v->get<uint64_t>();
  }
  const std::optional<std::string>& error() const { return error_; }

 private:
  const json* find(const char* key) {
    // After the first fault no field is looked up any more, so a later one cannot replace the
    // message.
    if (error_) return nullptr;
    auto it = object_.find(key);
    if (it == object_.end()) {
      fail(std::string("missing field `") + key + "`");
      return nullptr;
    }
    return &*it;
  }
  void fail(std::string message) {
    if (!error_) error_ = std::move(message) + " in " + variant_;
  }

  // Held by reference: the object must outlive this reader.
  const json& object_;
  const char* variant_;
  std::optional<std::string> error_;
};

}  // namespace

json op_to_json(const Op& op) {
  json j = json::object();
  j["type"] = shape_of(op.kind).type;
  j["id"] = op.id;
  switch (op.kind) {
    case OpKind::kCreate:
    case OpKind::kAppend:
      j["path"] = op.path;
      j["content"] = op.content;
      j["reason"] = op.reason;
      break;
    case OpKind::kMove:
      j["from"] = op.from;
      j["to"] = op.to;
      j["reason"] = op.reason;
      break;
    case OpKind::kBin:
      j["path"] = op.path;
      j["reason"] = op.reason;
      j["bytes"] = op.bytes;
      break;
    case OpKind::kUntrack:
      j["path"] = op.path;
      j["reason"] = op.reason;
      break;
  }
  return j;
}

Result<Op> op_from_json(const json& j) {
  if (!j.is_object())
    return Err("invalid type: " + describe_json(j) + ", expected internally tagged enum Op");
  auto tag = j.find("type");
  if (tag == j.end()) return Err(std::string("missing field `type`"));
  if (!tag->is_string())
    return Err("invalid type: " + describe_json(*tag) + ", expected variant identifier");
  const std::string type = tag->get<std::string>();
  const OpShape* shape = nullptr;
  for (const auto& s : kOpShapes)
    if (type == s.type) shape = &s;
  if (!shape)
    return Err("unknown variant `" + type +
               "`, expected one of `create`, `append`, `move`, `bin`, `untrack`");

  Op op;
  op.kind = shape->kind;
  Fields f(j, shape->variant);
  op.id = f.text("id");
  switch (op.kind) {
    case OpKind::kCreate:
    case OpKind::kAppend:
      op.path = f.text("path");
      op.content = f.text("content");
      break;
    case OpKind::kMove:
      op.from = f.text("from");
      op.to = f.text("to");
      break;
    case OpKind::kBin:
      op.path = f.text("path");
      // The order of the reads decides which fault is reported. For a bin, a missing reason is
      // named before a bad byte count; the other kinds read their reason last, after the switch.
      op.reason = f.text("reason");
      op.bytes = f.u64("bytes");
      break;
    case OpKind::kUntrack:
      op.path = f.text("path");
      break;
  }
  if (op.kind != OpKind::kBin) op.reason = f.text("reason");
  if (f.error()) return Err(*f.error());
  return op;
}

Result<std::vector<Op>> ops_from_json(const json& j) {
  if (!j.is_array()) return Err("invalid type: " + describe_json(j) + ", expected a sequence");
  std::vector<Op> ops;
  ops.reserve(j.size());
  for (const json& element : j) {
    QV_TRY(Op op, op_from_json(element));
    ops.push_back(std::move(op));
  }
  return ops;
}

namespace {

// Writes JSON straight into a string, compact or indented like the JSON
// library's pretty form: journals of thousands of entries are written in
// one pass, without building a document first.
class JsonWriter {
 public:
  JsonWriter(std::string& out, int indent) : out_(out), indent_(indent) {}

  void open(char bracket) {
    out_ += bracket;
    first_.push_back(true);
  }
  void close(char bracket) {
    // The flag is copied and popped before the line break, so the closing bracket is indented one
    // level less than the elements. With nothing inside, no line break is added and an empty list
    // reads [].
    bool empty = first_.back();
    first_.pop_back();
    if (!empty) newline();
    out_ += bracket;
  }
  // Before each element of an array.
  void item() {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
    newline();
  }
  // A key takes the comma and line break of an element, so its value must follow directly, without
  // a call to item().
  void key(std::string_view k) {
    item();
    text(k);
    out_ += indent_ >= 0 ? ": " : ":";
  }
  // Ill-formed UTF-8 (none is expected: names and texts are checked before)
  // is written as U+FFFD, so a journal is always JSON that reads back.
  void text(std::string_view s) { append_json_string(out_, s); }
  template <class Int>
  void number(Int n) {
    out_ += std::to_string(n);
  }

 private:
  void newline() {
    if (indent_ < 0) return;
    out_ += '\n';
    // One step for each open bracket: at indent 2, a key of an entry in the journal's array has
    // two brackets open and starts after four blanks.
    out_.append(first_.size() * static_cast<size_t>(indent_), ' ');
  }

  std::string& out_;
  int indent_;
  // One flag for each open bracket, the innermost last; true until something is written inside it.
  std::vector<bool> first_;
};

// `key` with an object of two texts.
void write_two_texts(JsonWriter& w, std::string_view key, std::string_view k1, std::string_view v1,
                     std::string_view k2, std::string_view v2) {
  w.key(key);
  w.open('{');
  w.key(k1);
  w.text(v1);
  w.key(k2);
  w.text(v2);
  w.close('}');
}

void write_undo(JsonWriter& w, const Undo& u) {
  w.open('{');
  switch (u.kind) {
    case UndoKind::kDelete:
      w.key("Delete");
      w.text(u.path);
      break;
    case UndoKind::kRestore:
      w.key("Restore");
      w.open('[');
      w.item();
      w.text(u.path);
      w.item();
      w.text(u.old_text);
      w.close(']');
      break;
    case UndoKind::kMoveBack:
      write_two_texts(w, "MoveBack", "from", u.from, "to", u.to);
      break;
    case UndoKind::kFromBin:
      write_two_texts(w, "FromBin", "bin", u.bin, "to", u.to);
      break;
    case UndoKind::kRetrack:
      w.key("Retrack");
      w.text(u.path);
      break;
  }
  // Written even when the hash is empty, since undo_from_json() refuses these two kinds without
  // the key.
  if (u.kind == UndoKind::kDelete || u.kind == UndoKind::kRestore) {
    w.key("sha256");
    w.text(u.sha256);
  }
  if (u.file) {
    w.key("file");
    w.open('{');
    w.key("dev");
    w.number(u.file->dev);
    w.key("ino");
    w.number(u.file->ino);
    w.key("size");
    w.number(u.file->size);
    w.key("mtime");
    w.number(u.file->mtime_ns);
    w.key("mode");
    w.number(u.file->mode);
    w.close('}');
  }
  // A list that is set but empty is written as [], which keeps "no folder was made" apart from
  // "not recorded", where the key is left out.
  if (u.kind == UndoKind::kMoveBack && u.made) {
    w.key("made");
    w.open('[');
    for (const std::string& folder : *u.made) {
      w.item();
      w.text(folder);
    }
    w.close(']');
  }
  // Here an empty list and a missing key read back the same, so an empty one writes nothing.
  if (!u.index.empty()) {
    w.key("index");
    w.open('[');
    for (const std::string& line : u.index) {
      w.item();
      w.text(line);
    }
    w.close(']');
  }
  w.close('}');
}

}  // namespace

void append_undo_json(std::string& out, const Undo& u) {
  // A negative indent turns the line breaks off, so the entry fits on the single line intend()
  // gives it. The text is appended; what `out` already holds stays.
  JsonWriter w(out, -1);
  write_undo(w, u);
}

namespace {

// Keys that stand beside an entry's kind key.
bool is_extra_key(std::string_view key) {
  return key == "sha256" || key == "file" || key == "index" || key == "made";
}

// All five numbers must be there and be integers; one missing makes the whole identity unreadable,
// which the caller reports as a fault.
std::optional<FileIdentity> identity_from_json(const json& j) {
  if (!j.is_object()) return std::nullopt;
  FileIdentity id;
  auto number = [&](const char* key, auto& out) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) return false;
    // The type asked for is that of the field passed in, so the modification time is read as
    // signed 64-bit and the mode as unsigned 32-bit.
    out = it->get<std::remove_reference_t<decltype(out)>>();
    return true;
  };
  if (!number("dev", id.dev) || !number("ino", id.ino) || !number("size", id.size) ||
      !number("mtime", id.mtime_ns) || !number("mode", id.mode))
    return std::nullopt;
  return id;
}

}  // namespace

Result<Undo> undo_from_json(const json& j) {
  static constexpr std::string_view kKinds =
      "expected one of `Delete`, `Restore`, `MoveBack`, `FromBin`, `Retrack`";
  if (!j.is_object()) return Err("invalid type: " + describe_json(j) + ", expected enum Undo");
  Undo u;
  const json* value = nullptr;
  // Exactly one key may name the kind, at any place among the extra keys.
  // {"Delete":"a","sha256":"aa"} passes, while {"Delete":"a","Retrack":"b"} fails at the second
  // kind key.
  for (const auto& [key, v] : j.items()) {
    if (is_extra_key(key)) continue;
    if (value) return Err(std::string("invalid length, expected a single key naming the entry"));
    value = &v;
    if (key == "Delete")
      u.kind = UndoKind::kDelete;
    else if (key == "Restore")
      u.kind = UndoKind::kRestore;
    else if (key == "MoveBack")
      u.kind = UndoKind::kMoveBack;
    else if (key == "FromBin")
      u.kind = UndoKind::kFromBin;
    else if (key == "Retrack")
      u.kind = UndoKind::kRetrack;
    else
      return Err("unknown variant `" + key + "`, " + std::string(kKinds));
  }
  if (!value) return Err("missing entry kind, " + std::string(kKinds));
  const json& v = *value;
  // A missing key and a value that is not a string give the same answer, so the callers report
  // both with one message.
  auto text_of = [](const json& obj, const char* key) -> std::optional<std::string> {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  switch (u.kind) {
    case UndoKind::kDelete:
    case UndoKind::kRetrack:
      if (!v.is_string())
        return Err("invalid type: " + describe_json(v) + ", expected a string in newtype variant");
      u.path = v.get<std::string>();
      break;
    case UndoKind::kRestore:
      if (!v.is_array() || v.size() != 2 || !v[0].is_string() || !v[1].is_string())
        return Err("invalid type: " + describe_json(v) + ", expected tuple variant Undo::Restore");
      u.path = v[0].get<std::string>();
      u.old_text = v[1].get<std::string>();
      break;
    case UndoKind::kMoveBack: {
      auto from = v.is_object() ? text_of(v, "from") : std::nullopt;
      auto to = v.is_object() ? text_of(v, "to") : std::nullopt;
      if (!from || !to)
        return Err("invalid type: " + describe_json(v) +
                   ", expected struct variant Undo::MoveBack");
      u.from = *from;
      u.to = *to;
      break;
    }
    case UndoKind::kFromBin: {
      auto bin = v.is_object() ? text_of(v, "bin") : std::nullopt;
      auto to = v.is_object() ? text_of(v, "to") : std::nullopt;
      if (!bin || !to)
        return Err("invalid type: " + describe_json(v) + ", expected struct variant Undo::FromBin");
      u.bin = *bin;
      u.to = *to;
      break;
    }
  }
  if (u.kind == UndoKind::kDelete || u.kind == UndoKind::kRestore) {
    auto hash = text_of(j, "sha256");
    // Without the hash of what the apply wrote, undo could not tell a later
    // edit from its own text.
    if (!hash) return Err(std::string("missing field `sha256`"));
    u.sha256 = *hash;
  }
  // An absent identity is allowed, but one that is there and does not decode fails the entry
  // instead of being dropped.
  if (auto it = j.find("file"); it != j.end()) {
    u.file = identity_from_json(*it);
    if (!u.file)
      return Err("invalid type: " + describe_json(*it) + ", expected struct FileIdentity");
  }
  // On the other kinds this key is passed over unread.
  if (auto it = j.find("made"); it != j.end() && u.kind == UndoKind::kMoveBack) {
    if (!it->is_array())
      return Err("invalid type: " + describe_json(*it) + ", expected a sequence");
    // Set before the loop, so that [] reads back as a list that is present and empty.
    u.made.emplace();
    for (const json& e : *it) {
      if (!e.is_string()) return Err("invalid type: " + describe_json(e) + ", expected a string");
      u.made->push_back(e.get<std::string>());
    }
  }
  if (auto it = j.find("index"); it != j.end()) {
    if (!it->is_array())
      return Err("invalid type: " + describe_json(*it) + ", expected a sequence");
    for (const json& e : *it) {
      if (!e.is_string()) return Err("invalid type: " + describe_json(e) + ", expected a string");
      u.index.push_back(e.get<std::string>());
    }
  }
  return u;
}

std::string journal_text(const std::vector<Undo>& entries) {
  std::string out;
  JsonWriter w(out, 2);
  w.open('[');
  for (const Undo& u : entries) {
    w.item();
    write_undo(w, u);
  }
  w.close(']');
  // The text ends at the closing bracket, without a line break; no entries give [].
  return out;
}

Result<std::vector<Undo>> parse_journal(std::string_view text) {
  QV_TRY(json j, parse_json(text));
  if (!j.is_array()) return Err("invalid type: " + describe_json(j) + ", expected a sequence");
  std::vector<Undo> out;
  // One bad entry fails the whole journal; no partial list is answered.
  for (const json& e : j) {
    QV_TRY(Undo u, undo_from_json(e));
    out.push_back(std::move(u));
  }
  return out;
}

}  // namespace qv::organizer
