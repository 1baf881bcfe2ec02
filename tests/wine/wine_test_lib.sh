# Shared by the shell tests of korvane.exe under wine; sourced, never run.
#
#   source "$here/wine_test_lib.sh"
#
# Gives fail, within, winpath, pids_with and, for a test whose programs must
# share one wineserver with a display (dummies, a stand-in browser),
# own_prefix_with_display. The calling script sets `wine`, `here` and `work`.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Waits up to <tenths> tenths of a second for <command...> to succeed.
within() {
  local tenths=$1
  shift
  for ((i = 0; i < tenths; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  "$@"
}

# The Windows form of a Unix path, as wine's Z: drive shows it.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# The processes whose command line (wine shows a program's Windows one) starts
# with <text>, quoted or not, or holds it when <how> is "anywhere".
pids_with() {
  local entry line
  for entry in /proc/[0-9]*; do
    line=$(tr '\0' ' ' 2>/dev/null <"$entry/cmdline") || continue
    line=${line#\"}
    if [ "${2:-start}" = anywhere ]; then
      [[ "$line" == *"$1"* ]] && echo "${entry#/proc/}"
    else
      [[ "$line" == "$1"* ]] && echo "${entry#/proc/}"
    fi
  done
  return 0
}

# The prefix booted once by run-in-wine.sh, then held exclusively (fd 9) on a
# wineserver and an Xvfb of this script's own, as run-in-wine.sh --xvfb does for
# one program: programs started by korvane.exe outlive it and share its server.
# Sets WINEPREFIX, DISPLAY and `wineserver`; end_own_prefix undoes it.
own_prefix_with_display() {
  "$here/run-in-wine.sh" "$wine" cmd /c exit >/dev/null 2>&1 || fail "wine does not start"
  export WINEPREFIX=${KORVANE_WINEPREFIX:-${TMPDIR:-/tmp}/korvane-wine-prefix-$(id -u)}
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-winemenubuilder.exe=d}
  wineserver=$(dirname "$wine")/wineserver
  [ -x "$wineserver" ] || wineserver=wineserver

  exec 9>"$WINEPREFIX.lock"
  flock -x 9
  "$wineserver" -k >/dev/null 2>&1 9>&- || true
  "$wineserver" -w 9>&-

  mkfifo "$work/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 9>&- &
  xvfb_pid=$!
  local display
  read -r display <"$work/display"
  [ -n "$display" ] || fail "Xvfb did not start"
  export DISPLAY=":$display"
}

# own_prefix_test <name>: a work folder `work` and the prefix held with a
# display of its own, both undone when the script exits; a script with more to
# end first defines before_end.
own_prefix_test() {
  work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-wine-$1-XXXXXX")
  trap '! declare -F before_end >/dev/null || before_end; end_own_prefix; rm -rf "$work"' EXIT
  own_prefix_with_display
}

end_own_prefix() {
  "$wineserver" -k >/dev/null 2>&1 9>&- || true
  "$wineserver" -w 9>&- || true
  if [ -n "${xvfb_pid:-}" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}

# The access token in the page korvane.exe serves on 48722, for post.
read_token() {
  local page
  page=$(curl -s --max-time 10 "http://127.0.0.1:48722/")
  token=$(sed -n 's/.*<meta name="lanceur-token" content="\([0-9a-f]*\)">.*/\1/p' <<<"$page")
}

# post <route> <json>: a guarded API call, as the page makes it.
post() {
  curl -s --max-time 20 -X POST -H "X-Lanceur-Token: $token" -H "Origin: http://127.0.0.1:48722" \
    -d "$2" "http://127.0.0.1:48722$1"
}

# install_with_edge <root> <edge_stub.exe> <tenths>: korvane.exe in <root>/prog,
# and a stand-in Edge below <root>/pf86 that stays <tenths> tenths of a second
# (the variables ProgramFiles(x86), ProgramFiles, LOCALAPPDATA and TMP of the
# start then point below <root>). Sets `app` (the stand-in's folder), `program`
# (korvane.exe's Windows path) and `log`.
install_with_edge() {
  local root=$1
  app="$root/pf86/Microsoft/Edge/Application"
  mkdir -p "$app" "$root/pf" "$root/local" "$root/prog" "$root/tmp"
  cp "$2" "$app/msedge.exe"
  echo "$3" >"$app/stay-tenths"
  cp "$exe" "$root/prog/korvane.exe"
  program=$(winpath "$root/prog/korvane.exe")
  log="$root/prog/korvane.log"
}
