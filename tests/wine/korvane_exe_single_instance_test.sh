#!/bin/bash
# One korvane.exe per program folder under wine:
# - starts of one folder at the same moment (rounds of 2 and of 5) make exactly
#   one server; every other start hands over to its address and ends with 0;
# - with a stranger on 48722, the first start serves on another port and a second
#   start hands over to it there;
# - a start that finds its folder held by a Korvane that never answers gives up
#   and ends with 1, the reason on standard error and in the log;
# - two folders side by side each get a Korvane of their own.
#
#   korvane_exe_single_instance_test.sh <wine-binary> <korvane.exe>
#
# KORVANE_STARTS_OF_2_ROUNDS and KORVANE_STARTS_OF_5_ROUNDS set longer runs
# (5 and 2 rounds by default).
set -euo pipefail

wine=$1
exe=$2
here=$(cd "$(dirname "$0")" && pwd)
rounds_of_2=${KORVANE_STARTS_OF_2_ROUNDS:-5}
rounds_of_5=${KORVANE_STARTS_OF_5_ROUNDS:-2}

source "$here/wine_test_lib.sh"

stranger_pid=
before_end() { [ -z "$stranger_pid" ] || kill "$stranger_pid" 2>/dev/null || true; }
own_prefix_test single

# A program folder of its own for <name>.
folder() {
  mkdir -p "$work/$1"
  cp "$exe" "$work/$1/korvane.exe"
  if [ -n "${template:-}" ]; then
    mkdir -p "$work/$1/data"
    cp "$template" "$work/$1/data/src-win.exe"
  fi
}
# start <name> <tag>: korvane.exe of folder <name>, windowless, its output in
# <tag>.out beside it; sets `pid`.
start() {
  "$wine" "$(winpath "$work/$1/korvane.exe")" --no-window >"$work/$1/$2.out" 2>"$work/$1/$2.err" 9>&- &
  pid=$!
}
start_lines() {
  local n
  n=$(grep -c " démarré sur 127\.0\.0\.1:" "$work/$1/korvane.log" 2>/dev/null) || true
  echo "${n:-0}"
}
serving_port() {
  has_start() { [ "$(start_lines "$1")" -ge 1 ]; }
  within 600 has_start "$1" || fail "$1: no start line: $(cat "$work/$1/korvane.log" "$work/$1"/*.err 2>/dev/null)"
  port=$(sed -n 's/.* démarré sur 127\.0\.0\.1:\([0-9]*\), dossier .*/\1/p' "$work/$1/korvane.log" | head -n 1)
}
end_korvane() {
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
# Every korvane.exe of folder <name>, whoever started it.
end_folder() {
  local program
  program=$(winpath "$work/$1/korvane.exe")
  kill -KILL $(pids_with "$program") 2>/dev/null || true
  gone() { [ -z "$(pids_with "$program")" ]; }
  within 50 gone || fail "korvane.exe of $1 did not end"
}
health_of() { curl -s --max-time 10 "http://127.0.0.1:$1/health"; }

# A folder used before: the runner template written by an earlier start, so that
# no start of a round is held back writing it.
folder used
start used first
serving_port used
end_korvane "$pid"
template="$work/used/data/src-win.exe"
[ -f "$template" ] || fail "no runner template after a start"

# round <count> <name>: <count> starts of a fresh folder released at once. Prints
# "ok" when exactly one served and every other handed over to it and ended with 0,
# else what was seen.
round() {
  local count=$1 name=$2 i
  folder "$name"
  local pids=()
  for ((i = 0; i < count; i++)); do
    (
      while [ ! -e "$work/$name.go" ]; do sleep 0.01; done
      exec "$wine" "$(winpath "$work/$name/korvane.exe")" --no-window \
        >"$work/$name/start-$i.out" 2>"$work/$name/start-$i.err" 9>&-
    ) &
    pids+=($!)
  done
  sleep 0.5
  touch "$work/$name.go"
  ended=()
  all_but_one() {
    ended=()
    for i in "${!pids[@]}"; do kill -0 "${pids[$i]}" 2>/dev/null || ended+=("$i"); done
    [ "${#ended[@]}" -ge $((count - 1)) ]
  }
  within 900 all_but_one || true
  # A little longer, for a second server that would still be starting.
  sleep 1
  all_but_one || true
  local servers port_seen handed=0 seen=""
  servers=$(start_lines "$name")
  port_seen=$(sed -n 's/.* démarré sur 127\.0\.0\.1:\([0-9]*\), dossier .*/\1/p' "$work/$name/korvane.log" 2>/dev/null | head -n 1)
  for i in "${ended[@]}"; do
    local code=0
    wait "${pids[$i]}" || code=$?
    if [ "$code" = 0 ] && [ -n "$port_seen" ] &&
      [ "$(tr -d '\r' <"$work/$name/start-$i.out")" = "Korvane : http://127.0.0.1:$port_seen/" ]; then
      handed=$((handed + 1))
    else
      seen+=" start $i: status $code, output '$(cat "$work/$name/start-$i.out")' '$(cat "$work/$name/start-$i.err")';"
    fi
  done
  local running=$((count - ${#ended[@]}))
  for i in "${!pids[@]}"; do end_korvane "${pids[$i]}"; done
  end_folder "$name"
  if [ "$servers" = 1 ] && [ "$running" = 1 ] && [ "$handed" = $((count - 1)) ]; then
    echo ok
  else
    echo "$servers server(s), $running running, $handed hand-over(s);$seen"
  fi
}

failures=()
began=$(date +%s)
for count in 2 5; do
  rounds=$rounds_of_2
  [ "$count" = 5 ] && rounds=$rounds_of_5
  good=0
  for ((r = 1; r <= rounds; r++)); do
    outcome=$(round "$count" "of$count-$r")
    if [ "$outcome" = ok ]; then
      good=$((good + 1))
    else
      failures+=("round $r of $count: $outcome")
    fi
    rm -rf "$work/of$count-$r"
  done
  echo "$count simultaneous starts: exactly one server and $((count - 1)) hand-over(s) in $good of $rounds rounds"
done
echo "rounds took $(($(date +%s) - began)) s"
[ "${#failures[@]}" = 0 ] || fail "$(printf '%s\n' "${failures[@]}")"

# A stranger on 48722 that answers everything with something else.
python3 -c '
import socket
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", 48722))
s.listen(16)
while True:
    c, _ = s.accept()
    c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello")
    c.close()
' &
stranger_pid=$!
listening() { [ "$(curl -s --max-time 2 http://127.0.0.1:48722/health)" = hello ]; }
within 50 listening || fail "the stranger does not listen on 48722"

folder aside
start aside first
first_pid=$pid
serving_port aside
[ "$port" != 48722 ] || fail "served on the stranger's port: $(cat "$work/aside/korvane.log")"
grep -q "Port habituel indisponible" "$work/aside/korvane.log" ||
  fail "no fallback line: $(cat "$work/aside/korvane.log")"
[ "$(cat "$work/aside/korvane.lock")" = "$port" ] || fail "lock record: '$(cat "$work/aside/korvane.lock")'"
start aside second
second_pid=$pid
code=0
ended() { ! kill -0 "$second_pid" 2>/dev/null; }
within 300 ended || fail "the second start still runs: $(cat "$work/aside/korvane.log")"
wait "$second_pid" || code=$?
[ "$code" = 0 ] || fail "the second start ended with $code: $(cat "$work/aside/second.err")"
[ "$(tr -d '\r' <"$work/aside/second.out")" = "Korvane : http://127.0.0.1:$port/" ] ||
  fail "the second start handed over to '$(cat "$work/aside/second.out")', not port $port"
[ "$(start_lines aside)" = 1 ] || fail "two servers: $(cat "$work/aside/korvane.log")"
kill -0 "$first_pid" || fail "the first start ended"
echo "stranger on 48722: the first start serves on $port, the second hands over to it there"
end_korvane "$first_pid"
kill "$stranger_pid"
wait "$stranger_pid" 2>/dev/null || true
stranger_pid=

# A Korvane of the folder that never answers (stopped, its port still taking
# connections): the next start gives up and ends as a failure, saying why.
folder stopped
start stopped first
stopped_first=$pid
serving_port stopped
stopped=$(pids_with "$(winpath "$work/stopped/korvane.exe")")
[ -n "$stopped" ] || fail "no korvane.exe process to stop"
kill -STOP $stopped
start stopped second
second_pid=$pid
# It waits out its patience (15 s) first.
within 400 ended || fail "the start behind a stopped Korvane still runs: $(cat "$work/stopped/korvane.log")"
code=0
wait "$second_pid" || code=$?
kill -CONT $stopped
reason="Impossible de démarrer le serveur local : korvane.lock est tenu par un autre Korvane qui ne répond pas sur le port $port"
[ "$code" = 1 ] || fail "the start behind a stopped Korvane ended with $code: $(cat "$work/stopped/second.err")"
[ "$(tr -d '\r' <"$work/stopped/second.err")" = "$reason" ] ||
  fail "its standard error: '$(cat "$work/stopped/second.err")'"
[ -z "$(cat "$work/stopped/second.out")" ] || fail "it handed over: $(cat "$work/stopped/second.out")"
grep -q " Un autre Korvane tient ce dossier sans répondre ; ce démarrage s’arrête$" "$work/stopped/korvane.log" &&
  grep -q " $reason$" "$work/stopped/korvane.log" || fail "its log: $(cat "$work/stopped/korvane.log")"
[ "$(start_lines stopped)" = 1 ] || fail "it served: $(cat "$work/stopped/korvane.log")"
echo "behind a stopped Korvane on $port: the start ended with 1, '$reason'"
end_korvane "$stopped_first"
end_folder stopped

# Side by side: the Korvane on 48722 serves the other folder.
folder left
folder right
start left first
left_pid=$pid
serving_port left
[ "$port" = 48722 ] || fail "left serves on $port: $(cat "$work/left/korvane.log")"
start right first
right_pid=$pid
serving_port right
right_port=$port
[ "$right_port" != 48722 ] || fail "right serves on 48722"
left_health=$(health_of 48722)
right_health=$(health_of "$right_port")
[ "$(head -n 1 <<<"$left_health")" = Korvane/v2.3.3 ] && [ "$(head -n 1 <<<"$right_health")" = Korvane/v2.3.3 ] ||
  fail "health replies: '$left_health' '$right_health'"
[ "$(sed -n 2p <<<"$left_health")" != "$(sed -n 2p <<<"$right_health")" ] ||
  fail "both name one folder: $left_health"
kill -0 "$left_pid" && kill -0 "$right_pid" || fail "a Korvane of the two folders ended"
[ "$(start_lines left)" = 1 ] && [ "$(start_lines right)" = 1 ] || fail "start lines"
echo "side by side: left on 48722, right on $right_port, each naming its own folder"
end_korvane "$left_pid"
end_korvane "$right_pid"
