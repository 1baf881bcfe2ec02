# Helpers shared by the runner's window tests (sourced, not run).
# Each test gets an Xvfb of its own on a display the server picks itself, so
# tests can run side by side.

XVFB_PID=""
CLEANUP_PIDS=()

cleanup() {
  local pid
  for pid in "${CLEANUP_PIDS[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; fi
  if [ -n "${WORK_DIR:-}" ]; then rm -rf "$WORK_DIR"; fi
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Starts Xvfb and exports DISPLAY.
start_xvfb() {
  local fifo
  WORK_DIR=$(mktemp -d)
  fifo="$WORK_DIR/displayfd"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  XVFB_PID=$!
  local number
  read -r -t 20 number <"$fifo" || fail "Xvfb did not start"
  export DISPLAY=":$number"
}

# name_pattern <title> -> an xdotool regular expression matching exactly <title>.
name_pattern() {
  printf '^%s$' "$(printf '%s' "$1" | sed 's/[][\.*^$+?(){}|/]/\\&/g')"
}

# windows_named <title> -> ids of all windows (mapped or not) named exactly <title>.
# x11_query <command…>: one X query, given up after 5 s. xdotool's search can
# block for good when a window goes away while it walks the tree.
x11_query() {
  timeout 5 "$@" 2>/dev/null
}

windows_named() {
  x11_query xdotool search --name "$(name_pattern "$1")" || true
}

# wait_for_window <title> [seconds] -> prints the X window id of the first
# window whose name is exactly <title> (visible or not).
wait_for_window() {
  local title=$1 seconds=${2:-20} id i
  for ((i = 0; i < seconds * 10; i++)); do
    id=$(windows_named "$title" | head -n 1)
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# visible_windows <title> -> ids of mapped windows with exactly that name.
visible_windows() {
  x11_query xdotool search --onlyvisible --name "$(name_pattern "$1")" || true
}

# utf8_property <window id> <property> -> the property's text, unquoted.
utf8_property() {
  x11_query xprop -id "$1" "$2" | sed -n 's/^[^=]*= "\(.*\)"$/\1/p'
}

# expect_ends <pid> <seconds>: the process must be gone within that time.
expect_ends() {
  local pid=$1 seconds=$2 i
  for ((i = 0; i < seconds * 10; i++)); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  fail "process $pid still runs after ${seconds}s"
}

# Starts the test window manager (x11_wm.py) on the test's display.
start_wm() {
  local fifo="$WORK_DIR/wm-ready" line
  mkfifo "$fifo"
  "$(dirname "${BASH_SOURCE[0]}")/x11_wm.py" manage >"$fifo" &
  CLEANUP_PIDS+=("$!")
  read -r -t 10 line <"$fifo" && [ "$line" = ready ] || fail "the window manager did not start"
}

# wait_for_wm_state <window id> <Normal|Iconic> [seconds]: the window manager has
# put the window in that state.
wait_for_wm_state() {
  local id=$1 state=$2 seconds=${3:-5} i
  for ((i = 0; i < seconds * 10; i++)); do
    x11_query xprop -id "$id" WM_STATE | grep -q "window state: $state" && return 0
    sleep 0.1
  done
  return 1
}
