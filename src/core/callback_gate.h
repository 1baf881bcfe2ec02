// Actions handed to tasks that may outlive their owner (a watcher waits as long
// as a browser window stays open): once the owner closes the gate, the actions
// do nothing, so a late task never reaches into an object that is gone.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

namespace korvane::core {

class CallbackGate {
 public:
  using Action = std::function<void(const std::string&)>;

  CallbackGate() = default;
  ~CallbackGate() { close(); }
  CallbackGate(const CallbackGate&) = delete;
  CallbackGate& operator=(const CallbackGate&) = delete;

  // `action`, run only while the gate is open. Wrapped actions may run at the same
  // time; one must not call close() or another wrapped action.
  Action wrap(Action action) const {
    return [state = state_, action = std::move(action)](const std::string& text) {
      std::shared_lock lock(state->mu);
      if (state->open) action(text);
    };
  }

  // Waits for wrapped actions that are running; afterwards none runs any more.
  void close() {
    std::unique_lock lock(state_->mu);
    state_->open = false;
  }

 private:
  struct State {
    std::shared_mutex mu;
    bool open = true;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace korvane::core
