#!/usr/bin/env bash
# Runs one fuzz target for a number of seconds:  scripts/fuzz.sh TARGET SECONDS
# Targets: catalog http_request config payload executable_path naming.
# Builds the fuzz preset when needed and works on a copy of the target's seed
# corpus in a temporary folder, so the repository is left as it was. Exits
# non-zero when the target crashes or a check fails; the temporary folder is then
# kept, with the input that did it.
set -euo pipefail
cd "$(dirname "$0")/.."

# Longest input per target: room for what each reads, small enough to stay fast.
declare -A max_len=(
  [catalog]=4096 [http_request]=4096 [config]=4096 [payload]=2048
  [executable_path]=512 [naming]=512
)
declare -A dict=(
  [catalog]=json [http_request]=http_request [config]=json [payload]=json
)

if [ $# -ne 2 ] || [ -z "${max_len[$1]:-}" ] || ! [[ $2 =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 TARGET SECONDS (TARGET: ${!max_len[*]})" >&2
  exit 2
fi
target=$1
seconds=$2

[ -f build/fuzz/build.ninja ] || cmake --preset fuzz >/dev/null
# FUZZ_BUILD_JOBS caps the build's parallel jobs (ninja's default otherwise).
cmake --build --preset fuzz ${FUZZ_BUILD_JOBS:+-j "$FUZZ_BUILD_JOBS"} >/dev/null

# Readable stacks when a check fails.
symbolizer=$(command -v llvm-symbolizer-16 || command -v llvm-symbolizer || true)
[ -n "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH="${ASAN_SYMBOLIZER_PATH:-$symbolizer}"

work=$(mktemp -d "${TMPDIR:-/tmp}/korvane-fuzz-$target.XXXXXX")
cp -r "tests/fuzz/corpus/$target" "$work/corpus"
options=(-max_total_time="$seconds" -max_len="${max_len[$target]}" -timeout=10
         -print_final_stats=1 -artifact_prefix="$work/")
[ -n "${dict[$target]:-}" ] && options+=(-dict="tests/fuzz/${dict[$target]}.dict")

echo "fuzz $target: ${seconds}s in $work"
if ! build/fuzz/tests/fuzz/"${target}_fuzz" "${options[@]}" "$work/corpus" >"$work/log" 2>&1; then
  # What went wrong and where, then where the input was written.
  { grep -m1 -A40 -E 'check failed|ERROR:|runtime error:' "$work/log" || tail -n 40 "$work/log"; } >&2
  grep -E 'Test unit written' "$work/log" >&2 || true
  echo "fuzz $target: FAILED; log and failing input kept in $work" >&2
  exit 1
fi
grep -E 'DONE|^Done|^stat::(number_of_executed_units|peak_rss_mb)' "$work/log" || true
rm -rf "$work"
