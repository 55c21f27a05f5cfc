# Sourced by the window benchmarks (bench/cold-start, bench/memory, bench/hidden-window).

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

# descendants PID: PID and every process below it, one "PID COMM" a line
descendants() {
  ps -e -o pid=,ppid=,comm= | awk -v root="$1" '
    { parent[$1] = $2; name[$1] = $3 }
    END {
      for (p in parent) {
        for (q = p; q != "" && q != 0 && q != 1; q = parent[q]) if (q == root) { print p, name[p]; break }
      }
    }'
}
# kb PID FIELD: the field of smaps_rollup in kB (0 when the process is gone)
kb() { awk -v f="$2:" '$1 == f { print $2; found = 1 } END { if (!found) print 0 }' "/proc/$1/smaps_rollup" 2>/dev/null || echo 0; }
# pss_sum PID: PSS of PID and its descendants but the core and its launcher, kB; the names into $work/names
pss_sum() {
  local total=0 names="" pid comm
  while read -r pid comm; do
    case "$comm" in clash|clash.mihomo) continue ;; esac
    total=$(( total + $(kb "$pid" Pss) ))
    names="$names $comm"
  done < <(descendants "$1")
  echo "$names" > "$work/names"
  echo "$total"
}
# breakdown PID: the largest mappings by PSS of PID and its descendants but the core
breakdown() {
  local pid comm
  while read -r pid comm; do
    case "$comm" in clash|clash.mihomo) continue ;; esac
    echo "  $comm: $(kb "$pid" Pss) kB; largest mappings (kB):"
    awk '/^[0-9a-f]+-[0-9a-f]+ / { name = $6; if (name == "") name = "[anonymous]" } /^Pss:/ { s[name] += $2 }
         END { for (n in s) print s[n], n }' "/proc/$pid/smaps" 2>/dev/null | sort -rn | awk "NR <= ${BREAKDOWN_LINES:-8}" | sed 's/^/    /'
  done < <(descendants "$1")
}
# sleep_until MILLISECONDS: until that wall-clock time (date +%s%3N)
sleep_until() { local now; now=$(date +%s%3N); [ "$1" -gt "$now" ] && sleep "$(awk -v d=$(( $1 - now )) 'BEGIN { print d / 1000 }')"; return 0; }
