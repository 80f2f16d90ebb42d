// What /proc tells of a process: where it stands, and its environment.
#pragma once

#include <sys/types.h>

#include <cstddef>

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

// Whether the environment of the process whose id is the text `pid` holds
// the `length` bytes of `needle`, where a NUL stands for an entry's end (so
// "\0NAME=" starts an entry, and "\0NAME=value\0" is a whole one). False
// when it cannot be read (another user's process). Allocates nothing.
bool environment_has(const char* pid, const char* needle, size_t length);

}  // namespace qv::proc
