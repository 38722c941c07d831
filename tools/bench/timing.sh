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
