// The three texts that branding rewrites inside the runner's executable.
#pragma once

#include <span>
#include <string_view>

namespace korvane::runner {

// A fixed-width field's text: its bytes up to the first zero byte, or the whole
// field when it holds none. Branding writes shorter texts padded with zeros.
std::string_view fieldText(std::span<const char> field);

std::string_view projectName();
std::string_view attributionLine();
std::string_view sourceButtonLabel();

// The upstream project's source page, opened by the button. Not branded, and
// kept free of the texts above so that each of them is found only in its field.
inline constexpr char kSourcePageUrl[] = "https://github.com/pellumo/pellumo";

}  // namespace korvane::runner
