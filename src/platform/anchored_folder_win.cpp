// Every level below the anchor is opened relative to the handle of the level
// above it (NtCreateFile with a root directory), never by a full path, and held
// without FILE_SHARE_DELETE: while a level is held nobody can rename, remove or
// replace it, so the names of the chain keep naming the objects that were
// checked.
//
// Every level and file is checked on its own handle, opened with
// FILE_OPEN_REPARSE_POINT: a symbolic link or junction shows by its reparse tag,
// and what the handle holds must be named inside the folder it was opened from
// (Wine opens through its Unix links whatever the flags, and names the handle
// after the target).
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/anchored_folder.h"
#include "platform/random.h"
#include "platform/windows_file_rules.h"
#include "platform/windows_support.h"

// ntdll exports it; the user-mode headers leave it out.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc,
                                               PVOID apcContext, PIO_STATUS_BLOCK io, PVOID info,
                                               ULONG length, FILE_INFORMATION_CLASS infoClass,
                                               BOOLEAN singleEntry, PUNICODE_STRING fileName,
                                               BOOLEAN restartScan);

namespace korvane::platform {

namespace fs = std::filesystem;

namespace {

constexpr NTSTATUS kSuccess = 0;
constexpr NTSTATUS kNoMoreFiles = static_cast<NTSTATUS>(0x80000006);
constexpr NTSTATUS kNoSuchFile = static_cast<NTSTATUS>(0xC000000F);
constexpr NTSTATUS kNameNotFound = static_cast<NTSTATUS>(0xC0000034);
constexpr NTSTATUS kPathNotFound = static_cast<NTSTATUS>(0xC000003A);
constexpr NTSTATUS kNameCollision = static_cast<NTSTATUS>(0xC0000035);
constexpr NTSTATUS kNotADirectory = static_cast<NTSTATUS>(0xC0000103);
constexpr NTSTATUS kFileIsADirectory = static_cast<NTSTATUS>(0xC00000BA);
constexpr NTSTATUS kDirectoryNotEmpty = static_cast<NTSTATUS>(0xC0000101);
constexpr NTSTATUS kSharingViolation = static_cast<NTSTATUS>(0xC0000043);
constexpr NTSTATUS kDeletePending = static_cast<NTSTATUS>(0xC0000056);

constexpr ULONG kOpenOptions = FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT;
// What a held level may do: list, be passed through, tell its attributes.
constexpr ACCESS_MASK kLevelAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
// No FILE_SHARE_DELETE: a held level cannot be renamed or removed.
constexpr ULONG kLevelSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

bool isMissingStatus(NTSTATUS status) {
  return status == kNameNotFound || status == kPathNotFound || status == kNoSuchFile ||
         status == kDeletePending;
}

Error statusError(std::string_view op, const fs::path& path, NTSTATUS status) {
  const DWORD code = ::RtlNtStatusToDosError(status);
  return Error(std::string(op) + " " + fromPath(path) + ": " + win::errorText(code),
               win::errorCause(code));
}

Error lastError(std::string_view op, const fs::path& path) {
  const DWORD code = ::GetLastError();
  return Error(std::string(op) + " " + fromPath(path) + ": " + win::errorText(code),
               win::errorCause(code));
}

Error codeError(std::string_view op, const fs::path& path, DWORD code) {
  return Error(std::string(op) + " " + fromPath(path) + ": " + win::errorText(code),
               win::errorCause(code));
}

// A refusal in the system's own words: a link cannot be resolved here, a file
// is no folder, a folder no file.
Error refusalError(std::string_view op, const fs::path& path, AnchorRefusal why) {
  switch (why) {
    case AnchorRefusal::Link: return codeError(op, path, ERROR_CANT_RESOLVE_FILENAME);
    case AnchorRefusal::NotFolder: return codeError(op, path, ERROR_DIRECTORY);
    case AnchorRefusal::NotRegular: return codeError(op, path, ERROR_ACCESS_DENIED);
    case AnchorRefusal::Missing: return codeError(op, path, ERROR_FILE_NOT_FOUND);
    case AnchorRefusal::None: break;
  }
  return codeError(op, path, ERROR_INVALID_NAME);
}

Error notOpen(std::string_view op) {
  return Error(std::string(op) + ": " + win::errorText(ERROR_INVALID_HANDLE),
               win::errorCause(ERROR_INVALID_HANDLE));
}

void tell(AnchorRefusal* refusal, AnchorRefusal value) {
  if (refusal != nullptr) *refusal = value;
}

// A level name as one step below a folder: nothing the system would read as a
// separator, a stream, a device path or a wildcard of the entry look-up.
bool isPlainName(std::wstring_view name) {
  if (name.empty() || name == L"." || name == L"..") return false;
  return std::none_of(name.begin(), name.end(), [](wchar_t c) {
    return c < 0x20 || c == L'\\' || c == L'/' || c == L':' || c == L'*' || c == L'?' ||
           c == L'"' || c == L'<' || c == L'>' || c == L'|';
  });
}

// Opens `name` relative to the folder `root` (the folder itself when `name` is
// empty). Names ignore case, as everywhere on Windows.
NTSTATUS openRelative(HANDLE root, std::wstring_view name, ACCESS_MASK access, ULONG sharing,
                      ULONG disposition, ULONG options, ULONG attributes, HANDLE* out) {
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(name.data());
  text.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  text.MaximumLength = text.Length;
  OBJECT_ATTRIBUTES object;
  InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, root, nullptr);
  IO_STATUS_BLOCK io{};
  *out = nullptr;
  return ::NtCreateFile(out, access, &object, &io, nullptr, attributes, sharing, disposition,
                        options, nullptr, 0);
}

// A folder level, waited for a moment while another program (or another of
// Korvane's own steps, removing an emptied folder) holds it with delete access:
// a rename or a removal holds it that way only for as long as it takes.
NTSTATUS openLevel(HANDLE root, std::wstring_view name, ULONG disposition, HANDLE* out) {
  NTSTATUS status = kSuccess;
  for (int attempt = 0; attempt < 20; ++attempt) {
    status = openRelative(root, name, kLevelAccess, kLevelSharing, disposition,
                          FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT | kOpenOptions, 0, out);
    if (status != kSharingViolation) break;
    ::Sleep(5);
  }
  return status;
}

// Attributes and reparse tag read from an open handle.
struct HandleFacts {
  DWORD attributes = 0;
  DWORD tag = 0;
};

bool handleFacts(HANDLE h, HandleFacts& facts) {
  FILE_ATTRIBUTE_TAG_INFO tagInfo{};
  if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tagInfo, sizeof tagInfo))
    return false;
  facts.attributes = tagInfo.FileAttributes;
  facts.tag = tagInfo.ReparseTag;
  return true;
}

