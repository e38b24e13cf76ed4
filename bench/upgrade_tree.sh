#!/bin/bash
# The upgrade of a vendor-sized tree (bench/app_tree.py: about 5,000 files, 300 MB) in
# which 1 % of the files changed, against its first install; quiet runs from a medium
# folder under Wine, one fresh 32-bit XP prefix, a persistent wineserver.
#   bench/upgrade_tree.sh [build]      (default build/; BENCH_RUNS rounds, default 3)
#   BENCH_OLD_SETUP=/path/setup.exe    also the same rounds with media that carry this
#                                      setup.exe (an earlier build), side by side
# Each round: the first install of version 1, then the upgrade to version 2 (both
# timed), then the uninstall (untimed). Prints the wall times and the log's counts.
# Not a test: nothing here judges the machine; bench/RESULTS.md keeps dated figures.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
runs=${BENCH_RUNS:-3}
. "$here/tools/wine-prefix.sh"
work=$build/bench-upgrade
mkdir -p "$work"

# Version 1: the generated tree with a program in its root (the tree's own AcmeStudio.exe
# is a library under a program's name); version 2: a copy with 1 % of the files changed
# (every other one keeping its size) and five added.
python3 "$here/bench/app_tree.py" "$work/gen"
if [ ! -f "$work/tree-v2.changed" ]; then
  rm -rf "$work/tree-v1" "$work/tree-v2"
  cp -a "$work/gen/tree" "$work/tree-v1"
  cp "$work/gen/tree/bin/wordpad.exe" "$work/tree-v1/AcmeLauncher.exe"
  cp -a "$work/tree-v1" "$work/tree-v2"
  python3 "$here/bench/upgrade_tree_v2.py" "$work/tree-v2" >"$work/tree-v2.changed"
fi
cat "$work/tree-v2.changed"

tree_of() { echo "$work/tree-v$1"; }
for v in 1 2; do
  cat >"$work/setup-v$v.ini" <<INI
[Startup]
CompanyName=Bench Company
Version=1.$v.0
[Customized_Setting]
APPFolderName=Bench Atlas
APPFileName=AcmeLauncher.exe
AppName=Bench Atlas
DeleteAPFolder=1
PayloadTree=1
INI
  if [ -f "$work/medium-v$v/setup.exe" ] && [ "$work/medium-v$v/setup.exe" -nt "$build/bin/setup.exe" ]; then
    continue
  fi
  rm -rf "$work/medium-v$v"
  BUILD_DIR=$build "$here/tools/make-medium" --payload "$(tree_of $v)" --ini "$work/setup-v$v.ini" \
    --out "$work/medium-v$v" >/dev/null
done

kinds=(new)
if [ -n "${BENCH_OLD_SETUP:-}" ]; then
  for v in 1 2; do
    rm -rf "$work/medium-old-v$v"
    cp -a "$work/medium-v$v" "$work/medium-old-v$v"
    cp "$BENCH_OLD_SETUP" "$work/medium-old-v$v/setup.exe"
  done
  kinds+=(old)
fi

WP_REMOVE_ROOT=1
wp_init "$build" "$work/run"
unset DISPLAY
wp_base win32
wp_clone xp32
pfx=$WP_ROOT/pfx-xp32
export WINEPREFIX=$pfx WINEDEBUG=-all
win() { echo "Z:${1//\//\\}"; }
logs=$work/logs
rm -rf "$logs"; mkdir -p "$logs"
for r in $(seq "$runs"); do
 for kind in "${kinds[@]}"; do
  for step in install upgrade; do
    medium=$work/medium-v1; [ $step = upgrade ] && medium=$work/medium-v2
    [ "$kind" = old ] && medium=${medium/medium-v/medium-old-v}
    log=$logs/$kind-$step-$r.log
    start=$(date +%s.%N)
    wine "$medium/setup.exe" s /quiet "/log=$(win "$log")" </dev/null >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    text=$(iconv -f UTF-16 -t UTF-8 "$log" | tr -d '\r')
    counts=$(echo "$text" | grep -E 'Files of the payload|Exit code' | sed 's/^[0-9:.]*  //' | paste -sd ';' -)
    beats=$(echo "$text" | grep -c 'Progress: ' || true)
    printf '%s %s round %d: %.1f s (%s; %s heartbeat lines), load %s\n' "$kind" "$step" "$r" "$(echo "$end - $start" | bc)" \
      "$counts" "$beats" "$(cut -d' ' -f1 /proc/loadavg)"
  done
  wine "C:\\Program Files\\Bench Atlas\\Uninstall\\setup.exe" delpkg /quiet </dev/null >/dev/null 2>&1 || true
  sleep 3
  rm -rf "$pfx/drive_c/Program Files/Bench Atlas"
 done
done
