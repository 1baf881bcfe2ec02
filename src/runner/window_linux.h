// The runner's X11 window: title, project name, attribution line and source
// button laid out as on Windows.
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <string>

namespace korvane::runner {

class RunnerWindow {
 public:
  // Opens the display named by DISPLAY and creates the window; nullptr when
  // there is no display to talk to. In tray mode the window starts minimised.
  static std::unique_ptr<RunnerWindow> open(const std::string& title, bool tray);
  ~RunnerWindow();

  RunnerWindow(const RunnerWindow&) = delete;
  RunnerWindow& operator=(const RunnerWindow&) = delete;

  // Handles events until the window is closed; returns the exit code.
  int run();

 private:
  RunnerWindow() = default;
  void setProperties();
  void paint();
  int textWidth(const std::string& text) const;
  void drawText(const std::string& text, int x, int top);
  bool insideButton(int x, int y) const;

  Display* display_ = nullptr;
  Window window_ = 0;
  GC gc_ = nullptr;
  XFontSet fontSet_ = nullptr;   // UTF-8 text; nullptr when the server has no fitting fonts
  XFontStruct* font_ = nullptr;  // ASCII fallback
  Atom deleteWindow_ = 0;
  std::string title_;
  int clientHeight_ = 0;
  bool buttonDown_ = false;
};

}  // namespace korvane::runner