// The entry `name` of the folder `folder` as its listing shows it, links not
// followed.
struct EntryFacts {
  DWORD attributes = 0;
  DWORD tag = 0;
};

// kSuccess with `facts` filled, a missing status, or another failure.
NTSTATUS entryFacts(HANDLE folder, std::wstring_view name, EntryFacts& facts) {
  // A search of its own: a handle keeps the pattern of its first search.
  HANDLE raw = nullptr;
  NTSTATUS status = openRelative(folder, L"", FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                                 FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, 0, &raw);
  if (status != kSuccess) return status;
  win::ScopedHandle search(raw);
  alignas(8) std::array<std::uint8_t, sizeof(FILE_ID_BOTH_DIR_INFORMATION) + 520> buffer{};
  UNICODE_STRING pattern;
  pattern.Buffer = const_cast<wchar_t*>(name.data());
  pattern.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  pattern.MaximumLength = pattern.Length;
  IO_STATUS_BLOCK io{};
  status = NtQueryDirectoryFile(search.get(), nullptr, nullptr, nullptr, &io, buffer.data(),
                                static_cast<ULONG>(buffer.size()), FileIdBothDirectoryInformation,
                                TRUE, &pattern, TRUE);
  if (status == kNoMoreFiles || status == kNoSuchFile) return kNameNotFound;
  if (status != kSuccess) return status;
  const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFORMATION*>(buffer.data());
  facts.attributes = entry->FileAttributes;
  // A listing carries the reparse tag where extended attributes would be.
  facts.tag = (entry->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? entry->EaSize : 0;
  return kSuccess;
}

unsigned permissionsOf(DWORD attributes) {
  unsigned bits = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) bits |= 0111;
  return bits;
}

// The path of what `h` holds within its volume ("\\games\\a"), or empty.
std::wstring handleName(HANDLE h) {
  std::vector<std::uint64_t> buffer(4 * 1024);  // 32 KiB, past the longest path
  IO_STATUS_BLOCK io{};
  if (::NtQueryInformationFile(
          h, &io, buffer.data(), static_cast<ULONG>(buffer.size() * sizeof(buffer[0])),
          static_cast<FILE_INFORMATION_CLASS>(9 /* FileNameInformation */)) != kSuccess)
    return {};
  const auto* info = reinterpret_cast<const FILE_NAME_INFORMATION*>(buffer.data());
  std::wstring name(info->FileName, info->FileNameLength / sizeof(wchar_t));
  while (name.size() > 1 && name.back() == L'\\') name.pop_back();
  return name;
}

