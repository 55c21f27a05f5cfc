# Sourced by the window benchmarks (bench/cold-start, bench/memory).

# start_virtual_display NAME: a work directory in $work and an Xvfb in
# $display, both gone when the script exits.
start_virtual_display() {
  work=$(mktemp -d "/tmp/omra-$1.XXXXXX")
  exec 3> "$work/displayfd"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 2> "$work/xvfb.err" &
  xvfb=$!
  trap 'kill "$xvfb" 2>/dev/null || true; rm -rf "$work"' EXIT
  for _ in $(seq 100); do [ -s "$work/displayfd" ] && break; sleep 0.1; done
  display=":$(head -n 1 "$work/displayfd")"
}

# median FILE: the median of the numbers in FILE, one a line
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
