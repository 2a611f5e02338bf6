#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang in a build folder of their
# own and runs one of them for a while.
#
#   bash scripts/fuzz.sh TARGET SECONDS   build, seed and run one target
#   bash scripts/fuzz.sh build            build every target
#   bash scripts/fuzz.sh list             name the targets
#
# Targets: box codestream classical geotiff gmljp2 catalogue. The corpus grows
# in build-fuzz/corpus/TARGET (kept between runs); a crashing input is written
# to build-fuzz/artifacts/TARGET/ and the script exits non-zero. Each run is
# one process, with fuzz/TARGET.dict as its dictionary when there is one;
# HC_FUZZ_BUILD (build folder), HC_FUZZ_JOBS (build jobs, 4) and
# HC_TESTDATA (extra seed folder, ../shared/testdata) may be set.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${HC_FUZZ_BUILD:-$root/build-fuzz}"
jobs="${HC_FUZZ_JOBS:-4}"
targets=(box codestream classical geotiff gmljp2 catalogue)

usage() {
  sed -n '5,7p' "$0" | sed 's/^# *//' >&2
  exit 2
}

# Largest input each target is given: what its seeds need.
max_len() {
  case "$1" in
    box|gmljp2) echo 32768 ;;
    *) echo 8192 ;;
  esac
}

ensure_tools() {
  bash "$root/scripts/deps.sh"
  if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y clang libclang-rt-dev python3
  fi
}

build_targets() {
  ensure_tools
  local launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  fi
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DCMAKE_C_FLAGS_DEBUG="-O1 -g" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DHC_FUZZ=ON -DHC_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
  cmake --build "$build" -j "$jobs" --target "$@"
}

[ $# -ge 1 ] || usage
case "$1" in
  list) printf '%s\n' "${targets[@]}"; exit 0 ;;
  build) build_targets "${targets[@]/#/fuzz_}"; exit 0 ;;
esac
[ $# -eq 2 ] || usage
target="$1"
seconds="$2"
[[ " ${targets[*]} " == *" $target "* ]] || { echo "unknown target: $target" >&2; usage; }
[[ "$seconds" =~ ^[0-9]+$ ]] || usage

build_targets "fuzz_$target"

corpus="$build/corpus/$target"
seeds="$build/seeds/$target"
artifacts="$build/artifacts/$target"
mkdir -p "$corpus" "$artifacts"
rm -rf "$seeds"
testdata="${HC_TESTDATA:-$root/../shared/testdata}"
data_dirs=()
while IFS= read -r d; do data_dirs+=("$d"); done < <(find "$root" -path "$build" -prune -o -type d -name testdata -print)
[ -d "$testdata" ] && data_dirs+=("$testdata")
python3 "$root/fuzz/seeds.py" "$target" "$seeds" "${data_dirs[@]}"

dict=()
[ -f "$root/fuzz/$target.dict" ] && dict=(-dict="$root/fuzz/$target.dict")
log="$build/fuzz-$target.log"
marker="$build/fuzz-$target.started"
touch "$marker"
status=0
(cd "$artifacts" && "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len="$(max_len "$target")" \
  -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/" "${dict[@]}" \
  "$corpus" "$seeds") 2>&1 | tee "$log" | grep -v '^#[0-9]*\s*\(NEW\|REDUCE\|pulse\)' || status=${PIPESTATUS[0]}

# The figures of the run: executions per second and coverage at the end.
done_line="$(grep -E '^#[0-9]+\s+DONE' "$log" | tail -n 1 || true)"
eps="$(grep -E '^stat::average_exec_per_sec' "$log" | awk '{print $2}' || true)"
echo "$target: ${done_line:-no final line} | exec/s ${eps:-?} | log $log"
# Slow units are noted in the log, not counted: the first input of a run
# pays for the libraries' start-up.
found="$(find "$artifacts" -type f -newer "$marker" \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | sort)"
if [ "$status" -ne 0 ] || [ -n "$found" ]; then
  echo "$target: finding(s) of this run:" >&2
  echo "${found:-(none written; see $log)}" >&2
  exit 1
fi