bool sameNameIgnoringCase(std::wstring_view a, std::wstring_view b) {
  return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The object held by `h`, just opened as an entry of the folder `folder`: None
// when it is no link and lies in that folder itself, otherwise why not. On a
// system failure `failure` holds its status.
AnchorRefusal checkOpened(HANDLE folder, HANDLE h, bool wantFolder, NTSTATUS& failure) {
  failure = kSuccess;
  HandleFacts held;
  if (!handleFacts(h, held)) {
    failure = static_cast<NTSTATUS>(0xC0000001);  // unsuccessful
    return AnchorRefusal::None;
  }
  const EntryKind heldKind = windowsEntryKind(held.attributes, held.tag);
  if (heldKind == EntryKind::Link) return AnchorRefusal::Link;
  // Wine opens through its Unix links even with FILE_OPEN_REPARSE_POINT, and
  // the handle then holds the target, named after it: acting through it would
  // act on the target. So the object held must be named inside the folder.
  const std::wstring folderName = handleName(folder);
  const std::wstring heldName = handleName(h);
  const std::size_t cut = heldName.find_last_of(L'\\');
  if (folderName.empty() || cut == std::wstring::npos ||
      !sameNameIgnoringCase(std::wstring_view(heldName).substr(0, cut), folderName))
    return AnchorRefusal::Link;
  if (wantFolder && heldKind != EntryKind::Folder) return AnchorRefusal::NotFolder;
  if (!wantFolder && heldKind != EntryKind::File) return AnchorRefusal::NotRegular;
  return AnchorRefusal::None;
}

// Removes the file or empty folder held by `h` when the last handle to it
// closes; the name it has then goes, whatever it was opened as.
NTSTATUS markForDeletion(HANDLE h) {
  FILE_DISPOSITION_INFORMATION disposition{TRUE};
  IO_STATUS_BLOCK io{};
  return ::NtSetInformationFile(h, &io, &disposition, sizeof disposition,
                                FileDispositionInformation);
}

// Removes a temporary file through its handle, read-only or not: the system
// refuses to remove a read-only file, and a rebrand or copy may have made it so.
NTSTATUS discardTemporary(HANDLE h) {
  constexpr NTSTATUS kCannotDelete = static_cast<NTSTATUS>(0xC0000121);
  const NTSTATUS status = markForDeletion(h);
  if (status != kCannotDelete) return status;
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) return status;
  FILE_BASIC_INFO change{};  // times of zero are left as they are
  change.FileAttributes = basic.FileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
  if (change.FileAttributes == 0) change.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!::SetFileInformationByHandle(h, FileBasicInfo, &change, sizeof change)) return status;
  return markForDeletion(h);
}

// Gives the file open as `file` the name `name` in the folder open as `folder`.
NTSTATUS renameRelative(HANDLE file, HANDLE folder, const std::wstring& name, bool replace) {
  std::vector<std::uint64_t> buffer(
      (sizeof(FILE_RENAME_INFORMATION) + name.size() * sizeof(wchar_t)) / sizeof(std::uint64_t) +
      1);
  auto* rename = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
  rename->ReplaceIfExists = replace ? TRUE : FALSE;
  rename->RootDirectory = folder;
  rename->FileNameLength = static_cast<ULONG>(name.size() * sizeof(wchar_t));
  std::memcpy(rename->FileName, name.data(), rename->FileNameLength);
  IO_STATUS_BLOCK io{};
  return ::NtSetInformationFile(
      file, &io, rename,
      static_cast<ULONG>(sizeof(FILE_RENAME_INFORMATION) + rename->FileNameLength),
      FileRenameInformation);
}

}  // namespace

struct AnchoredFolder::State {
  std::shared_ptr<const State> parent;  // held as long as this level is
  win::ScopedHandle handle;
  fs::path path;  // for messages
};

struct AnchoredFile::State {
  win::ScopedHandle handle;
  std::string name;
  fs::path path;  // for messages
  std::shared_ptr<const AnchoredFolder::State> folder;
  // Made by createTemporary and not placed yet: removed with the file.
  bool temporary = false;
  // Opened with delete access.
  bool deletable = false;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (temporary && handle.valid()) (void)discardTemporary(handle.get());
  }
};

// --- AnchoredFile -----------------------------------------------------------

AnchoredFile::AnchoredFile() = default;
AnchoredFile::AnchoredFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
AnchoredFile::AnchoredFile(AnchoredFile&& other) noexcept = default;
AnchoredFile& AnchoredFile::operator=(AnchoredFile&& other) noexcept = default;
AnchoredFile::~AnchoredFile() = default;

bool AnchoredFile::isOpen() const {
  return state_ != nullptr && state_->handle.valid();
}

const std::string& AnchoredFile::name() const {
  static const std::string none;
  return state_ != nullptr ? state_->name : none;
}

