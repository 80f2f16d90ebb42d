#include "git/worktree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "app/appdata.h"

namespace qv::git {

namespace {

constexpr std::string_view kNoWorktree = "That worktree no longer exists";

std::string os_error(int err) { return std::strerror(err); }

}  // namespace

std::string meta_to_text(const WorktreeMeta& m) {
  json j = json::object();
  j["name"] = m.name;
  j["agent"] = m.agent;
  j["base"] = m.base;
  j["fromBranch"] = m.from_branch ? json(*m.from_branch) : json(nullptr);
  j["created"] = m.created;
  j["links"] = m.links;
  return to_pretty_text(j);
}

Result<WorktreeMeta> parse_meta(std::string_view text) {
  static const std::set<std::string> kKnown = {"name", "agent", "base", "fromBranch", "created", "links"};
  std::set<std::string> seen;
  bool duplicate = false;
  json::parser_callback_t cb = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      const auto& k = parsed.get_ref<const std::string&>();
      if (kKnown.count(k) && !seen.insert(k).second) duplicate = true;
    }
    return true;
  };
  json j = json::parse(text, cb, false);
  const auto bad = Err("unreadable worktree record");
  if (j.is_discarded() || duplicate || !j.is_object()) return bad;
  auto str = [&](const char* key, std::string& out) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  WorktreeMeta m;
  if (!str("name", m.name) || !str("agent", m.agent) || !str("base", m.base)) return bad;
  auto created = j.find("created");
  if (created == j.end() || !created->is_number_unsigned()) return bad;
  m.created = created->get<uint64_t>();
  if (auto it = j.find("fromBranch"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return bad;
    m.from_branch = it->get<std::string>();
  }
  if (auto it = j.find("links"); it != j.end()) {
    if (!it->is_array()) return bad;
    for (const auto& l : *it) {
      if (!l.is_string()) return bad;
      m.links.push_back(l.get<std::string>());
    }
  }
  return m;
}

fs::path worktrees_dir(const std::string& top) { return app_data_dir() / "worktrees" / project_key(top); }

fs::path worktree_meta_path(const std::string& top, const std::string& name) {
  return worktrees_dir(top) / (name + ".json");
}

std::vector<WorktreeMeta> list_worktree_metas(const std::string& top) {
  std::vector<WorktreeMeta> out;
  std::error_code ec;
  fs::directory_iterator it(worktrees_dir(top), ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "json") continue;
    std::ifstream in(it->path(), std::ios::binary);
    if (!in) continue;
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad()) continue;
    auto meta = parse_meta(ss.str());
    if (meta.ok()) out.push_back(std::move(*meta));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const WorktreeMeta& a, const WorktreeMeta& b) { return a.created < b.created; });
  return out;
}

Result<WorktreeMeta> find_worktree_meta(const std::string& top, const std::string& name) {
  for (auto& m : list_worktree_metas(top))
    if (m.name == name) return std::move(m);
  return Err(std::string(kNoWorktree));
}

Status write_worktree_meta(const std::string& top, const WorktreeMeta& m) {
  const fs::path dest = worktree_meta_path(top, m.name);
  const std::string text = meta_to_text(m);
  std::random_device rd;
  // Not ending in ".json", so a leftover is never read as a record.
  fs::path tmp = dest;
  tmp += "." + std::to_string(::getpid()) + "-" + std::to_string(rd()) + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return Err(os_error(errno));
  size_t done = 0;
  int err = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(tmp.c_str(), dest.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(tmp.c_str());
    return Err(os_error(err));
  }
  return {};
}

std::string slugify(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
    } else {
      out += '-';
      // A multi-byte character is one character: one hyphen.
      if (c >= 0xC0)
        while (i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) ++i;
    }
  }
  size_t b = out.find_first_not_of('-');
  if (b == std::string::npos) return {};
  size_t e = out.find_last_not_of('-');
  return out.substr(b, e - b + 1);
}

}  // namespace qv::git
