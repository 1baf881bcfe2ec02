#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <boost/asio.hpp>
#endif

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/process.h"
#include "platform/process_identity.h"
#include "platform/process_waiter.h"
#include "platform/program_folder.h"
#include "platform/sha256.h"
#include "support/eventually.h"
#include "support/process_wait.h"
#include "support/temp_folder.h"
#include "test_child.h"

namespace korvane::platform {
namespace {

namespace fs = std::filesystem;

// Gives an empty string on failure, because ASSERT macros cannot be used in a function that
// returns a value; the test of executablePath below reports the error itself.
std::string self() {
  auto path = executablePath();
  return path ? *path : std::string();
}

// The flag has to come first, since main looks for it right after the program name; the role and
// its own arguments follow. {"exit", "3"} thus becomes the flag, "exit", "3".
Result<Process> startChild(std::vector<std::string> args, const std::string& folder = {}) {
  args.insert(args.begin(), test::kChildFlag);
  return Process::start(self(), args, folder);
}

TEST(ProgramFolderTest, ExecutablePathNamesThisProgram) {
  auto path = executablePath();
  ASSERT_TRUE(path) << path.error().text;
  fs::path p = toPath(*path);
  EXPECT_TRUE(p.is_absolute()) << *path;
  EXPECT_TRUE(fs::is_regular_file(p)) << *path;
  // The stem leaves out an .exe suffix, so one name fits every system.
  EXPECT_EQ(fromPath(p.stem()), "platform_test");
}

TEST(ProcessTest, WaitGivesTheExitCode) {
  for (int code : {0, 3, 42}) {
    auto child = startChild({"exit", std::to_string(code)});
    ASSERT_TRUE(child) << child.error().text;
    EXPECT_GT(child->pid(), 0);
    auto status = korvane::test::waitWithin(*child);
    ASSERT_TRUE(status) << status.error().text;
    EXPECT_EQ(status->code, code);
    EXPECT_FALSE(status->signaled);
  }
}

TEST(ProcessTest, TerminateEndsALongLivedChild) {
  auto child = startChild({"sleep", "60000"});
  ASSERT_TRUE(child) << child.error().text;
  ASSERT_TRUE(child->terminate(1));
  auto status = korvane::test::waitWithin(*child);
  ASSERT_TRUE(status) << status.error().text;
#ifdef _WIN32
  EXPECT_EQ(status->code, 1);
  EXPECT_FALSE(status->signaled);
#else
  EXPECT_TRUE(status->signaled);
  // A child killed by signal 9 (SIGKILL) is reported as 128 + 9 = 137, as shells do; the 1 given
  // to terminate shows up only on Windows.
  EXPECT_EQ(status->code, 128 + 9);
#endif
  // An ended process cannot be ended again.
  EXPECT_FALSE(child->terminate(1));
}

// Asked to end, a process ends as it would when the user closes it: by SIGTERM,
// or on Windows by closing its windows; one with no window cannot be asked.
TEST(ProcessTest, AskToEndEndsAChildThatObliges) {
#ifdef _WIN32
  auto windowless = startChild({"sleep", "60000"});
  ASSERT_TRUE(windowless) << windowless.error().text;
  EXPECT_FALSE(windowless->askToEnd());
  EXPECT_FALSE(windowless->tryWait().has_value()) << "the windowless child ended";
  ASSERT_TRUE(windowless->terminate(1));
  ASSERT_TRUE(korvane::test::waitWithin(*windowless));

  auto child = startChild({"window", "60000"});
  ASSERT_TRUE(child) << child.error().text;
  // Asked once its window shows.
  bool asked = false;
  korvane::test::eventually([&] {
    asked = static_cast<bool>(child->askToEnd());
    return asked || child->tryWait().has_value();
  });
  if (!asked) GTEST_SKIP() << "no window system to show a window";
  auto status = korvane::test::waitWithin(*child);
  ASSERT_TRUE(status) << status.error().text;
  EXPECT_EQ(status->code, 0);
#else
  auto child = startChild({"sleep", "60000"});
  ASSERT_TRUE(child) << child.error().text;
  ASSERT_TRUE(child->askToEnd());
  auto status = korvane::test::waitWithin(*child);
  ASSERT_TRUE(status) << status.error().text;
  EXPECT_TRUE(status->signaled);
  EXPECT_EQ(status->code, 128 + 15);
#endif
  // An ended process cannot be asked again.
  EXPECT_FALSE(child->askToEnd());
}

TEST(ProcessTest, TryWaitGivesNothingWhileRunningThenTheEndOnce) {
  auto child = startChild({"sleep", "300"});
  ASSERT_TRUE(child) << child.error().text;
  // This first poll has to come while the child still sleeps, so nothing slow may be put between
  // the start and here.
  EXPECT_FALSE(child->tryWait().has_value());
  std::optional<Result<ExitStatus>> ended;
  // The outer optional says whether the child has ended, the inner Result whether waiting worked.
  // Polling stops at the first value, so the end is collected just once and kept in ended.
  ASSERT_TRUE(korvane::test::eventually([&] { return (ended = child->tryWait()).has_value(); },
                                        std::chrono::seconds(10)));
  ASSERT_TRUE(*ended) << ended->error().text;
  EXPECT_EQ((*ended)->code, 0);
  // Ended for good: nothing left to end.
  EXPECT_FALSE(child->terminate(1));
}

// A process taken back by its identity is the very one: another start time or
// image is refused, and the one taken is watched and ended like a started one.
TEST(ProcessTest, AdoptTakesOnlyTheVeryProcessAndEndsIt) {
  auto child = startChild({"sleep", "60000"});
  ASSERT_TRUE(child) << child.error().text;
  auto identity = identifyProcess(child->pid());
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->pid, child->pid());
  EXPECT_TRUE(fs::equivalent(toPath(identity->image), toPath(self()))) << identity->image;
  EXPECT_EQ(identifyProcess(child->pid()), identity) << "read the same twice";

