// The hostile neighbour of the Windows race tests, a program of its own:
//
//   level_swapper.exe <level> <link>
//
// While resumed it swaps a folder level of the dummies with one leading
// outside, over and over, with MoveFileExW as any other program would: a level
// that Korvane holds refuses the move. On Windows <level> trades places with
// <link> (a link to an outside folder) itself. Under Wine a Windows program can
// neither make nor move a link (CreateSymbolicLinkW makes nothing, junctions are
// refused, and MoveFileExW of a Unix link moves the folder it leads to), so
// there the folder above <level> trades places with a real folder beside it in
// which a Unix link under <level>'s name leads where <link> does: the way down
// to the dummies then meets that link.
//
// Commands come on standard input, one byte each: 'r' resumes, 'p' pauses (the
// answer, once every name is back in place, is the number of swaps and of moves
// refused so far, on one line), 'q' ends. The first line written is "ready", or
// "fail <error>" when the names cannot trade places at all.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace {

// The folder swapped away (moved to gAside while gIn stands in its place).
std::wstring gLevel;
std::wstring gAside;
std::wstring gIn;
// Under Wine: the Unix link made inside gIn, removed at the end.
std::string gUnixLink;

std::mutex gMutex;
std::condition_variable gChanged;
bool gActive = false;
bool gIdle = true;
bool gQuit = false;
std::atomic<unsigned long long> gSwaps{0};
std::atomic<unsigned long long> gRefused{0};
unsigned long long gMade = 0;

bool move(const std::wstring& from, const std::wstring& to) {
  return ::MoveFileExW(from.c_str(), to.c_str(), 0) != 0;
}

// A move that must happen to put things back: tried again while something
// (Korvane holding the folder for a moment) refuses it.
bool moveBack(const std::wstring& from, const std::wstring& to) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!move(from, to)) {
    if (std::chrono::steady_clock::now() > end) return false;
    ::Sleep(0);
  }
  return true;
}

std::string unixPath(const std::wstring& path) {
  using Convert = char*(CDECL*)(const wchar_t*);
  auto convert = reinterpret_cast<Convert>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (convert == nullptr) return {};
  char* text = convert(path.c_str());
  if (text == nullptr) return {};
  std::string result(text);
  ::HeapFree(::GetProcessHeap(), 0, text);
  return result;
}

std::wstring wide(const std::string& text) {
  return std::wstring(text.begin(), text.end());  // the test's paths are ASCII
}

// Starts a Unix program; Wine gives no handle to wait on it.
bool startUnix(const std::wstring& program, std::wstring commandLine) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process))
    return false;
  if (process.hProcess != nullptr) ::CloseHandle(process.hProcess);
  if (process.hThread != nullptr) ::CloseHandle(process.hThread);
  return true;
}

// Waits up to 5 s for `done`.
template <class Done>
bool await(Done done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    ::Sleep(1);
  }
  return true;
}

bool exists(const std::wstring& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Puts the real level back under its name. Korvane may make a new folder there
// whenever the name is free (creation makes missing levels): each such folder
// is moved aside for good.
bool levelBack() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!move(gAside, gLevel)) {
    if (exists(gLevel)) (void)move(gLevel, gLevel + L".made-" + std::to_wstring(++gMade));
    if (std::chrono::steady_clock::now() > end) return false;
    ::Sleep(0);
  }
  return true;
}

// One swap and back; false when the names could not be put back.
bool swapOnce() {
  if (!move(gLevel, gAside)) {
    ++gRefused;  // held: the level cannot go
    return true;
  }
  if (!move(gIn, gLevel)) {
    ++gRefused;
    return levelBack();
  }
  ++gSwaps;
  // The other folder stands under the level's name for a moment, and then the
  // real one for as long: long enough for a step to be checked on one and taken
  // on the other.
  ::Sleep(1);
  if (!moveBack(gLevel, gIn) || !levelBack()) return false;
  ::Sleep(1);
  return true;
}

// Under Wine: gIn becomes a real folder beside the level's parent holding a
// Unix link, under the level's name, to where `link` leads; the parent is the
// level swapped.
bool prepareForWine(const std::wstring& level, const std::wstring& link) {
  HANDLE target = ::CreateFileW(link.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (target == INVALID_HANDLE_VALUE) return false;
  std::wstring targetName(1024, L'\0');
  const DWORD n = ::GetFinalPathNameByHandleW(target, targetName.data(),
                                              static_cast<DWORD>(targetName.size()), 0);
  ::CloseHandle(target);
  if (n == 0 || n >= targetName.size()) return false;
  targetName.resize(n);

  const std::size_t cut = level.find_last_of(L'\\');
  if (cut == std::wstring::npos) return false;
  gLevel = level.substr(0, cut);
  gAside = gLevel + L".aside";
  gIn = gLevel + L".outside";
  if (!::CreateDirectoryW(gIn.c_str(), nullptr)) return false;
  const std::wstring linkInside = gIn + level.substr(cut);
  gUnixLink = unixPath(linkInside);
  const std::string unixTarget = unixPath(targetName);
  if (gUnixLink.empty() || unixTarget.empty()) return false;
  return startUnix(L"Z:\\bin\\ln",
                   L"ln -sT \"" + wide(unixTarget) + L"\" \"" + wide(gUnixLink) + L"\"") &&
         await([&] { return exists(linkInside); });
}

// Takes the folder made by prepareForWine away again: the C++ library's removal
// of the tree around it would go through the link.
void cleanUpForWine() {
  if (gUnixLink.empty()) return;
  if (startUnix(L"Z:\\bin\\rm", L"rm -f \"" + wide(gUnixLink) + L"\""))
    (void)await([] { return ::RemoveDirectoryW(gIn.c_str()) != 0; });
}

void writeLine(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void swapper() {
  std::unique_lock lock(gMutex);
  for (;;) {
    gIdle = !gActive;
    gChanged.notify_all();
    gChanged.wait(lock, [] { return gActive || gQuit; });
    if (gQuit) return;
    gIdle = false;
    lock.unlock();
    const bool ok = swapOnce();
    lock.lock();
    if (!ok) {
      writeLine("fail " + std::to_string(::GetLastError()));
      std::exit(3);
    }
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fputs("usage: level_swapper <level> <link>\n", stderr);
    return 2;
  }
  if (!unixPath(L"C:\\").empty()) {
    if (!prepareForWine(argv[1], argv[2])) {
      writeLine("fail " + std::to_string(::GetLastError()));
      return 1;
    }
  } else {
    gLevel = argv[1];
    gAside = gLevel + L".aside";
    gIn = argv[2];
  }
  // The names must trade places, and trade back, before the race begins.
  if (!move(gLevel, gAside) || !move(gIn, gLevel) || !move(gLevel, gIn) || !levelBack()) {
    writeLine("fail " + std::to_string(::GetLastError()));
    return 1;
  }
  writeLine("ready");
  std::thread worker(swapper);
  for (;;) {
    const int command = std::getchar();
    std::unique_lock lock(gMutex);
    if (command == 'r') {
      gActive = true;
      gChanged.notify_all();
    } else if (command == 'p') {
      gActive = false;
      gChanged.notify_all();
      gChanged.wait(lock, [] { return gIdle; });
      writeLine(std::to_string(gSwaps.load()) + " " + std::to_string(gRefused.load()));
    } else if (command == 'q' || command == EOF) {
      gQuit = true;
      gChanged.notify_all();
      break;
    }
  }
  worker.join();
  cleanUpForWine();
  return 0;
}
