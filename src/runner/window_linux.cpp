/*
 * Runs a small X11 window that draws its own text and one button, using Xlib alone. Opening it
 * connects to the display, picks a font, sets the window manager properties and maps the window;
 * the event loop then repaints, tracks the button and returns once the window is closed or
 * destroyed. Painting and hit testing both work out the button's place from the last known client
 * height, so they agree after a resize. The locale must be set before opening, because the font
 * set and the title conversion depend on it.
 */
#include "runner/window_linux.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <spawn.h>
#include <unistd.h>

#include <csignal>
#include <vector>

#include "runner/builtin_texts.h"
#include "runner/runner_icon.h"

extern char** environ;

namespace korvane::runner {
namespace {

constexpr int kWindowSize = 400;
constexpr int kButtonX = 10;
constexpr int kButtonWidth = 150;
constexpr int kButtonHeight = 25;
// Measured from the bottom edge to the button's top: at height 400 the button covers rows 360 to
// 384, leaving 15 below it.
constexpr int kButtonBottomGap = 40;

// A dummy must keep running while Discord watches it, even when the X server
// goes away under it: Xlib would otherwise end the process.
int stayAliveOnLostDisplay(Display*) {
  // Must not return, since Xlib exits the process once this handler does. The loop is needed
  // because pause() comes back after a handled signal.
  for (;;) pause();
}

void setUtf8Property(Display* display, Window window, const char* name, const std::string& text) {
  XChangeProperty(display, window, XInternAtom(display, name, False),
                  XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(text.data()),
                  static_cast<int>(text.size()));
}

void openSourcePage() {
  // Reaped automatically: the runner never waits for its children.
  std::signal(SIGCHLD, SIG_IGN);
  char program[] = "xdg-open";
  std::string url = kSourcePageUrl;
  char* argv[] = {program, url.data(), nullptr};
  pid_t pid = 0;
  posix_spawnp(&pid, program, nullptr, nullptr, argv, environ);
}

}  // namespace

// Returns null only when no display can be opened, which the caller takes as its cue to wait
// without a window.
std::unique_ptr<RunnerWindow> RunnerWindow::open(const std::string& title, bool tray) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  XSetIOErrorHandler(&stayAliveOnLostDisplay);

  std::unique_ptr<RunnerWindow> w(new RunnerWindow());
  w->display_ = display;
  w->title_ = title;
  int screen = DefaultScreen(display);
  w->window_ =
      XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, kWindowSize, kWindowSize, 0,
                          BlackPixel(display, screen), WhitePixel(display, screen));
  w->clientHeight_ = kWindowSize;
  // Selected before the window is mapped, so the first Expose is not missed. StructureNotifyMask
  // brings both the resize and the destroy events.
  XSelectInput(display, w->window_,
               ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask);
  w->gc_ = XCreateGC(display, w->window_, 0, nullptr);

  char** missing = nullptr;
  int missingCount = 0;
  char* fallback = nullptr;
  // The lone "*" lets any font stand in when none matches the 13-pixel pattern. Character sets
  // without a font are merely listed in `missing`; the set is still usable, and the list has to be
  // freed.
  w->fontSet_ = XCreateFontSet(display, "-*-*-medium-r-normal--13-*-*-*-*-*-*-*,*", &missing,
                               &missingCount, &fallback);
  if (missing != nullptr) XFreeStringList(missing);
  // A single core font is the second choice; if that fails too, the window works but shows no
  // text.
  if (w->fontSet_ == nullptr) {
    w->font_ = XLoadQueryFont(display, "fixed");
    if (w->font_ != nullptr) XSetFont(display, w->gc_, w->font_->fid);
  }

  // Comes before mapping, because window managers read these properties when the window is first
  // mapped.
  w->setProperties();
  if (tray) {
    // No notification area here: start minimised, so the window manager still
    // offers a way to bring the runner up or close it.
    XWMHints hints{};
    hints.flags = StateHint;
    hints.initial_state = IconicState;
    XSetWMHints(display, w->window_, &hints);
  }
  XMapWindow(display, w->window_);
  XFlush(display);
  return w;
}

// The display goes last, as every other release needs the connection. A zero window means the
// server has already destroyed it.
RunnerWindow::~RunnerWindow() {
  if (fontSet_ != nullptr) XFreeFontSet(display_, fontSet_);
  if (font_ != nullptr) XFreeFont(display_, font_);
  if (gc_ != nullptr) XFreeGC(display_, gc_);
  if (window_ != 0) XDestroyWindow(display_, window_);
  XCloseDisplay(display_);
}

void RunnerWindow::setProperties() {
  // _NET_WM_NAME carries the title as UTF-8; WM_NAME in the classic encodings
  // (Latin-1 STRING, else COMPOUND_TEXT) that older tools expect.
  setUtf8Property(display_, window_, "_NET_WM_NAME", title_);
  setUtf8Property(display_, window_, "_NET_WM_ICON_NAME", title_);
  char* list[] = {title_.data()};
  XTextProperty name{};
  // Negative results are errors; a positive one counts characters that could not be converted, and
  // the property is still usable.
  if (Xutf8TextListToTextProperty(display_, list, 1, XStdICCTextStyle, &name) >= Success) {
    XSetWMName(display_, window_, &name);
    XSetWMIconName(display_, window_, &name);
    XFree(name.value);
  }

  XClassHint classHint;
  char resName[] = "korvane-runner";
  char resClass[] = "KorvaneRunner";
  classHint.res_name = resName;
  classHint.res_class = resClass;
  XSetClassHint(display_, window_, &classHint);

  deleteWindow_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
  // Asks the window manager to send a message on close, which run() answers by returning; without
  // it the manager would typically cut the connection.
  XSetWMProtocols(display_, window_, &deleteWindow_, 1);

  // Shown without taking the keyboard focus.
  long userTime = 0;
  XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_USER_TIME", False), XA_CARDINAL,
                  32, PropModeReplace, reinterpret_cast<unsigned char*>(&userTime), 1);
  long pid = getpid();
  XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);

  // Format-32 properties travel as longs in Xlib, whatever their width.
  std::vector<long> icon(kRunnerIconArgb, kRunnerIconArgb + kRunnerIconArgbCount);
  // The length counts elements, not bytes: a single 16 by 16 picture takes 2 + 256 = 258.
  XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_ICON", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(icon.data()),
                  static_cast<int>(icon.size()));
}

