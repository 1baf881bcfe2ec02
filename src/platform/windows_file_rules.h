// Windows path forms and entry kinds as pure functions. They are built on every
// platform so that the rules can be tested anywhere; file_win.cpp applies them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace korvane::platform {

// The extended-length form of an absolute Windows path: "C:\a" gives "\\?\C:\a",
// "\\server\share\a" gives "\\?\UNC\server\share\a". The system takes that form
// literally, so "/" becomes "\" and "." and ".." levels are resolved here the
// way the system resolves them in an ordinary path ("..", never above the drive
// or share). Relative ("a\b"), drive-relative ("C:a"), rooted ("\a"), device
// ("\\.\pipe") and already prefixed paths come back unchanged.
std::wstring windowsExtendedLengthForm(std::wstring_view path);

// The ordinary spelling of a path that the system hands back in extended-length
// form; any other path unchanged.
std::wstring windowsOrdinaryForm(std::wstring_view path);

// The attribute bits and reparse tags below, as the Windows headers define them.
inline constexpr std::uint32_t kWindowsDirectoryAttribute = 0x10;
inline constexpr std::uint32_t kWindowsReparsePointAttribute = 0x400;
inline constexpr std::uint32_t kWindowsSymlinkTag = 0xA000000C;
inline constexpr std::uint32_t kWindowsMountPointTag = 0xA0000003;  // junctions

// The kind of an entry from its attributes and, only when they carry a reparse
// point, its reparse tag. Symbolic links and junctions are links; any other tag
// (cloud placeholders, deduplication, compression) leaves an ordinary file or
// folder. Tag 0 is no tag at all (Wine reports its Unix links so): such an
// entry is taken for a link, so that nothing unknown is ever followed.
EntryKind windowsEntryKind(std::uint32_t attributes, std::uint32_t reparseTag);

}  // namespace korvane::platform
