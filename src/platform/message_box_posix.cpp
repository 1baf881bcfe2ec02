#include "platform/message_box.h"

#include <string>

#include "platform/terminal.h"

namespace korvane::platform {

// No box to draw here: whoever started the program reads its standard error.
void showMessageBox(std::string_view /*title*/, std::string_view text) {
  writeError(std::string(text) + "\n");
}

}  // namespace korvane::platform
