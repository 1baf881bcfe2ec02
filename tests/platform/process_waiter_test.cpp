#include "platform/process_waiter.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/program_folder.h"
#include "test_child.h"

namespace korvane::platform {
namespace {

using namespace std::chrono_literals;
using Clock = ProcessWaitSet::Clock;

// Failures are recorded with EXPECT, since a fatal ASSERT needs a function returning void. Callers
// therefore have to check for the null pointer.
std::shared_ptr<Process> startChild(std::vector<std::string> args) {
  auto self = executablePath();
  EXPECT_TRUE(self);
  args.insert(args.begin(), test::kChildFlag);
  auto child = Process::start(self ? *self : std::string(), args);
  EXPECT_TRUE(child) << (child ? "" : child.error().text);
  return child ? std::make_shared<Process>(std::move(*child)) : nullptr;
}

// Asks `set` for ends until `count` came or a few seconds passed.
std::vector<ProcessWaitSet::Ended> collect(ProcessWaitSet& set, std::size_t count) {
  std::vector<ProcessWaitSet::Ended> all;
  const auto end = Clock::now() + 10s;
  while (all.size() < count && Clock::now() < end) {
    // A call may come back empty or with several ends, so the loop asks again and can return more
    // than `count`.
    for (auto& e : set.next(std::min(end, Clock::now() + 1s))) all.push_back(std::move(e));
  }
  return all;
}

#ifndef _WIN32
// Reaped: no zombie is left, and the pid is no longer ours to wait for.
bool reaped(long pid) {
  // waitpid gives 0 for a child still running and the pid for a zombie, which it collects on the
  // spot, so a second call on that pid would pass.
  return ::waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG) == -1 && errno == ECHILD;
}
#endif

TEST(ProcessWaitSetTest, GivesEveryEndOnceWithItsCode) {
  auto made = ProcessWaitSet::make();
  ASSERT_TRUE(made) << made.error().text;
  ProcessWaitSet& set = *made;
  // More than one wait thread's 63 handles on Windows.
  constexpr int kChildren = 70;
  std::map<std::string, int> codes;
  std::map<std::string, long> pids;
  for (int i = 0; i < kChildren; ++i) {
    const int code = i % 5;
    auto child = i % 2 == 0 ? startChild({"exit", std::to_string(code)})
                            : startChild({"sleep", std::to_string(50 + i), "x"});
    ASSERT_TRUE(child);
    const std::string name = "child " + std::to_string(i);
    codes[name] = i % 2 == 0 ? code : 0;
    pids[name] = child->pid();
    ASSERT_TRUE(set.watch(child, name));
  }
  auto ended = collect(set, kChildren);
  ASSERT_EQ(ended.size(), static_cast<std::size_t>(kChildren));
  std::map<std::string, int> seen;
  for (const auto& e : ended) {
    SCOPED_TRACE(e.name);
    ASSERT_TRUE(e.status) << e.status.error().text;
    EXPECT_EQ(e.status->code, codes.at(e.name));
    EXPECT_EQ(e.process->pid(), pids.at(e.name));
    ++seen[e.name];
#ifndef _WIN32
    EXPECT_TRUE(reaped(e.process->pid()));
#endif
  }
  for (const auto& [name, n] : seen) EXPECT_EQ(n, 1) << name;
  EXPECT_EQ(seen.size(), codes.size());
  EXPECT_EQ(set.size(), 0u);
  // Nothing more comes, and the ended ones (still held here) have left the set:
  // the wait sleeps to its deadline rather than waking for them again.
  const auto quiet = Clock::now() + 50ms;
  EXPECT_TRUE(set.next(quiet).empty());
  EXPECT_GE(Clock::now(), quiet) << "woken by a process that ended before";
}

TEST(ProcessWaitSetTest, ReturnsAtTheDeadlineOrWhenWoken) {
  auto made = ProcessWaitSet::make();
  ASSERT_TRUE(made) << made.error().text;
  ProcessWaitSet& set = *made;
  auto child = startChild({"sleep", "60000"});
  ASSERT_TRUE(child);
  ASSERT_TRUE(set.watch(child, "long"));

  const auto deadline = Clock::now() + 100ms;
  EXPECT_TRUE(set.next(deadline).empty());
  EXPECT_GE(Clock::now(), deadline);

  std::jthread waker([&set] {
    std::this_thread::sleep_for(50ms);
    set.wake();
  });
  // The result is empty either way, so only the time tells: unwoken, the wait would last 30 s,
  // past the limit of about 20 s.
  EXPECT_TRUE(set.next(Clock::now() + 30s).empty());
  EXPECT_LT(Clock::now(), deadline + 20s) << "wake() did not end the wait";
  waker.join();

  // A watch made while the loop waits is seen by that very wait.
  auto quick = startChild({"exit", "7"});
  ASSERT_TRUE(quick);
  std::jthread late([&] {
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(set.watch(quick, "late"));
  });
  auto ended = collect(set, 1);
  late.join();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].name, "late");
  ASSERT_TRUE(ended[0].status);
  EXPECT_EQ(ended[0].status->code, 7);

  ASSERT_TRUE(child->terminate(1));
  ended = collect(set, 1);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].name, "long");
  EXPECT_EQ(set.size(), 0u);
}

#ifndef _WIN32
// A pidfd per running dummy: a desktop's soft limit of 1024 would not last.
TEST(ProcessWaitSetTest, RaisesTheDescriptorLimitToTheHardOne) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max < 1024) GTEST_SKIP() << "hard limit " << before.rlim_max;
  rlimit low = before;
  // Lowered first, so that a raise shows even where the soft limit already equals the hard one.
  low.rlim_cur = 512;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  auto made = ProcessWaitSet::make();
  rlimit after{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  // Restored before `made` is checked: a failed ASSERT returns, and later tests would inherit the
  // changed limit.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
  ASSERT_TRUE(made) << made.error().text;
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
}

// With no descriptor left for a pidfd, the child is still seen to end (checked on
// a timer) and reaped.
TEST(ProcessWaitSetTest, WatchesAChildWithoutAPidfd) {
  auto made = ProcessWaitSet::make();
  ASSERT_TRUE(made) << made.error().text;
  ProcessWaitSet& set = *made;
  auto child = startChild({"sleep", "200"});
  ASSERT_TRUE(child);
  std::vector<int> filler;
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  // A low soft limit keeps the filling short.
  rlimit low = before;
  low.rlim_cur = std::min<rlim_t>(before.rlim_cur, 4096);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  for (int fd; (fd = ::dup(0)) >= 0;) filler.push_back(fd);
  // The loop ends when dup fails; errno is read at once, before another call can change it.
  const bool full = errno == EMFILE;
  const auto watched = set.watch(child, "no pidfd");
  // Everything is given back before the assertions, because a failed one returns early.
  for (int fd : filler) ::close(fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
  ASSERT_TRUE(full);
  ASSERT_TRUE(watched) << watched.error().text;

  auto ended = collect(set, 1);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].name, "no pidfd");
  ASSERT_TRUE(ended[0].status) << ended[0].status.error().text;
  EXPECT_EQ(ended[0].status->code, 0);
  EXPECT_TRUE(reaped(child->pid()));
}
#endif

}  // namespace
}  // namespace korvane::platform
