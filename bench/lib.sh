# Shared by the benchmark scripts (sourced, from the repository root).

# Runs the calling script again inside a private loopback when it can (root with
# unshare), so the fixed port 47923 clashes with nothing else on the machine.
bench_private_loopback() {
  if [ -z "${BENCH_NETNS:-}" ] && [ "$(id -u)" = 0 ] && unshare -n true 2>/dev/null; then
    BENCH_NETNS=1 exec scripts/private-loopback "$(realpath "$0")" "$@"
  fi
}

# With CPUS set, runs the calling script again confined to those CPUs (taskset) and,
# with LOAD as well, beside LOAD busy loops per CPU confined to the same ones, ended
# when the script ends: a loaded machine made without touching the other CPUs, where
# others may be measuring.
bench_confined_load() {
  [ -n "${CPUS:-}" ] || return 0
  if [ -z "${BENCH_CONFINED:-}" ]; then
    BENCH_CONFINED=1 exec taskset -c "$CPUS" "$(realpath "$0")" "$@"
  fi
  [ -n "${BENCH_LOOPS:-}" ] && return 0
  export BENCH_LOOPS=$(( ${LOAD:-0} * $(nproc) ))
  local loops=() i
  for ((i = 0; i < BENCH_LOOPS; i++)); do
    sh -c 'while :; do :; done' &
    loops+=($!)
  done
  ((${#loops[@]} == 0)) && return 0
  # The loops outlive an exec of the script, so they are ended by a watcher of its own.
  ( trap '' INT TERM; while kill -0 $$ 2>/dev/null; do sleep 0.5; done; kill "${loops[@]}" 2>/dev/null ) &
}
bench_load_text() {
  [ -n "${CPUS:-}" ] && printf ', CPUs %s, %s busy loops' "$CPUS" "${BENCH_LOOPS:-0}"
}

# Installs a benchmark-only tool through Debian's packages when it is missing.
bench_need() {  # COMMAND PACKAGE
  command -v "$1" >/dev/null && return 0
  echo "installing $2 for the benchmark" >&2
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o Acquire::http::Timeout=20 -o Acquire::Retries=10 \
    install -y -qq --no-install-recommends "$2" >/dev/null
  command -v "$1" >/dev/null || { echo "needs $1 (package $2)" >&2; exit 1; }
}

# A throwaway profile: every per-user folder of the program points into it, and the
# search path has no browser, so no window opens.
bench_profile() {
  profile=$(mktemp -d)
  export HOME=$profile APPDATA=$profile/appdata LOCALAPPDATA=$profile/local
  export XDG_CONFIG_HOME=$profile/cfg XDG_DATA_HOME=$profile/data XDG_CACHE_HOME=$profile/cache
  mkdir -p "$profile/bin" "$APPDATA"
}

# Starts the program and sets `pid` to the process that listens on 47923 (a first
# start may install a copy and hand over to it) and `token` to the page's token.
bench_start_program() {  # EXE [WRAPPER...]
  local exe=$1
  shift
  env PATH="$profile/bin" "$@" "$exe" >/dev/null 2>&1 &
  pid=
  for _ in $(seq 400); do
    pid=$(ss -ltnpH "sport = :47923" | sed -n 's/.*pid=\([0-9]*\).*/\1/p' | head -1)
    [ -n "$pid" ] && break
    sleep 0.025
  done
  [ -n "$pid" ] || { echo "the program did not start listening" >&2; exit 1; }
  host="Host: 127.0.0.1:47923"
  token=$(curl -s -H "$host" http://127.0.0.1:47923/ | sed -n 's/.*var TOKEN = "\([0-9a-f]*\)".*/\1/p' | head -1)
}

bench_stop_program() {
  [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null
  [ -n "${pid:-}" ] && while kill -0 "$pid" 2>/dev/null; do sleep 0.02; done
  pid=
}

# Resident memory of a process in kB: VmRSS now, or VmHWM (the peak since the last reset).
bench_kb() { sed -n "s/^$2:[[:space:]]*\([0-9]*\) kB/\1/p" "/proc/$1/status"; }
bench_reset_peak() { echo 5 > "/proc/$1/clear_refs"; }

# Median in milliseconds of each command in a hyperfine JSON export, one per line.
bench_medians() {
  node -e 'for (const r of JSON.parse(require("fs").readFileSync(process.argv[1])).results) console.log((r.median * 1000).toFixed(1))' "$1"
}

# One table row: measure, Quorvi, reference, ratio, goal, met.
bench_row() { printf '| %s | %s | %s | %s | %s | %s |\n' "$@"; }
bench_ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
bench_met() { awk -v r="$1" -v g="$2" 'BEGIN { print (r <= g) ? "yes" : "no" }'; }
bench_header() {
  echo "| measure | Quorvi | reference | ratio | goal | met |"
  echo "|---|---|---|---|---|---|"
}

# Runs each named command (a function or program, no arguments) once per round, in
# turn, so that a change of the machine's load falls on all of them alike, and prints
# each one's median in milliseconds over the rounds after the warm-up ones, on one
# line in the order given. A command that fails stops the benchmark.
bench_interleaved() {  # ROUNDS WARMUP COMMAND...
  local rounds=$1 warmup=$2 r c t0 t1
  shift 2
  local -A times=()
  for ((r = 0; r < rounds; r++)); do
    for c in "$@"; do
      t0=$EPOCHREALTIME
      "$c" >/dev/null || { echo "$c failed" >&2; exit 1; }
      t1=$EPOCHREALTIME
      ((r < warmup)) || times[$c]+="$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) * 1000 }') "
    done
  done
  for c in "$@"; do
    printf '%s\n' ${times[$c]} | sort -n | awk '{ a[NR] = $1 } END { printf "%.1f ", (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
  done
  echo
}
