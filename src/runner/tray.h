// The notification-area menu's entries and the queue that carries the user's
// choices to the runner's main loop, which takes at most one per turn.
#pragma once

#include <deque>
#include <optional>

namespace korvane::runner {

enum class MenuEvent { kShow, kHide, kQuit };

class MenuEventQueue {
 public:
  void push(MenuEvent event) { events_.push_back(event); }
  std::optional<MenuEvent> tryPop();

 private:
  std::deque<MenuEvent> events_;
};

}  // namespace korvane::runner
