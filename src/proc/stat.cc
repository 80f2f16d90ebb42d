#include "proc/stat.h"

#include <fcntl.h>
#include <unistd.h>

namespace qv::proc {

namespace {

// A decimal number at `at`, moving past it; -1 when none is there.
long number_at(const char* buf, ssize_t n, ssize_t& at) {
  if (at >= n || buf[at] < '0' || buf[at] > '9') return -1;
  long v = 0;
  for (; at < n && buf[at] >= '0' && buf[at] <= '9'; ++at) v = v * 10 + (buf[at] - '0');
  return v;
}

}  // namespace

bool read_process_place(const char* pid, ProcessPlace& out) {
  char path[48] = "/proc/";
  size_t at = 6;
  for (const char* c = pid; *c && at < sizeof path - 6; ++c) path[at++] = *c;
  for (const char* c = "/stat"; *c; ++c) path[at++] = *c;
  path[at] = '\0';
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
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
