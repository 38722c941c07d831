# Shared by the whole-file comparison scripts (sourced, not run).

# best_time N command...: runs the command N times (output discarded) and
# prints the best wall time in seconds.
best_time() {
  local runs=$1 best="" start end t
  shift
  for ((i = 0; i < runs; ++i)); do
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
    if [[ -z "$best" ]] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  echo "$best"
}

# cpu_time command...: runs the command once (output discarded) and prints
# the processor time it used, user plus system, in seconds. On a machine
# shared with other work this is steadier than the wall time, which also
# counts the time spent waiting for a processor.
cpu_time() {
  local TIMEFORMAT='%3U %3S' t
  t=$({ time "$@" >/dev/null 2>&1; } 2>&1)
  awk -v t="$t" 'BEGIN { split(t, a, " "); print a[1] + a[2] }'
}

# best_cpu_time N command...: the best cpu_time of N runs.
best_cpu_time() {
  local runs=$1 best="" t
  shift
  for ((i = 0; i < runs; ++i)); do
    t=$(cpu_time "$@")
    if [[ -z "$best" ]] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
  done
  echo "$best"
}
