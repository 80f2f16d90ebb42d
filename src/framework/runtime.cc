/*
 * Keeps two Boost.Asio thread pools behind a private Impl, one for tasks and one for blocking
 * work. Spawning only queues the work and returns; join(), which the destructor also calls, waits
 * for both pools.
 */
#include "framework/runtime.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <thread>

namespace qv {

struct Runtime::Impl {
  Impl(unsigned t, unsigned b) : tasks(t), blocking(b) {}
  boost::asio::thread_pool tasks;
  boost::asio::thread_pool blocking;
};

Runtime::Runtime(unsigned task_threads, unsigned blocking_threads)
    : impl_(std::make_unique<Impl>(std::max(1u, task_threads), std::max(1u, blocking_threads))) {}

Runtime::~Runtime() { join(); }

void Runtime::spawn(std::function<void()> task) {
  boost::asio::post(impl_->tasks, std::move(task));
}

void Runtime::spawn_blocking(std::function<void()> work) {
  boost::asio::post(impl_->blocking, std::move(work));
}

boost::asio::any_io_executor Runtime::executor() { return impl_->tasks.get_executor(); }

void Runtime::join() {
  // Tasks are waited for first because a running task may still hand work to the blocking pool.
  impl_->tasks.join();
  impl_->blocking.join();
}

Runtime& Runtime::global() {
  static Runtime* runtime = [] {
    // hardware_concurrency() may return 0 when the count is unknown; the minimum of 2 covers that.
    unsigned n = std::max(2u, std::thread::hardware_concurrency());
    // Leaked on purpose: tasks may still run while the process exits.
    return new Runtime(n, 64);
  }();
  return *runtime;
}

}  // namespace qv
