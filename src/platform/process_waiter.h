// Many child processes waited for on one thread. The owner's loop asks for the
// next ends with a deadline, so the threads do not grow with the processes
// watched (Linux: their pidfds in one epoll set; Windows: waits registered with
// the system thread pool, which serves 63 handles per wait thread), and a timer
// of the owner's can share the same loop through that deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/process.h"

namespace korvane::platform {

class ProcessWaitSet {
 public:
  using Clock = std::chrono::steady_clock;
  // A deadline that never comes.
  static constexpr Clock::time_point kNoDeadline = Clock::time_point::max();

  struct Ended {
    // As given to watch().
    std::string name;
    std::shared_ptr<Process> process;
    // The end as wait() gives it; the process is reaped.
    Result<ExitStatus> status;
  };

  static Result<ProcessWaitSet> make();

  ProcessWaitSet(ProcessWaitSet&&) noexcept;
  ProcessWaitSet& operator=(ProcessWaitSet&&) noexcept;
  // Stops watching; processes still watched are neither ended nor reaped.
  ~ProcessWaitSet();

  // Watches `process` until it ends; `name` comes back with its end. From any
  // thread. The process is neither waited for nor reaped by anyone else meanwhile.
  Status watch(std::shared_ptr<Process> process, std::string name);

  // Blocks until a watched process ends, `deadline` passes or wake() is called,
  // and gives the processes that ended, each once (possibly none). One caller at
  // a time.
  std::vector<Ended> next(Clock::time_point deadline);

  // Makes the current call of next(), or else the next one, return at once. From
  // any thread.
  void wake();

  // How many processes are watched.
  std::size_t size() const;

 private:
  struct State;
  explicit ProcessWaitSet(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace korvane::platform
