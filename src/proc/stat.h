// Where a process stands, as /proc/<pid>/stat tells it.
#pragma once

#include <sys/types.h>

namespace qv::proc {

struct ProcessPlace {
  pid_t parent = -1;
  pid_t group = -1;
  pid_t session = -1;
};

// The place of the process whose id is the text `pid`; false when it cannot
// be read (the process has gone). Reads into a buffer on the stack and
// allocates nothing, so a signal handler may call it.
bool read_process_place(const char* pid, ProcessPlace& out);

}  // namespace qv::proc
