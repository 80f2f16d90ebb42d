/*
 * Builds a file watcher on a background thread and turns its queued messages into changed paths.
 * That thread sets either the watcher or the failure text, and both may be read only after the
 * join in ready. Taking changes passes through that join; following more folders does not, so it
 * must come later. A queued error drops the watcher for good.
 */
#include "mcp/watch.h"

#include "map/session.h"

namespace qv {

ProjectWatch::ProjectWatch(std::filesystem::path root)
    : root_(std::move(root)), events_(std::make_shared<FsEventQueue>()) {
  setup_ = std::thread([this] {
    auto created = FsWatcher::create(events_);
    if (!created.ok()) {
      failure_ = created.error();
      return;
    }
    if (auto st = (*created)->watch(root_); !st.ok()) {
      failure_ = st.error();
      return;
    }
    watcher_ = std::move(*created);
  });
}

ProjectWatch::~ProjectWatch() {
  // The thread writes to this object's members, so it must end before they go; ready may have
  // joined it already.
  if (setup_.joinable()) setup_.join();
}

bool ProjectWatch::ready(std::string* why) {
  if (!joined_) {
    setup_.join();
    joined_ = true;
  }
  if (why) *why = failure_;
  return watcher_ != nullptr;
}

ProjectWatch::Taken ProjectWatch::take(
    const std::vector<std::string>& tracked_skipped,
    const std::function<bool(const std::filesystem::path&)>& mapped,
    std::vector<std::filesystem::path>& out) {
  if (!ready()) return Taken::kLost;
  watcher_->settle(kWatchSettleLimit);
  bool any = false;
  FsMessage m;
  while (events_->pop(m, std::chrono::steady_clock::now()) == FsEventQueue::Wait::kMessage) {
    if (m.error) {
      watcher_.reset();
      return Taken::kLost;
    }
    // changes_of stands left of the || so that it runs for each message; swapped, the first hit
    // would keep later paths out of `out`.
    any = changes_of(m, root_, tracked_skipped, mapped, out) || any;
  }
  return any ? Taken::kChanges : Taken::kNone;
}

bool ProjectWatch::follow(const std::vector<std::string>& ids,
                          const std::vector<std::filesystem::path>& git_files) {
  if (!watcher_) return false;
  const FsWatcher::TreeAdder add = watcher_->tree_adder();
  for (const std::string& id : ids)
    if (!add(root_ / id)) return false;
  // Each time, as a repository made anew has new folders under the same
  // names. A repository may have no info folder: nothing to follow then.
  std::error_code ec;
  for (const std::filesystem::path& f : git_files)
    if (std::filesystem::is_directory(f.parent_path(), ec) &&
        !watcher_->folder_adder()(f.parent_path()))
      return false;
  return true;
}

}  // namespace qv
