// Reads korvane.exe's version block and icon through the calls Explorer uses
// (GetFileVersionInfo, VerQueryValue, PrivateExtractIcons) and checks them.
//
//   version_probe.exe <korvane.exe> <version>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// With -1 as length, the size returned counts the terminator: "ab" gives 3 and a string of 2. The
// second call writes that terminator onto the string's own final zero. Size 1 is an empty text and
// 0 a failed conversion; both return "".
std::string utf8(const wchar_t* text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

int failures = 0;

// Records a failure without stopping, so one run shows every mismatch; main turns the count into
// the exit code.
void expect(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
  if (!ok) ++failures;
}

void checkVersionBlock(const wchar_t* program, const std::string& version) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(program, &ignored);
  std::vector<char> block(size);
  if (size == 0 || !GetFileVersionInfoW(program, 0, size, block.data())) {
    expect(false, "the program has a version block");
    return;
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) &&
      length >= sizeof(VS_FIXEDFILEINFO)) {
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "%u.%u.%u.%u", HIWORD(fixed->dwFileVersionMS),
                  LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                  LOWORD(fixed->dwFileVersionLS));
    expect(numbers == version + ".0", std::string("file version ") + numbers);
    expect(fixed->dwProductVersionMS == fixed->dwFileVersionMS &&
               fixed->dwProductVersionLS == fixed->dwFileVersionLS,
           "product version equals file version");
  } else {
    expect(false, "the version block has fixed numbers");
  }

  struct Translation {
    WORD language;
    WORD codePage;
  }* translations = nullptr;
  if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                      reinterpret_cast<void**>(&translations), &length) ||
      length < sizeof(Translation)) {
    expect(false, "the version block names its languages");
    return;
  }
  // English (United States), then French (France), both UTF-16.
  const UINT count = length / sizeof(Translation);
  expect(count == 2 && translations[0].language == 0x0409 && translations[0].codePage == 1200 &&
             translations[1].language == 0x040C && translations[1].codePage == 1200,
         "translations 0409/1200 and 040c/1200 (" + std::to_string(count) + " named)");
  const struct {
    const wchar_t* name;
    std::string expected;  // empty: any text but an empty one
  } strings[] = {
      {L"ProductName", "Korvane"},  {L"CompanyName", "Tessaly"},
      {L"FileDescription", ""},     {L"FileVersion", version},
      {L"ProductVersion", version}, {L"OriginalFilename", "korvane.exe"},
      {L"LegalCopyright", ""},
  };
  for (UINT t = 0; t < count; ++t) {
    for (const auto& s : strings) {
      wchar_t path[128];
      std::swprintf(path, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translations[t].language,
                    translations[t].codePage, s.name);
      wchar_t* value = nullptr;
      std::string text;
      if (VerQueryValueW(block.data(), path, reinterpret_cast<void**>(&value), &length) && value)
        text = utf8(value);
      bool ok = s.expected.empty() ? !text.empty() : text == s.expected;
      char language[8];
      std::snprintf(language, sizeof language, "%04x", translations[t].language);
      expect(ok, std::string(language) + " " + utf8(s.name) + " = '" + text + "'");
    }
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: version_probe <program.exe> <version>\n");
    return 2;
  }
  const wchar_t* program = argv[1];
  const std::string version = utf8(argv[2]);

  checkVersionBlock(program, version);

  for (int want : {16, 24, 32, 48, 256}) {
    HICON icon = nullptr;
    UINT got = PrivateExtractIconsW(program, 0, want, want, &icon, nullptr, 1, 0);
    // Stay 0 when any step below fails, so a missing icon is reported as 0x0 and counted as a
    // failure.
    int width = 0, height = 0;
    if (got == 1 && icon) {
      ICONINFO info{};
      // GetIconInfo creates new bitmaps that belong to the caller; both are deleted here, apart
      // from the icon itself.
      if (GetIconInfo(icon, &info)) {
        BITMAP bitmap{};
        if (info.hbmColor && GetObjectW(info.hbmColor, sizeof bitmap, &bitmap)) {
          width = bitmap.bmWidth;
          height = bitmap.bmHeight;
        }
        if (info.hbmColor) DeleteObject(info.hbmColor);
        if (info.hbmMask) DeleteObject(info.hbmMask);
      }
      DestroyIcon(icon);
    }
    expect(width == want && height == want, "icon at " + std::to_string(want) + " px is " +
                                                std::to_string(width) + "x" +
                                                std::to_string(height));
  }
  return failures == 0 ? 0 : 1;
}