  struct Case {
    const char* what;
    ProcessIdentity expected;
  };
  ProcessIdentity laterStart = *identity;
  laterStart.startTime += 1;
  ProcessIdentity otherImage = *identity;
  otherImage.image += ".other";
  for (const Case& c :
       {Case{"another start time", laterStart}, Case{"another image", otherImage}}) {
    EXPECT_FALSE(adoptProcess(c.expected)) << c.what;
  }

  auto adopted = adoptProcess(*identity);
  ASSERT_TRUE(adopted) << adopted.error().text;
  auto process = std::make_shared<Process>(std::move(*adopted));
  EXPECT_EQ(process->pid(), child->pid());
  EXPECT_FALSE(process->tryWait().has_value());
  auto set = ProcessWaitSet::make();
  ASSERT_TRUE(set);
  ASSERT_TRUE(set->watch(process, "taken"));
  ASSERT_TRUE(process->terminate(1));
  std::vector<ProcessWaitSet::Ended> ended;
  ASSERT_TRUE(korvane::test::eventually([&] {
    ended = set->next(ProcessWaitSet::Clock::now() + std::chrono::milliseconds(50));
    return !ended.empty();
  }));
  EXPECT_EQ(ended[0].name, "taken");
  EXPECT_TRUE(ended[0].status);
  EXPECT_FALSE(process->terminate(1));
  ASSERT_TRUE(korvane::test::waitWithin(*child));
  EXPECT_FALSE(identifyProcess(identity->pid).has_value());
  EXPECT_FALSE(adoptProcess(*identity));
}

TEST(ProcessTest, ArgumentsWorkingFolderAndNullStreamsReachTheChild) {
  korvane::test::TempFolder temp;
  // These are hard to pass where arguments are joined into one command line, as on Windows: an
  // empty one, spaces, quotes, and backslashes before a quote or at the end. The one with a space
  // and a final backslash, put naively between quotes, would escape its own closing quote and
  // swallow the next argument.
  const std::vector<std::string> args = {"--title",   "Füngiman",   "",
                                         "deux mots", "say \"hi\"", "C:\\Games\\",
                                         "a\\\"b",    "x\\\\ y\\",  "日本.exe"};
  std::vector<std::string> childArgs = {"record", "record.txt"};
  childArgs.insert(childArgs.end(), args.begin(), args.end());
  auto child = startChild(childArgs, fromPath(temp.path()));
  ASSERT_TRUE(child) << child.error().text;
  auto status = korvane::test::waitWithin(*child);
  ASSERT_TRUE(status) << status.error().text;
  ASSERT_EQ(status->code, 0);

  // The relative file name landed in the working folder.
  auto record = readWholeFile(temp.path() / "record.txt");
  ASSERT_TRUE(record) << record.error().text;
  std::istringstream lines(*record);
  std::string line;
  // The record's first line tells about the standard streams; each line after it is one argument
  // in hex.
  std::getline(lines, line);
  EXPECT_EQ(line, "null-stdio");
  std::vector<std::string> received;
  while (std::getline(lines, line)) received.push_back(line);
  std::vector<std::string> expected;
  for (const auto& a : args) {
    // Hex keeps the comparison to exact bytes, whatever the encoding, and an empty argument
    // becomes an empty line that still counts.
    expected.push_back(toHex(std::span(reinterpret_cast<const std::uint8_t*>(a.data()), a.size())));
  }
  EXPECT_EQ(received, expected);
}

#ifndef _WIN32
// The descriptors open in process `pid`, as /proc lists them.
std::vector<std::string> openDescriptors(long pid) {
  std::vector<std::string> fds;
  std::error_code ec;
  // With an error code given, a folder that cannot be opened yields no entries instead of
  // throwing. The list is then empty and cannot pass for the three standard streams.
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    fds.push_back(entry.path().filename().string());
  }
  // Directory order is unspecified, so the names are sorted to compare with a fixed list; they
  // sort as text, "10" before "2".
  std::sort(fds.begin(), fds.end());
  return fds;
}