Result<EntryInfo> AnchoredFile::info() const {
  if (!isOpen()) return fail(notOpen("stat"));
  FILE_ATTRIBUTE_TAG_INFO tagInfo{};
  if (!::GetFileInformationByHandleEx(state_->handle.get(), FileAttributeTagInfo, &tagInfo,
                                      sizeof tagInfo))
    return fail(lastError("stat", state_->path));
  return EntryInfo{windowsEntryKind(tagInfo.FileAttributes, tagInfo.ReparseTag),
                   permissionsOf(tagInfo.FileAttributes)};
}

Result<std::uint64_t> AnchoredFile::size() const {
  if (!isOpen()) return fail(notOpen("stat"));
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(state_->handle.get(), &size)) return fail(lastError("stat", state_->path));
  return static_cast<std::uint64_t>(size.QuadPart);
}

Result<std::chrono::system_clock::time_point> AnchoredFile::modificationTime() const {
  if (!isOpen()) return fail(notOpen("stat"));
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(state_->handle.get(), FileBasicInfo, &basic, sizeof basic))
    return fail(lastError("stat", state_->path));
  // 100 ns steps since 1601-01-01, 11644473600 s before the Unix epoch.
  constexpr std::int64_t kEpochSteps = 116444736000000000;
  const std::chrono::duration<std::int64_t, std::ratio<1, 10000000>> since(
      basic.LastWriteTime.QuadPart - kEpochSteps);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
}

Result<FileIdentity> AnchoredFile::identity() const {
  if (!isOpen()) return fail(notOpen("stat"));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(state_->handle.get(), &info))
    return fail(lastError("stat", state_->path));
  return FileIdentity{info.dwVolumeSerialNumber,
                      (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

Result<std::size_t> AnchoredFile::read(std::span<std::uint8_t> out) {
  if (!isOpen()) return fail(notOpen("read"));
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(out.size(), 1u << 30));
  DWORD got = 0;
  if (!::ReadFile(state_->handle.get(), out.data(), want, &got, nullptr))
    return fail(lastError("read", state_->path));
  return static_cast<std::size_t>(got);
}

Status AnchoredFile::writeAll(std::span<const std::uint8_t> bytes) {
  if (!isOpen()) return fail(notOpen("write"));
  while (!bytes.empty()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(state_->handle.get(), bytes.data(), want, &written, nullptr))
      return fail(lastError("write", state_->path));
    bytes = bytes.subspan(written);
  }
  return {};
}

Status AnchoredFile::sync() {
  if (!isOpen()) return fail(notOpen("flush"));
  if (!::FlushFileBuffers(state_->handle.get())) return fail(lastError("flush", state_->path));
  return {};
}

Status AnchoredFile::setPermissions(unsigned permissions) {
  if (!isOpen()) return fail(notOpen("chmod"));
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(state_->handle.get(), FileBasicInfo, &basic, sizeof basic))
    return fail(lastError("chmod", state_->path));
  const DWORD wanted = (permissions & 0200) != 0
                           ? basic.FileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY}
                           : basic.FileAttributes | FILE_ATTRIBUTE_READONLY;
  if (wanted == basic.FileAttributes) return {};
  FILE_BASIC_INFO change{};  // times of zero are left as they are
  change.FileAttributes = wanted != 0 ? wanted : FILE_ATTRIBUTE_NORMAL;
  if (!::SetFileInformationByHandle(state_->handle.get(), FileBasicInfo, &change, sizeof change))
    return fail(lastError("chmod", state_->path));
  return {};
}

// --- AnchoredFolder ---------------------------------------------------------

AnchoredFolder::AnchoredFolder() = default;
AnchoredFolder::AnchoredFolder(std::shared_ptr<const State> state) : state_(std::move(state)) {}
AnchoredFolder::AnchoredFolder(AnchoredFolder&& other) noexcept = default;
AnchoredFolder& AnchoredFolder::operator=(AnchoredFolder&& other) noexcept = default;
AnchoredFolder::~AnchoredFolder() = default;

bool AnchoredFolder::isOpen() const {
  return state_ != nullptr && state_->handle.valid();
}

const fs::path& AnchoredFolder::path() const {
  static const fs::path none;
  return state_ != nullptr ? state_->path : none;
}

Result<AnchoredFolder> AnchoredFolder::open(const fs::path& folder) {
  // Without FILE_FLAG_OPEN_REPARSE_POINT: links up to and at the anchor are
  // followed, and the handle holds what they lead to.
  HANDLE h = ::CreateFileW(extendedLengthPath(folder.empty() ? fs::path(L".") : folder).c_str(),
                           kLevelAccess, kLevelSharing, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(lastError("open", folder));
  win::ScopedHandle handle(h);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle.get(), &info)) return fail(lastError("open", folder));
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    return fail(refusalError("open", folder, AnchorRefusal::NotFolder));
  auto state = std::make_shared<State>();
  state->handle = std::move(handle);
  state->path = folder;
  return AnchoredFolder(std::move(state));
}

