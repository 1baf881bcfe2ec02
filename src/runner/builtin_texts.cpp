#include "runner/builtin_texts.h"

#include <algorithm>
#include <cstddef>

namespace korvane::runner {

// A field exactly as long as its upstream text, with no terminating zero. The
// type and the fields have external linkage on purpose: the compiler must treat
// the fields as writable data it cannot see all uses of, so it never moves them
// into (mergeable) constant sections or folds their bytes into code.
template <std::size_t N>
struct TextField {
  char bytes[N - 1];
};

// Runs at compile time only, so the literal itself never reaches the binary:
// only the field's bytes do.
template <std::size_t N>
consteval TextField<N> textField(const char (&text)[N]) {
  TextField<N> f{};
  for (std::size_t i = 0; i + 1 < N; ++i) f.bytes[i] = text[i];
  return f;
}

namespace {

// Hides where a pointer came from, so the optimiser cannot read a field's
// initial bytes at compile time and copy them elsewhere in the program.
const char* opaque(const char* p) {
  asm volatile("" : "+r"(p));
  return p;
}

template <std::size_t N>
std::string_view read(const TextField<N>& f) {
  return fieldText({opaque(f.bytes), sizeof f.bytes});
}

}  // namespace

// Writable storage: the linker merges and shares tails of constant strings (the
// project name is the tail of the attribution line) but never touches data
// objects, so each text stays one field of its own in the file.
extern TextField<sizeof "Pellumo"> gProjectName;
extern TextField<sizeof "This program is part of the Pellumo"> gAttributionLine;
extern TextField<sizeof "Source on Github"> gSourceButtonLabel;

TextField<sizeof "Pellumo"> gProjectName = textField("Pellumo");
TextField<sizeof "This program is part of the Pellumo"> gAttributionLine =
    textField("This program is part of the Pellumo");
TextField<sizeof "Source on Github"> gSourceButtonLabel = textField("Source on Github");

std::string_view fieldText(std::span<const char> field) {
  auto end = std::ranges::find(field, '\0');
  return {field.data(), static_cast<std::size_t>(end - field.begin())};
}

std::string_view projectName() {
  return read(gProjectName);
}
std::string_view attributionLine() {
  return read(gAttributionLine);
}
std::string_view sourceButtonLabel() {
  return read(gSourceButtonLabel);
}

}  // namespace korvane::runner
