/*
 * Runs the folder swapping in a child process and steers it over two anonymous pipes, one carrying
 * single-byte commands and the other the child's answer lines. Starting waits for the child's
 * first line, which must be consumed before any pause, since both are read from the same stream.
 * Resuming gets no answer, while pausing blocks until the child reports its names back in place
 * together with its totals.
 */
#include <windows.h>

#include <cstdio>
#include <string>

#include "dummies/level_swapper.h"
#include "platform/windows_support.h"
#include "support/wine_links.h"

namespace korvane::dummies::test {

namespace fs = std::filesystem;
namespace win = platform::win;

namespace {

// level_swapper.exe (level_swapper_program_win.cpp) as a child, driven through
// its standard input and output.
class SwapperProgram final : public LevelSwapper {
 public:
  SwapperProgram(win::ScopedHandle process, win::ScopedHandle commands, win::ScopedHandle answers,
                 fs::path link)
      : process_(std::move(process)),
        commands_(std::move(commands)),
        answers_(std::move(answers)),
        link_(std::move(link)) {}

  // The child finishes the swap in hand before it obeys 'q', hence the wait before it is ended by
  // force. The pipe handles close only after this body, so the command can still be sent.
  ~SwapperProgram() override {
    send('q');
    if (::WaitForSingleObject(process_.get(), 5000) != WAIT_OBJECT_0)
      ::TerminateProcess(process_.get(), 1);
    // The link goes with the swapper: the C++ library's removal of the tree
    // around it would go through it.
    korvane::test::removeUnixLink(link_);
  }

  bool ready() { return readLine() == "ready"; }

  void resume() override { send('r'); }

  void pause() override {
    send('p');
    const std::string line = readLine();
    unsigned long long swaps = 0;
    unsigned long long refused = 0;
    // The child reports totals since its start, so they replace the stored ones: "12 3" gives 12
    // swaps and 3 refusals. A "fail" line or an empty one matches no number and leaves the earlier
    // counts.
    if (std::sscanf(line.c_str(), "%llu %llu", &swaps, &refused) == 2) {
      swaps_ = swaps;
      refused_ = refused;
    } else {
      std::printf("[race] swapper: %s\n", line.c_str());
    }
  }

  // The count as of the last answered pause, not a live one.
  std::uint64_t swaps() const override {
    std::printf("[race] swapper moves refused (level held): %llu\n", refused_);
    std::fflush(stdout);
    return swaps_;
  }

 private:
  void send(char command) {
    DWORD written = 0;
    (void)::WriteFile(commands_.get(), &command, 1, &written, nullptr);
  }

  // One line of the child's answers; empty once it has ended.
  std::string readLine() {
    std::string line;
    for (;;) {
      char c = 0;
      DWORD got = 0;
      // Reading byte by byte never takes anything past the newline, so the next answer stays in
      // the pipe.
      if (!::ReadFile(answers_.get(), &c, 1, &got, nullptr) || got == 0) return line;
      if (c == '\n') return line;
      if (c != '\r') line += c;
    }
  }

  win::ScopedHandle process_;
  win::ScopedHandle commands_;
  win::ScopedHandle answers_;
  fs::path link_;
  unsigned long long swaps_ = 0;
  unsigned long long refused_ = 0;
};

}  // namespace

std::unique_ptr<LevelSwapper> startLevelSwapper(const fs::path& level, const fs::path& link) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE childIn = nullptr;
  HANDLE commands = nullptr;
  HANDLE answers = nullptr;
  HANDLE childOut = nullptr;
  if (!::CreatePipe(&childIn, &commands, &inherit, 0)) return nullptr;
  win::ScopedHandle ownIn(childIn);
  win::ScopedHandle ownCommands(commands);
  if (!::CreatePipe(&answers, &childOut, &inherit, 0)) return nullptr;
  win::ScopedHandle ownAnswers(answers);
  win::ScopedHandle ownOut(childOut);
  // Only the child's ends are inherited.
  ::SetHandleInformation(commands, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(answers, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = childIn;
  startup.hStdOutput = childOut;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  const std::wstring program = win::toWide(KORVANE_LEVEL_SWAPPER);
  // The quotes keep a path with spaces one argument; the child accepts exactly two.
  std::wstring commandLine =
      L"\"" + program + L"\" \"" + level.native() + L"\" \"" + link.native() + L"\"";
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                        nullptr, &startup, &started))
    return nullptr;
  ::CloseHandle(started.hThread);
  // With the parent's copy of the child's output end still open, a read would block forever after
  // the child's exit instead of ending.
  ownIn.reset();
  ownOut.reset();
  auto swapper = std::make_unique<SwapperProgram>(
      win::ScopedHandle(started.hProcess), std::move(ownCommands), std::move(ownAnswers), link);
  // Returning null here destroys the swapper, which also ends the child and removes the link.
  if (!swapper->ready()) return nullptr;
  return swapper;
}

bool plantFolderLink(const fs::path& target, const fs::path& at) {
  // A symbolic link where Windows lets this program make one; a Unix link
  // under Wine, whose CreateSymbolicLinkW makes nothing.
  if (::CreateSymbolicLinkW(
          at.c_str(), target.c_str(),
          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
      ::GetFileAttributesW(at.c_str()) != INVALID_FILE_ATTRIBUTES)
    return true;
  return korvane::test::plantUnixLink(target, at);
}

}  // namespace korvane::dummies::test
