#!/bin/bash
# korvane.exe under wine, killed 35 s into a one-minute session of three dummies,
# one of which is ended from outside while Korvane is down:
# - the next start takes back the two that still run, with their time left, and
#   its timer ends them at the minute, not before;
# - each session is booked once: about a minute for the two taken back, up to
#   where it was last seen for the one that ended meanwhile;
# - a start after that takes nothing back and books nothing more.
#
#   korvane_exe_resume_test.sh <wine-binary> <korvane.exe>
#
# The dummies must outlive the korvane.exe that started them, so this script
# keeps the prefix to itself on a wineserver and an Xvfb of its own.
set -euo pipefail

wine=$1
exe=$2
here=$(cd "$(dirname "$0")" && pwd)

source "$here/wine_test_lib.sh"

own_prefix_test resume

mkdir -p "$work/prog"
cp "$exe" "$work/prog/korvane.exe"
program=$(winpath "$work/prog/korvane.exe")
log="$work/prog/korvane.log"
config="$work/prog/listes-jeux.json"
games=$(winpath "$work/prog/games")
alpha='1111111111/bin/alpha.exe'
beta='2222222222/beta.exe'
gamma='3333333333/gamma.exe'

start_korvane() {
  "$wine" "$program" --no-window >>"$work/wine.out" 2>&1 9>&- &
}
start_lines() {
  local n
  n=$(grep -c " démarré sur 127\.0\.0\.1:48722, " "$log" 2>/dev/null) || true
  echo "${n:-0}"
}
# Waits for the <n>th start line.
started() {
  local n=$1
  has_started() { [ "$(start_lines)" -ge "$n" ]; }
  within 600 has_started || fail "start $n logged no start line on 48722: $(cat "$log" "$work/wine.out" 2>/dev/null)"
}
kill_korvane() {
  local killed
  killed=$(pids_with "$program")
  [ -n "$killed" ] || fail "no korvane.exe process"
  kill -KILL $killed
  gone() { [ -z "$(pids_with "$program")" ]; }
  within 50 gone || fail "korvane.exe did not end"
}
dummy_of() { pids_with "$games\\${1//\//\\}"; }
now() { date +%s.%N; }
# Seconds from the launch to now, to the tenth.
since_launch() { awk -v a="$launched_at" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }
# "<totalSeconds> <lastSeconds> <sessions>" of a game's playtime.
playtime() {
  python3 -c '
import json, sys
s = json.load(open(sys.argv[1])).get("playtime", {}).get(sys.argv[2])
print("none" if s is None else "%d %d %d" % (s["totalSeconds"], s["lastSeconds"], s["sessions"]))
' "$config" "$1"
}
state() { curl -s --max-time 10 http://127.0.0.1:48722/api/state; }
# The seconds left of a running game in a state reply, or "none".
stops_in() {
  python3 -c '
import json, sys
games = [g for g in json.loads(sys.argv[1])["state"]["games"] if g["path"] == sys.argv[2]]
print(games[0].get("stopsInSeconds", "none") if games and games[0].get("running") else "none")
' "$1" "$2"
}

start_korvane
started 1
read_token
for add in '{"id":"1111111111","exe":"bin\\alpha.exe","name":"Alpha"}' \
  '{"id":"2222222222","exe":"beta.exe","name":"Beta"}' \
  '{"id":"3333333333","exe":"gamma.exe","name":"Gamma"}'; do
  post /api/games/add "$add" | grep -q '"ok":true' || fail "not added: $add"
done
launched_at=$(now)
reply=$(post /api/launch "{\"paths\":[\"$alpha\",\"$beta\",\"$gamma\"],\"minutes\":1}")
[ "$reply" = '{"ok":true,"message":"3 jeu(x) lancé(s), arrêt dans 1 min"}' ] || fail "launch: $reply"
three() { [ -n "$(dummy_of "$alpha")" ] && [ -n "$(dummy_of "$beta")" ] && [ -n "$(dummy_of "$gamma")" ]; }
within 100 three || fail "the dummies do not run: $(pids_with "$games" anywhere)"

# 35 s in: past the periodic booking at 30 s.
sleep "$(awk -v a="$launched_at" -v b="$(now)" 'BEGIN { d = a + 35 - b; print (d > 0 ? d : 0) }')"
kill_korvane
read -r gamma_booked _ <<<"$(playtime "$gamma")"
echo "killed korvane.exe $(since_launch) s after the launch; booked then: alpha $(playtime "$alpha"), gamma $(playtime "$gamma")"
# The periodic booking, 30 s after Korvane's start, came before the kill.
[ "$gamma_booked" != none ] && [ "$gamma_booked" -ge 20 ] || fail "nothing booked before the kill: $(cat "$config")"
three || fail "the dummies ended with korvane.exe"
# Gamma is ended from outside while no Korvane runs.
kill -KILL $(dummy_of "$gamma")
gamma_gone() { [ -z "$(dummy_of "$gamma")" ]; }
within 50 gamma_gone || fail "gamma's dummy did not end"

start_korvane
started 2
restarted_at=$(since_launch)
grep -q " Jeu repris après redémarrage : Alpha (1111111111/bin/alpha.exe)$" "$log" ||
  fail "alpha not taken back: $(cat "$log")"
grep -q " Jeu repris après redémarrage : Beta (2222222222/beta.exe)$" "$log" ||
  fail "beta not taken back: $(cat "$log")"
grep -q "Jeu repris après redémarrage : Gamma" "$log" && fail "gamma taken back: $(cat "$log")"
# Both running, each with its deadline, once the library lists them.
timed() {
  taken=$(state)
  grep -q '"running":2,' <<<"$taken" && [ "$(stops_in "$taken" "$alpha")" != none ] &&
    [ "$(stops_in "$taken" "$beta")" != none ]
}
within 50 timed || fail "state after the restart: $taken"
for path in "$alpha" "$beta"; do
  left=$(stops_in "$taken" "$path")
  [ "$left" != none ] || fail "$path runs untimed after the restart: $taken"
  # What is left of the minute once the restart is done.
  [ "$left" -le 25 ] && [ "$left" -ge 5 ] || fail "$path stops in $left s at $restarted_at s: $taken"
done
echo "restarted at $restarted_at s: running 2, alpha stops in $(stops_in "$taken" "$alpha") s, beta in $(stops_in "$taken" "$beta") s"
read -r total last sessions <<<"$(playtime "$gamma")"
# Booked to when the killed run last saw it, at its periodic booking: what it had
# booked then, with nothing added twice.
[ "$sessions" = 1 ] && [ "$total" = "$last" ] && [ "$total" -ge "$gamma_booked" ] &&
  [ "$total" -le $((gamma_booked + 1)) ] ||
  fail "gamma booked $total s, last $last s, $sessions session(s): $(cat "$config")"
echo "gamma, ended while korvane.exe was down: $total s in $sessions session"

# The timer ends both at the minute.
alpha_end= beta_end=
both_ended() {
  [ -n "$alpha_end" ] || [ -n "$(dummy_of "$alpha")" ] || alpha_end=$(since_launch)
  [ -n "$beta_end" ] || [ -n "$(dummy_of "$beta")" ] || beta_end=$(since_launch)
  [ -n "$alpha_end" ] && [ -n "$beta_end" ]
}
within 700 both_ended || fail "the timer did not end them: $(cat "$log")"
echo "timer ends: alpha at $alpha_end s, beta at $beta_end s after the launch"
for end in "$alpha_end" "$beta_end"; do
  awk -v e="$end" 'BEGIN { exit !(e >= 55) }' || fail "a game ended at $end s, before its minute"
done
grep -q " Session minutée terminée : Alpha après 1 min$" "$log" || fail "no timed end: $(cat "$log")"
grep -q " Session minutée terminée : Beta après 1 min$" "$log" || fail "no timed end: $(cat "$log")"
idle() { grep -q '"running":0,' <<<"$(state)"; }
within 50 idle || fail "state once ended: $(state)"
ends=$(python3 -c '
import json, sys
print(" ".join(sorted("%s:%d" % (e["name"], e["minutes"]) for e in json.loads(sys.argv[1])["state"]["timedEnds"])))
' "$(state)")
[ "$ends" = "Alpha:1 Beta:1" ] || fail "timed ends: $ends"

booked() {
  for path in "$alpha" "$beta"; do
    read -r total last sessions <<<"$(playtime "$path")"
    [ "$sessions" = 1 ] && [ "$total" = "$last" ] && [ "$total" -ge 58 ] && [ "$total" -le 66 ] ||
      return 1
  done
}
within 50 booked || fail "playtime: alpha $(playtime "$alpha"), beta $(playtime "$beta"): $(cat "$config")"
before="$(playtime "$alpha") / $(playtime "$beta") / $(playtime "$gamma")"
echo "booked (total last sessions): alpha $(playtime "$alpha"), beta $(playtime "$beta"), gamma $(playtime "$gamma")"

# One more crash and start: nothing is left to take back or to book.
kill_korvane
start_korvane
started 3
grep -c "Jeu repris après redémarrage" "$log" | grep -qx 2 || fail "taken back again: $(cat "$log")"
grep -q '"running":0,' <<<"$(state)" || fail "state after the third start: $(state)"
after="$(playtime "$alpha") / $(playtime "$beta") / $(playtime "$gamma")"
[ "$after" = "$before" ] || fail "booked again: $before became $after"
kill_korvane
echo "third start: nothing taken back, playtime unchanged"
