// Standard output and error, for the lines a person or a script reads: written
// at once (no buffer), UTF-8 bytes to a file or pipe, text to a console.
#pragma once

#include <string_view>

namespace korvane::platform {

// First thing in main. A desktop program on Windows has no console of its own:
// started from one (with no redirection), it writes to that console. Nothing to
// do elsewhere.
void attachParentTerminal();

// Write `text` (UTF-8, line ends included) to standard output or error; nothing
// when the stream is absent or closed.
void writeOutput(std::string_view text);
void writeError(std::string_view text);

}  // namespace korvane::platform
