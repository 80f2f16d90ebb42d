#include "map/fswatch.h"

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <thread>
#include <unordered_map>

#include "base/files.h"
#include "map/model.h"

namespace qv {

const char* const kWatchLimitMessage =
    "Too many folders to watch: the system's limit on file watches was reached "
    "(raise fs.inotify.max_user_watches to follow this project)";

void FsEventQueue::push(FsMessage m) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    items_.push_back(std::move(m));
  }
  cv_.notify_one();
}

void FsEventQueue::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

FsEventQueue::Wait FsEventQueue::pop(
    FsMessage& out, std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock lock(mu_);
  auto ready = [&] { return !items_.empty() || closed_; };
  if (deadline) {
    if (!cv_.wait_until(lock, *deadline, ready)) return Wait::kTimeout;
  } else {
    cv_.wait(lock, ready);
  }
  if (!items_.empty()) {
    out = std::move(items_.front());
    items_.pop_front();
    return Wait::kMessage;
  }
  return Wait::kClosed;
}

namespace {

constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                           IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_ONLYDIR |
                           IN_DONT_FOLLOW | IN_EXCL_UNLINK;
// The project may be opened through a link to its folder; only links inside
// it are not followed.
constexpr uint32_t kRootMask = kMask & ~IN_DONT_FOLLOW;

}  // namespace

struct FsWatcher::Impl {
  int fd = -1;
  int wake = -1;
  std::shared_ptr<FsEventQueue> queue;
  std::thread thread;
  std::mutex mu;  // guards the tables below
  std::unordered_map<int, std::filesystem::path> folders;
  std::filesystem::path root;
  // Whether the thread is reading and posting what the system reported;
  // settle() waits for it to end.
  std::mutex read_mu;
  std::condition_variable read_done;
  bool reading = false;
  uint64_t reads = 0;  // reads done and posted

  ~Impl() {
    if (thread.joinable()) {
      uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(wake, &one, sizeof one);
      thread.join();
    }
    if (fd >= 0) ::close(fd);
    if (wake >= 0) ::close(wake);
    queue->close();
  }

  // Adds a watch on dir alone; false when it cannot be added.
  bool add_folder(const std::filesystem::path& dir) {
    int wd = ::inotify_add_watch(fd, dir.c_str(), kMask);
    if (wd < 0) return false;
    std::lock_guard lock(mu);
    folders[wd] = dir;
    return true;
  }

  // Adds a watch on dir and every folder below it. `found` collects the
  // entries seen inside (for folders that appeared after the fact). Returns
  // false when the system's watch limit stopped it.
  bool add_tree(const std::filesystem::path& dir, std::vector<std::filesystem::path>* found,
                uint32_t mask = kMask) {
    int wd = ::inotify_add_watch(fd, dir.c_str(), mask);
    if (wd < 0) return errno != ENOSPC;
    {
      std::lock_guard lock(mu);
      folders[wd] = dir;
    }
    DIR* d = ::opendir(dir.c_str());
    if (!d) return true;
    std::vector<std::filesystem::path> subdirs;
    while (struct dirent* e = ::readdir(d)) {
      std::string_view n = e->d_name;
      if (n == "." || n == "..") continue;
      // Most entries are files: their paths are made only when asked for.
      if (found) found->push_back(dir / e->d_name);
      bool is_dir = e->d_type == DT_DIR;
      if (e->d_type == DT_UNKNOWN) {
        std::error_code ec;
        is_dir = std::filesystem::symlink_status(dir / e->d_name, ec).type() ==
                 std::filesystem::file_type::directory;
      }
      if (is_dir && !is_skipped_dir_name(n)) subdirs.push_back(dir / e->d_name);
    }
    ::closedir(d);
    for (const auto& s : subdirs)
      if (!add_tree(s, found)) return false;
    return true;
  }

  // Watches dir and what lies below it unless dir has its watch already. A
  // folder removed and made again under its name has none, also when it got
  // the old one's inode number, which its identity alone would not tell.
  bool follow_tree(const std::filesystem::path& dir) {
    int wd = ::inotify_add_watch(fd, dir.c_str(), kMask);
    if (wd < 0) return errno != ENOSPC;
    {
      std::lock_guard lock(mu);
      if (folders.count(wd)) return true;
    }
    return add_tree(dir, nullptr);
  }

  // Whether dir can be watched now although it was not: a watch on a folder
  // already watched has the descriptor it had.
  bool newly_watched(const std::filesystem::path& dir) {
    int wd = ::inotify_add_watch(fd, dir.c_str(), kMask);
    if (wd < 0) return false;
    std::lock_guard lock(mu);
    return !folders.count(wd);
  }

  // Drops the watches of a folder that moved away or vanished, and of
  // everything below it: their paths are no longer right.
  void forget_tree(const std::filesystem::path& dir) {
    std::lock_guard lock(mu);
    const std::string& prefix = dir.native();
    for (auto it = folders.begin(); it != folders.end();) {
      const std::string& p = it->second.native();
      bool under = p.compare(0, prefix.size(), prefix) == 0 &&
                   (p.size() == prefix.size() || p[prefix.size()] == '/');
      if (under) {
        ::inotify_rm_watch(fd, it->first);
        it = folders.erase(it);
      } else {
        ++it;
      }
    }
  }

  void post(FsEventKind kind, std::vector<std::filesystem::path> paths) {
    queue->push(FsMessage{kind, std::move(paths), std::nullopt});
  }

