// The asynchronous runtime: a pool of workers for command tasks and a
// separate pool for blocking work (git, files, child processes, map builds),
// so that slow outside programs never starve the command tasks.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <functional>
#include <memory>

namespace qv {

class Runtime {
 public:
  Runtime(unsigned task_threads, unsigned blocking_threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> work);
  // The task workers as an executor for asynchronous sockets and timers.
  boost::asio::any_io_executor executor();
  // Waits for all queued work; used by tests and at exit.
  void join();

  static Runtime& global();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv
