#include "proc/stat.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>

namespace qv::proc {

namespace {

// A decimal number at `at`, moving past it; -1 when none is there.
long number_at(const char* buf, ssize_t n, ssize_t& at) {
  if (at >= n || buf[at] < '0' || buf[at] > '9') return -1;
  long v = 0;
  for (; at < n && buf[at] >= '0' && buf[at] <= '9'; ++at) v = v * 10 + (buf[at] - '0');
  return v;
}

// Opens /proc/<pid>/<leaf> for reading; -1 when it cannot.
int open_proc_file(const char* pid, const char* leaf) {
  char path[48] = "/proc/";
  size_t at = 6;
  for (const char* c = pid; *c && at < sizeof path - 10; ++c) path[at++] = *c;
  path[at++] = '/';
  for (const char* c = leaf; *c && at < sizeof path - 1; ++c) path[at++] = *c;
  path[at] = '\0';
  return ::open(path, O_RDONLY | O_CLOEXEC);
}

}  // namespace

bool environment_has(const char* pid, const char* needle, size_t length) {
  int fd = open_proc_file(pid, "environ");
  if (fd < 0) return false;
  // Read a piece at a time, the needle's length less one of each piece kept
  // for the next; the first entry has no NUL before it.
  char buf[4096];
  size_t held = 1;
  buf[0] = '\0';
  bool found = false;
  for (;;) {
    ssize_t n = ::read(fd, buf + held, sizeof buf - held);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size_t end = held + static_cast<size_t>(n);
    for (size_t i = 0; !found && i + length <= end; ++i)
      found = ::memcmp(buf + i, needle, length) == 0;
    if (found) break;
    held = end < length ? end : length - 1;
    ::memmove(buf, buf + end - held, held);
  }
  ::close(fd);
  return found;
}

bool read_process_place(const char* pid, ProcessPlace& out) {
  int fd = open_proc_file(pid, "stat");
  if (fd < 0) return false;
  char buf[512];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return false;
  // "pid (name) state ppid pgrp session ...": the name may hold anything, so
  // the fields start after the last ')'.
  ssize_t close = -1;
  for (ssize_t i = 0; i < n; ++i)
    if (buf[i] == ')') close = i;
  if (close < 0) return false;
  ssize_t i = close + 4;  // past ") S "
  long fields[3];
  for (long& f : fields) {
    f = number_at(buf, n, i);
    if (f < 0) return false;
    ++i;  // the space after it
  }
  out = {static_cast<pid_t>(fields[0]), static_cast<pid_t>(fields[1]),
         static_cast<pid_t>(fields[2])};
  return true;
}

}  // namespace qv::proc