  void handle(const struct inotify_event* ev) {
    if (ev->mask & IN_Q_OVERFLOW) {
      // Events were lost: count it as a change of the whole tree and pick up
      // any folder whose creation went unseen.
      std::filesystem::path top;
      {
        std::lock_guard lock(mu);
        top = root;
      }
      if (!add_tree(top, nullptr, kRootMask))
        queue->push(FsMessage{FsEventKind::kOther, {}, kWatchLimitMessage});
      post(FsEventKind::kOther, {top});
      return;
    }
    std::filesystem::path dir;
    {
      std::lock_guard lock(mu);
      auto it = folders.find(ev->wd);
      if (it == folders.end()) return;
      dir = it->second;
      if (ev->mask & IN_IGNORED) {
        folders.erase(it);
        return;
      }
    }
    std::filesystem::path path = ev->len > 0 && ev->name[0] ? dir / ev->name : dir;
    bool is_dir = ev->mask & IN_ISDIR;
    if (ev->mask & IN_CREATE) {
      post(FsEventKind::kCreate, {path});
    } else if (ev->mask & IN_MOVED_TO) {
      post(FsEventKind::kModify, {path});
    } else if (ev->mask & IN_MOVED_FROM) {
      post(FsEventKind::kModify, {path});
      if (is_dir) forget_tree(path);
    } else if (ev->mask & (IN_DELETE | IN_DELETE_SELF)) {
      post(FsEventKind::kRemove, {path});
    } else if (ev->mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) {
      post(FsEventKind::kModify, {path});
    }
    // A folder inside that could not be watched (it was not readable) is
    // watched once its rights change so that it can be.
    const bool appeared = ev->mask & (IN_CREATE | IN_MOVED_TO);
    const bool opened_up = is_dir && !appeared && (ev->mask & IN_ATTRIB) && ev->len > 0 &&
                           ev->name[0] && !is_skipped_dir_name(ev->name) && newly_watched(path);
    if (is_dir && (appeared || opened_up) && !is_skipped_dir_name(path.filename().native())) {
      // Files may land in a new folder before its watch exists; report what
      // is already there.
      std::vector<std::filesystem::path> found;
      bool ok = add_tree(path, &found);
      if (!found.empty()) post(FsEventKind::kCreate, std::move(found));
      if (!ok) queue->push(FsMessage{FsEventKind::kOther, {}, kWatchLimitMessage});
    }
  }

  // Nothing may leave the thread: a failure ends the watch with an error
  // message instead of the application.
  void run() {
    try {
      loop();
    } catch (const std::exception& e) {
      queue->push(FsMessage{FsEventKind::kOther, {}, std::string("watcher failed: ") + e.what()});
    }
  }

  void loop() {
    alignas(struct inotify_event) char buf[64 * 1024];
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    while (true) {
      int r = ::poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        queue->push(
            FsMessage{FsEventKind::kOther, {}, std::string("watcher failed: ") + os_error(errno)});
        return;
      }
      if (fds[1].revents) return;
      if (!(fds[0].revents & POLLIN)) continue;
      {
        std::lock_guard lock(read_mu);
        reading = true;
      }
      const bool more = read_and_post(buf, sizeof buf);
      {
        std::lock_guard lock(read_mu);
        reading = false;
        ++reads;
      }
      read_done.notify_all();
      if (!more) return;
    }
  }

  // Reads what the system reported and posts it; false when the descriptor
  // failed.
  bool read_and_post(char* buf, size_t size) {
    ssize_t n = ::read(fd, buf, size);
    if (n <= 0) return n < 0 && (errno == EAGAIN || errno == EINTR);
    for (char* p = buf; p < buf + n;) {
      auto* ev = reinterpret_cast<struct inotify_event*>(p);
      handle(ev);
      p += sizeof(struct inotify_event) + ev->len;
    }
    return true;
  }

  // Bytes the system holds for the thread to read.
  int pending() const {
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 ? n : 0;
  }
};

FsWatcher::FsWatcher(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
FsWatcher::~FsWatcher() = default;

Result<std::unique_ptr<FsWatcher>> FsWatcher::create(std::shared_ptr<FsEventQueue> queue) {
  auto impl = std::make_shared<Impl>();
  impl->queue = std::move(queue);
  impl->fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (impl->fd < 0) return Err(std::string("Could not start the file watcher: ") + os_error(errno));
  impl->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wake < 0)
    return Err(std::string("Could not start the file watcher: ") + os_error(errno));
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<FsWatcher>(new FsWatcher(std::move(impl)));
}

Status FsWatcher::watch(const std::filesystem::path& root) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->root = root;
  }
  int wd = ::inotify_add_watch(impl_->fd, root.c_str(), kRootMask);
  if (wd < 0) {
    if (errno == ENOSPC) return Err(kWatchLimitMessage);
    return Err("Could not watch " + root.string() + ": " + os_error(errno));
  }
  if (!impl_->add_tree(root, nullptr, kRootMask)) return Err(kWatchLimitMessage);
  return {};
}

bool FsWatcher::settle(std::chrono::milliseconds limit) const {
  Impl& impl = *impl_;
  std::unique_lock lock(impl.read_mu);
  // One read takes all the system holds; a read under way may have begun
  // before the last changes came, so the one after it is waited for.
  const uint64_t enough = impl.reads + (impl.reading ? 2 : 1);
  return impl.read_done.wait_for(
      lock, limit, [&] { return impl.reads >= enough || (!impl.reading && impl.pending() == 0); });
}

FsWatcher::FolderAdder FsWatcher::folder_adder() const {
  return [weak = std::weak_ptr<Impl>(impl_)](const std::filesystem::path& dir) {
    auto impl = weak.lock();
    return impl && impl->add_folder(dir);
  };
}

FsWatcher::TreeAdder FsWatcher::tree_adder() const {
  return [weak = std::weak_ptr<Impl>(impl_)](const std::filesystem::path& dir) {
    auto impl = weak.lock();
    return impl && impl->follow_tree(dir);
  };
}

}  // namespace qv