// Descriptors this process holds without close-on-exec, as libraries make them:
// a pipe, a file and a listening socket of Asio's.
TEST(ProcessTest, ChildHoldsOnlyItsStandardStreams) {
  int pipeEnds[2] = {-1, -1};
  ASSERT_EQ(::pipe(pipeEnds), 0);
  const int file = ::open("/proc/self/exe", O_RDONLY);
  ASSERT_GE(file, 0);
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor listener(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  for (int fd : {pipeEnds[0], pipeEnds[1], file, listener.native_handle()}) {
    ASSERT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << fd;
  }

  auto child = startChild({"sleep", "60000"});
  ASSERT_TRUE(child) << child.error().text;
  // The loader may hold a library open for a moment; what was inherited stays.
  std::vector<std::string> fds;
  const bool onlyStandard = korvane::test::eventually(
      [&] {
        fds = openDescriptors(child->pid());
        return fds == std::vector<std::string>{"0", "1", "2"};
      },
      std::chrono::seconds(5));
  (void)child->terminate(1);
  (void)korvane::test::waitWithin(*child);
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
  ::close(file);
  std::string seen;
  for (const auto& fd : fds) seen += fd + " ";
  EXPECT_TRUE(onlyStandard) << "the child holds: " << seen;
}

// Korvane ignores SIGPIPE and blocks its end signals; the C library's spawn would
// also hand on its own two signals ignored. A child starts with none of it.
TEST(ProcessTest, ChildStartsWithNoSignalIgnoredOrBlocked) {
  korvane::test::TempFolder temp;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
  sigset_t blocked;
  sigemptyset(&blocked);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&blocked, signal);
  sigset_t mask;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &mask), 0);
  auto child = startChild({"signals", "signals.txt"}, fromPath(temp.path()));
  ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
  ::sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_TRUE(child) << child.error().text;
  auto status = korvane::test::waitWithin(*child);
  ASSERT_TRUE(status) << status.error().text;
  ASSERT_EQ(status->code, 0);
  auto seen = readWholeFile(temp.path() / "signals.txt");
  ASSERT_TRUE(seen) << seen.error().text;
  EXPECT_EQ(*seen, "SigIgn:\t0000000000000000\nSigBlk:\t0000000000000000\n");
}
#else
TEST(ProcessTest, ChildInheritsNoHandleButItsStandardStreams) {
  korvane::test::TempFolder temp;
  const fs::path held = temp.path() / "held.txt";
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE handle = ::CreateFileW(held.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                                CREATE_NEW, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  const std::string value = std::to_string(reinterpret_cast<std::uintptr_t>(handle));
  auto child = startChild({"handle", "seen.txt", value}, fromPath(temp.path()));
  ASSERT_TRUE(child) << child.error().text;
  auto status = korvane::test::waitWithin(*child);
  ::CloseHandle(handle);
  ASSERT_TRUE(status) << status.error().text;
  ASSERT_EQ(status->code, 0);
  auto seen = readWholeFile(temp.path() / "seen.txt");
  ASSERT_TRUE(seen) << seen.error().text;
  EXPECT_EQ(seen->find("held.txt"), std::string::npos) << *seen;
}
#endif

TEST(ProcessTest, MissingProgramIsNotFound) {
  korvane::test::TempFolder temp;
  std::string missing = fromPath(temp.path() / "absent.exe");
  auto child = Process::start(missing, {});
  // The failure has to come from start itself, not from a child that starts and then exits with an
  // error code.
  ASSERT_FALSE(child);
  EXPECT_TRUE(child.error().isNotFound()) << child.error().text;
  EXPECT_NE(child.error().text.find("absent.exe"), std::string::npos) << child.error().text;
}

TEST(ProcessTest, LongWorkingFolderIsReached) {
  korvane::test::TempFolder temp;
  const fs::path folder = korvane::test::longPathBelow(temp.path());
  ASSERT_TRUE(makeDirectories(folder));
  auto child = startChild({"record", "record.txt", "long"}, fromPath(folder));
  ASSERT_TRUE(child) << child.error().text;
  auto status = korvane::test::waitWithin(*child);
  ASSERT_TRUE(status) << status.error().text;
  EXPECT_EQ(status->code, 0);
  // The relative file name landed in the long working folder.
  auto record = readWholeFile(folder / "record.txt");
  ASSERT_TRUE(record) << record.error().text;
  EXPECT_NE(record->find("6c6f6e67"), std::string::npos) << *record;  // "long"
}

// Two outcomes pass: the copy runs and exits with 7, or start refuses with a message of the
// expected form and the test is skipped.
TEST(ProcessTest, LongProgramPathStartsOrSaysWhy) {
  korvane::test::TempFolder temp;
  const fs::path folder = korvane::test::longPathBelow(temp.path());
  ASSERT_TRUE(makeDirectories(folder));
  auto program = readWholeFile(toPath(self()));
  ASSERT_TRUE(program) << program.error().text;
  const fs::path copy = folder / toPath(self()).filename();
  {
    // The copy needs the execute bits of 0755 to be started on POSIX systems.
    auto file = File::open(copy, OpenMode::CreateExclusive, 0755);
    ASSERT_TRUE(file) << file.error().text;
    ASSERT_TRUE(file->writeAll(*program));
    // Close before the start: Linux refuses to execute a file that is still open for writing.
    ASSERT_TRUE(file->close());
  }
  auto child = Process::start(fromPath(copy), {test::kChildFlag, "exit", "7"}, fromPath(folder));
  if (!child) {
    // Only a refusal that names the path and its length is acceptable.
    EXPECT_EQ(child.error().text.rfind("start " + fromPath(copy) + ": ", 0), 0u)
        << child.error().text;
    EXPECT_NE(child.error().text.find(" caractères)"), std::string::npos) << child.error().text;
    GTEST_SKIP() << "this system starts no program from a long path: " << child.error().text;
  }
  auto status = korvane::test::waitWithin(*child);
  ASSERT_TRUE(status) << status.error().text;
  EXPECT_EQ(status->code, 7);
}

}  // namespace
}  // namespace korvane::platform