int RunnerWindow::textWidth(const std::string& text) const {
  if (fontSet_ != nullptr) {
    return Xutf8TextEscapement(fontSet_, text.data(), static_cast<int>(text.size()));
  }
  if (font_ != nullptr) return XTextWidth(font_, text.data(), static_cast<int>(text.size()));
  return 0;
}

// `top` is the upper edge of the line, but X draws from the baseline, so the ascent is added. The
// extent's y is negative above the baseline: with -11, a top of 40 gives a baseline of 51.
void RunnerWindow::drawText(const std::string& text, int x, int top) {
  if (fontSet_ != nullptr) {
    XFontSetExtents* extents = XExtentsOfFontSet(fontSet_);
    int ascent = -extents->max_logical_extent.y;
    Xutf8DrawString(display_, window_, fontSet_, gc_, x, top + ascent, text.data(),
                    static_cast<int>(text.size()));
  } else if (font_ != nullptr) {
    XDrawString(display_, window_, gc_, x, top + font_->ascent, text.data(),
                static_cast<int>(text.size()));
  }
}

// The right and lower edges are exclusive: at height 400, x runs from 10 to 159 and y from 360 to
// 384.
bool RunnerWindow::insideButton(int x, int y) const {
  int top = clientHeight_ - kButtonBottomGap;
  return x >= kButtonX && x < kButtonX + kButtonWidth && y >= top && y < top + kButtonHeight;
}

void RunnerWindow::paint() {
  int screen = DefaultScreen(display_);
  unsigned long black = BlackPixel(display_, screen);
  XSetForeground(display_, gc_, black);
  // Same places as the Windows labels: title, project name, attribution line.
  drawText(title_, 10, 40);
  drawText(std::string(projectName()), 10, 10);
  drawText(std::string(attributionLine()), 10, 60);

  int top = clientHeight_ - kButtonBottomGap;
  XSetForeground(display_, gc_, buttonDown_ ? 0xc8c8c8 : 0xe1e1e1);
  XFillRectangle(display_, window_, gc_, kButtonX, top, kButtonWidth, kButtonHeight);
  XSetForeground(display_, gc_, 0xadadad);
  // XDrawRectangle covers one pixel more than the given width and height, so subtracting 1 keeps
  // the border within the filled area.
  XDrawRectangle(display_, window_, gc_, kButtonX, top, kButtonWidth - 1, kButtonHeight - 1);
  XSetForeground(display_, gc_, black);
  std::string label(sourceButtonLabel());
  int textHeight = 13;
  if (fontSet_ != nullptr) {
    textHeight = XExtentsOfFontSet(fontSet_)->max_logical_extent.height;
  } else if (font_ != nullptr) {
    textHeight = font_->ascent + font_->descent;
  }
  // Centred both ways: a label 90 wide starts at 10 + (150 - 90) / 2 = 40.
  drawText(label, kButtonX + (kButtonWidth - textWidth(label)) / 2,
           top + (kButtonHeight - textHeight) / 2);
}

int RunnerWindow::run() {
  for (;;) {
    XEvent event;
    XNextEvent(display_, &event);
    switch (event.type) {
      case Expose:
        // `count` tells how many Expose events still follow; paint() redraws everything, so one
        // call at the last of them is enough.
        if (event.xexpose.count == 0) paint();
        break;
      case ConfigureNotify:
        // This event also reports moves and width changes, which leave the layout as it is.
        if (event.xconfigure.height != clientHeight_) {
          // The button follows the bottom edge; repaint it in its new place.
          clientHeight_ = event.xconfigure.height;
          // Zero width and height reach to the window's edges, and True requests an Expose event,
          // so the repaint goes through the case above.
          XClearArea(display_, window_, 0, 0, 0, 0, True);
        }
        break;
      case ButtonPress:
        if (event.xbutton.button == Button1 && insideButton(event.xbutton.x, event.xbutton.y)) {
          buttonDown_ = true;
          paint();
        }
        break;
      case ButtonRelease:
        // X keeps sending events here while the mouse button is held, so a release outside the
        // window still restores the normal look. The page opens only if the release is also over
        // the button, so dragging off cancels the click.
        if (buttonDown_) {
          buttonDown_ = false;
          paint();
          if (insideButton(event.xbutton.x, event.xbutton.y)) openSourcePage();
        }
        break;
      case DestroyNotify:
        // Destroyed from outside: as on Windows, a destroyed window ends the runner.
        if (event.xdestroywindow.window == window_) {
          // Keeps the destructor from destroying a window that no longer exists.
          window_ = 0;
          return 0;
        }
        break;
      case ClientMessage:
        if (static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow_) return 0;
        break;
      default: break;
    }
  }
}

}  // namespace korvane::runner