Result<AnchoredFolder> AnchoredFolder::openFolder(std::string_view relative, MissingLevels missing,
                                                  AnchorRefusal* refusal) const {
  tell(refusal, AnchorRefusal::None);
  if (!isOpen()) return fail(notOpen("open"));
  std::vector<std::wstring> levels;
  for (std::size_t start = 0;;) {
    const std::size_t slash = relative.find('/', start);
    levels.push_back(win::toWide(relative.substr(start, slash - start)));
    if (!isPlainName(levels.back()))
      return fail(refusalError("open", state_->path / toPath(relative), AnchorRefusal::None));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }

  std::shared_ptr<const State> current = state_;
  for (const std::wstring& name : levels) {
    const fs::path levelPath = current->path / fs::path(name);
    HANDLE raw = nullptr;
    const NTSTATUS status =
        openLevel(current->handle.get(), name,
                  missing == MissingLevels::Create ? FILE_OPEN_IF : FILE_OPEN, &raw);
    if (status != kSuccess) {
      if (isMissingStatus(status)) tell(refusal, AnchorRefusal::Missing);
      if (status == kNotADirectory) tell(refusal, AnchorRefusal::NotFolder);
      return fail(statusError("open", levelPath, status));
    }
    win::ScopedHandle handle(raw);
    NTSTATUS failure = kSuccess;
    const AnchorRefusal why = checkOpened(current->handle.get(), handle.get(), true, failure);
    if (failure != kSuccess) return fail(statusError("open", levelPath, failure));
    if (why != AnchorRefusal::None) {
      tell(refusal, why);
      return fail(refusalError("open", levelPath, why));
    }
    auto next = std::make_shared<State>();
    next->parent = current;
    next->handle = std::move(handle);
    next->path = levelPath;
    current = std::move(next);
  }
  return AnchoredFolder(std::move(current));
}

Result<EntryInfo> AnchoredFolder::entryInfo(std::string_view name) const {
  if (!isOpen()) return fail(notOpen("stat"));
  const std::wstring wide = win::toWide(name);
  const fs::path entryPath = state_->path / fs::path(wide);
  if (!isPlainName(wide)) return fail(refusalError("stat", entryPath, AnchorRefusal::None));
  EntryFacts facts;
  const NTSTATUS status = entryFacts(state_->handle.get(), wide, facts);
  if (isMissingStatus(status)) return EntryInfo{EntryKind::Missing, 0};
  if (status != kSuccess) return fail(statusError("stat", entryPath, status));
  return EntryInfo{windowsEntryKind(facts.attributes, facts.tag), permissionsOf(facts.attributes)};
}

Status AnchoredFolder::list(const std::function<void(const FolderEntry&)>& visit) const {
  if (!isOpen()) return fail(notOpen("list"));
  // A listing of its own: a handle keeps the position of its last search.
  HANDLE raw = nullptr;
  NTSTATUS status = openRelative(state_->handle.get(), L"", FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                                 FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, 0, &raw);
  if (status != kSuccess) return fail(statusError("list", state_->path, status));
  win::ScopedHandle search(raw);
  std::vector<std::uint64_t> buffer(8 * 1024);  // 64 KiB, 8-byte aligned
  for (bool first = true;; first = false) {
    IO_STATUS_BLOCK io{};
    status = NtQueryDirectoryFile(search.get(), nullptr, nullptr, nullptr, &io, buffer.data(),
                                  static_cast<ULONG>(buffer.size() * sizeof(buffer[0])),
                                  FileIdBothDirectoryInformation, FALSE, nullptr, first);
    if (status == kNoMoreFiles || (first && status == kNoSuchFile)) return {};
    if (status != kSuccess) return fail(statusError("list", state_->path, status));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer.data());
    for (std::size_t offset = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFORMATION*>(bytes + offset);
      const std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        const DWORD tag =
            (entry->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? entry->EaSize : 0;
        visit(FolderEntry{fs::path(name), windowsEntryKind(entry->FileAttributes, tag)});
      }
      if (entry->NextEntryOffset == 0) break;
      offset += entry->NextEntryOffset;
    }
  }
}

