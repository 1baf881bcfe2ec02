/*
 * Hands out queued choices oldest first; an empty queue gives nullopt without waiting.
 */
#include "runner/tray.h"

namespace korvane::runner {

std::optional<MenuEvent> MenuEventQueue::tryPop() {
  if (events_.empty()) return std::nullopt;
  MenuEvent event = events_.front();
  events_.pop_front();
  return event;
}

}  // namespace korvane::runner