Result<AnchoredFile> AnchoredFolder::openFile(std::string_view name, bool forRemoval,
                                              AnchorRefusal* refusal) const {
  tell(refusal, AnchorRefusal::None);
  if (!isOpen()) return fail(notOpen("open"));
  const std::wstring wide = win::toWide(name);
  const fs::path filePath = state_->path / fs::path(wide);
  if (!isPlainName(wide)) return fail(refusalError("open", filePath, AnchorRefusal::None));
  // For removal nobody else may write, rename or remove it while it is open.
  // A file only read may be renamed over meanwhile, by its reader too (a rebrand
  // replaces the dummy it has just read): the handle keeps reading that file.
  const ACCESS_MASK access =
      GENERIC_READ | FILE_READ_ATTRIBUTES | SYNCHRONIZE | (forRemoval ? DELETE : 0);
  const ULONG sharing =
      forRemoval ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const ULONG options = FILE_NON_DIRECTORY_FILE | kOpenOptions;
  HANDLE raw = nullptr;
  NTSTATUS status =
      openRelative(state_->handle.get(), wide, access, sharing, FILE_OPEN, options, 0, &raw);
  bool deletable = forRemoval;
  if (status == kSharingViolation && forRemoval) {
    // Held by another program (running, or open for reading): it can still be
    // read and judged, and its removal then tells why it cannot go. Delete
    // sharing lets the removal ask for delete access later through this very
    // handle; whatever the name comes to hold, it is this file that goes.
    deletable = false;
    status = openRelative(state_->handle.get(), wide, GENERIC_READ | SYNCHRONIZE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                          options, 0, &raw);
  }
  if (status != kSuccess) {
    if (isMissingStatus(status)) tell(refusal, AnchorRefusal::Missing);
    if (status == kFileIsADirectory) tell(refusal, AnchorRefusal::NotRegular);
    return fail(statusError("open", filePath, status));
  }
  win::ScopedHandle handle(raw);
  NTSTATUS failure = kSuccess;
  const AnchorRefusal why = checkOpened(state_->handle.get(), handle.get(), false, failure);
  if (failure != kSuccess) return fail(statusError("open", filePath, failure));
  if (why != AnchorRefusal::None) {
    tell(refusal, why);
    return fail(refusalError("open", filePath, why));
  }
  auto state = std::make_unique<AnchoredFile::State>();
  state->handle = std::move(handle);
  state->name = std::string(name);
  state->path = filePath;
  state->folder = state_;
  state->deletable = deletable;
  return AnchoredFile(std::move(state));
}

Result<AnchoredFile> AnchoredFolder::createTemporary(std::string_view namePrefix,
                                                     unsigned permissions) const {
  if (!isOpen()) return fail(notOpen("create"));
  for (int attempt = 0;; ++attempt) {
    auto name = temporaryFileName(namePrefix);
    if (!name) return fail(name.error());
    const std::wstring wide = win::toWide(*name);
    const fs::path filePath = state_->path / fs::path(wide);
    if (!isPlainName(wide)) return fail(refusalError("create", filePath, AnchorRefusal::None));
    // Created here, relative to the held folder: never through a link.
    HANDLE raw = nullptr;
    const NTSTATUS status =
        openRelative(state_->handle.get(), wide,
                     GENERIC_READ | GENERIC_WRITE | DELETE | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE,
                     FILE_SHARE_READ, FILE_CREATE, FILE_NON_DIRECTORY_FILE | kOpenOptions,
                     FILE_ATTRIBUTE_NORMAL, &raw);
    if (status == kNameCollision && attempt < 3) continue;
    if (status != kSuccess) return fail(statusError("create", filePath, status));
    auto state = std::make_unique<AnchoredFile::State>();
    state->handle.reset(raw);
    state->name = std::move(*name);
    state->path = filePath;
    state->folder = state_;
    state->temporary = true;
    state->deletable = true;
    AnchoredFile file(std::move(state));
    if ((permissions & 0200) == 0) {
      if (auto set = file.setPermissions(permissions); !set) return fail(set.error());
    }
    return file;
  }
}

Result<AnchoredFile> AnchoredFolder::createFile(std::string_view name, unsigned permissions) const {
  if (!isOpen()) return fail(notOpen("create"));
  const std::wstring wide = win::toWide(name);
  const fs::path filePath = state_->path / fs::path(wide);
  if (!isPlainName(wide)) return fail(refusalError("create", filePath, AnchorRefusal::None));
  // Everything that allocates comes before the file exists: once it is made, its
  // handle is the only way to remove it (nothing else may delete it meanwhile).
  auto state = std::make_unique<AnchoredFile::State>();
  state->name = std::string(name);
  state->path = filePath;
  state->folder = state_;
  state->temporary = true;
  state->deletable = true;
  AnchoredFile file(std::move(state));
  // A new file or nothing: what stands there, a link included, is never opened.
  HANDLE raw = nullptr;
  const NTSTATUS status = openRelative(
      state_->handle.get(), wide,
      GENERIC_READ | GENERIC_WRITE | DELETE | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE, FILE_SHARE_READ,
      FILE_CREATE, FILE_NON_DIRECTORY_FILE | kOpenOptions, FILE_ATTRIBUTE_NORMAL, &raw);
  if (status != kSuccess) return fail(statusError("create", filePath, status));
  file.state_->handle.reset(raw);
  if ((permissions & 0200) == 0) {
    if (auto set = file.setPermissions(permissions); !set) return fail(set.error());
  }
  return file;
}

Result<bool> AnchoredFolder::place(AnchoredFile& file, std::string_view name,
                                   Placement placement) const {
  if (!isOpen()) return fail(notOpen("rename"));
  const std::wstring wide = win::toWide(name);
  const fs::path target = state_->path / fs::path(wide);
  AnchoredFile::State* pending = file.state_.get();
  if (pending == nullptr || !pending->temporary || !pending->handle.valid() ||
      pending->folder.get() != state_.get()) {
    return fail(codeError("rename", target, ERROR_INVALID_PARAMETER));
  }
  // Whatever happens below, the file is done with: placed, or removed with it.
  AnchoredFile done = std::move(file);
  if (!isPlainName(wide)) return fail(refusalError("rename", target, AnchorRefusal::None));

  // The new name is taken relative to this folder's handle, never by a path.
  const NTSTATUS status = renameRelative(pending->handle.get(), state_->handle.get(), wide,
                                         placement == Placement::Replace);
  if (status == kNameCollision && placement == Placement::NeverReplace) return false;
  if (status != kSuccess) return fail(statusError("rename", target, status));
  pending->temporary = false;
  // Written through before the move; the rename itself is the file system's.
  pending->handle.reset();
  return true;
}

Status AnchoredFolder::moveOver(AnchoredFile& file, std::string_view name) const {
  if (!isOpen()) return fail(notOpen("rename"));
  const std::wstring wide = win::toWide(name);
  const fs::path target = state_->path / fs::path(wide);
  AnchoredFile::State* opened = file.state_.get();
  if (opened == nullptr || opened->temporary || !opened->deletable || !opened->handle.valid() ||
      opened->folder.get() != state_.get()) {
    return fail(codeError("rename", target, ERROR_INVALID_PARAMETER));
  }
  AnchoredFile done = std::move(file);
  if (!isPlainName(wide)) return fail(refusalError("rename", target, AnchorRefusal::None));
  // The handle holds the very file that was opened; the new name is taken
  // relative to this folder's handle, never by a path.
  const NTSTATUS status =
      renameRelative(opened->handle.get(), state_->handle.get(), wide, /*replace=*/true);
  if (status != kSuccess) return fail(statusError("rename", target, status));
  opened->handle.reset();
  return {};
}

Result<bool> AnchoredFolder::remove(AnchoredFile& file) const {
  if (!isOpen()) return fail(notOpen("remove"));
  AnchoredFile::State* opened = file.state_.get();
  if (opened == nullptr || !opened->handle.valid() || opened->folder.get() != state_.get())
    return fail(codeError("remove", state_->path / toPath(file.name()), ERROR_INVALID_PARAMETER));
  AnchoredFile done = std::move(file);
  // The handle holds the very file that was opened (nobody else may rename or
  // remove it meanwhile), so it is that file which goes.
  HANDLE target = opened->handle.get();
  win::ScopedHandle reopened;
  if (!opened->deletable) {
    // Opened while another program held it: delete access is asked now, of the
    // same file through its handle, and refused while that program holds it.
    HANDLE raw = nullptr;
    const NTSTATUS status = openRelative(
        target, L"", DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        FILE_OPEN, FILE_NON_DIRECTORY_FILE | kOpenOptions, 0, &raw);
    if (status != kSuccess) return fail(statusError("remove", opened->path, status));
    reopened.reset(raw);
    target = raw;
  }
  const NTSTATUS status = opened->temporary ? discardTemporary(target) : markForDeletion(target);
  if (isMissingStatus(status)) return false;
  if (status != kSuccess) return fail(statusError("remove", opened->path, status));
  opened->temporary = false;
  reopened.reset();
  opened->handle.reset();
  return true;
}

Result<bool> AnchoredFolder::removeEmptyFolder(std::string_view name) const {
  if (!isOpen()) return fail(notOpen("remove"));
  const std::wstring wide = win::toWide(name);
  const fs::path folderPath = state_->path / fs::path(wide);
  if (!isPlainName(wide)) return fail(refusalError("remove", folderPath, AnchorRefusal::None));
  HANDLE raw = nullptr;
  NTSTATUS status = openRelative(
      state_->handle.get(), wide, DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
      FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT | kOpenOptions, 0, &raw);
  // Held open by somebody (another operation's chain among them): it stays.
  if (isMissingStatus(status) || status == kNotADirectory || status == kSharingViolation)
    return false;
  if (status != kSuccess) return fail(statusError("remove", folderPath, status));
  win::ScopedHandle handle(raw);
  NTSTATUS failure = kSuccess;
  const AnchorRefusal why = checkOpened(state_->handle.get(), handle.get(), true, failure);
  if (failure != kSuccess) return fail(statusError("remove", folderPath, failure));
  if (why != AnchorRefusal::None) return false;
  status = markForDeletion(handle.get());
  if (status == kDirectoryNotEmpty || isMissingStatus(status)) return false;
  if (status != kSuccess) return fail(statusError("remove", folderPath, status));
  return true;
}

namespace {

// Profiles are a few levels deep; a deeper tree is refused rather than held open
// level by level.
constexpr int kMaxTreeDepth = 128;

// The names in the folder open as `folder` ("." and ".." left out).
NTSTATUS namesIn(HANDLE folder, std::vector<std::wstring>& names) {
  HANDLE raw = nullptr;
  NTSTATUS status = openRelative(folder, L"", FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                                 FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, 0, &raw);
  if (status != kSuccess) return status;
  win::ScopedHandle search(raw);
  std::vector<std::uint64_t> buffer(8 * 1024);
  for (bool first = true;; first = false) {
    IO_STATUS_BLOCK io{};
    status = NtQueryDirectoryFile(search.get(), nullptr, nullptr, nullptr, &io, buffer.data(),
                                  static_cast<ULONG>(buffer.size() * sizeof(buffer[0])),
                                  FileIdBothDirectoryInformation, FALSE, nullptr, first);
    if (status == kNoMoreFiles || (first && status == kNoSuchFile)) return kSuccess;
    if (status != kSuccess) return status;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer.data());
    for (std::size_t offset = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFORMATION*>(bytes + offset);
      const std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") names.emplace_back(name);
      if (entry->NextEntryOffset == 0) break;
      offset += entry->NextEntryOffset;
    }
  }
}

Status removeTreeAt(HANDLE parent, const std::wstring& name, const fs::path& path, int depth) {
  // Either kind, and a reparse point as itself: a link is held, never its target.
  HANDLE raw = nullptr;
  NTSTATUS status = kSuccess;
  for (int attempt = 0; attempt < 20; ++attempt) {
    status = openRelative(
        parent, name,
        DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE,
        kLevelSharing, FILE_OPEN, FILE_OPEN_FOR_BACKUP_INTENT | kOpenOptions, 0, &raw);
    if (status != kSharingViolation) break;
    ::Sleep(5);
  }
  if (isMissingStatus(status)) return {};
  if (status != kSuccess) return fail(statusError("remove", path, status));
  win::ScopedHandle handle(raw);
  HandleFacts facts;
  if (!handleFacts(handle.get(), facts)) return fail(lastError("remove", path));
  const EntryKind kind = windowsEntryKind(facts.attributes, facts.tag);
  if (kind != EntryKind::Link) {
    // Wine opens through its Unix links whatever the flags: the handle then
    // holds the target, and removing through it would remove the target.
    NTSTATUS failure = kSuccess;
    const AnchorRefusal why = checkOpened(parent, handle.get(), kind == EntryKind::Folder, failure);
    if (failure != kSuccess) return fail(statusError("remove", path, failure));
    if (why == AnchorRefusal::Link) return fail(refusalError("remove", path, why));
  }
  if (kind == EntryKind::Folder) {
    if (depth >= kMaxTreeDepth) return fail(codeError("remove", path, ERROR_CANT_RESOLVE_FILENAME));
    // Held without delete sharing while it is emptied: nobody can swap it.
    std::vector<std::wstring> names;
    status = namesIn(handle.get(), names);
    if (status != kSuccess) return fail(statusError("list", path, status));
    for (const std::wstring& inner : names) {
      if (auto removed = removeTreeAt(handle.get(), inner, path / fs::path(inner), depth + 1);
          !removed)
        return removed;
    }
  }
  // Read-only or not, by its handle: it is this very entry that goes.
  status = discardTemporary(handle.get());
  if (isMissingStatus(status)) return {};
  if (status != kSuccess) return fail(statusError("remove", path, status));
  return {};
}

}  // namespace

Status AnchoredFolder::removeTree(std::string_view name) const {
  if (!isOpen()) return fail(notOpen("remove"));
  const std::wstring wide = win::toWide(name);
  const fs::path path = state_->path / fs::path(wide);
  if (!isPlainName(wide)) return fail(refusalError("remove", path, AnchorRefusal::None));
  return removeTreeAt(state_->handle.get(), wide, path, 0);
}

Status AnchoredFolder::sync() const {
  if (!isOpen()) return fail(notOpen("flush"));
  // Windows has no folder flush to ask for: its renames carry the folder's
  // metadata themselves.
  return {};
}

}  // namespace korvane::platform
