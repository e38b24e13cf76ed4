# shellcheck shell=bash
# The Wine prefixes the test runner, the demos and the benchmarks run in, written once.
# Sourced, not run: tools/run-tests, tools/demo-silent, tools/demo-wizard, tools/bench.
#
#   wp_init BUILD ROOT     a fresh run folder ROOT (removed and made anew) with a
#                          throwaway HOME; Wine's environment; the clean-up trap
#   wp_host HOST           WP_ARCH and WP_VERSION of a host (xp32, w7x64); fails for others
#   wp_base_ready ARCH     whether the cached base prefix of ARCH is booted for this Wine
#   wp_base ARCH           boots the base prefix BUILD/wine-base/ARCH unless it is ready
#   wp_clone HOST [NAME]   the fresh prefix ROOT/pfx-NAME (NAME defaults to HOST) cloned
#                          from its base, with the host's settings and a persistent
#                          wineserver that has started the prefix's services, detached
#                          from our stdio
#   wp_display [NAME]      an Xvfb screen (NAME: the screen of prefix NAME alone, its
#                          number also in ROOT/pfx-NAME.display); exports DISPLAY
#   wp_keeper PREFIX       the keeper that holds the prefix's explorer.exe for the display
#   wp_locales LOCALE...   exports LOCPATH=ROOT/locale and generates the locales there
#                          in the background; wp_locales_wait waits for them
#   wp_stop PREFIX         ends the prefix's wineserver and deletes its socket folder
#   wp_cleanup             the EXIT trap: ends the wineserver of every prefix below ROOT
#                          and of every base prefix, then every process these functions
#                          started (Xvfb, keepers, locale generation); removes ROOT
#                          when WP_REMOVE_ROOT=1. On INT or TERM it runs too, and then
#                          the script ends with that signal instead of carrying on into
#                          the prefixes it has just ended.
#
# WP_RUN (default empty) is put before the Xvfb, wineserver and wine commands that set a
# prefix up, so that the benchmarks can pin them to one CPU ("taskset -c 0").
# The base prefixes are shared by every tool that uses the same build folder.

# wp_init BUILD ROOT
wp_init() {
  WP_BUILD=$1
  WP_ROOT=$2
  WP_BASE=$WP_BUILD/wine-base
  WP_RUN=${WP_RUN:-}
  WP_REMOVE_ROOT=${WP_REMOVE_ROOT:-0}
  WP_PIDS=()
  WP_LOCALES_PID=
  WP_STAMP="$(wine --version)"
  rm -rf "$WP_ROOT"; mkdir -p "$WP_ROOT/home"
  # A throwaway HOME: nothing a prefix does (desktop files, menus) reaches the real one.
  export HOME=$WP_ROOT/home WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  export LC_ALL=C.UTF-8
  unset WINEARCH WINEPREFIX LANG LANGUAGE || true
  trap wp_cleanup EXIT
  trap 'wp_interrupted INT' INT
  trap 'wp_interrupted TERM' TERM
}

# wp_interrupted SIGNAL: the clean-up, then the script ends as the signal would have
# ended it (its shell sees 130 or 143).
wp_interrupted() {
  trap - INT TERM EXIT
  wp_cleanup
  kill -s "$1" $$
}

# wp_host HOST: xp32 is a 32-bit prefix reporting Windows XP; w7x64 a 64-bit prefix
# reporting Windows 7, where setup.exe runs under WOW64.
wp_host() {
  case $1 in
    xp32) WP_ARCH=win32 WP_VERSION=winxp ;;
    w7x64) WP_ARCH=win64 WP_VERSION=win7 ;;
    *) return 1 ;;
  esac
}

wp_base_ready() {
  local p=$WP_BASE/$1
  [ -f "$p/.stamp" ] && [ "$(cat "$p/.stamp")" = "$WP_STAMP" ]
}

# wp_base ARCH: booted without a display, kept while the Wine version stays the same.
wp_base() {
  local p=$WP_BASE/$1
  wp_base_ready "$1" && return 0
  rm -rf "$p"; mkdir -p "$WP_BASE"
  (unset DISPLAY; WINEPREFIX=$p WINEARCH=$1 wineboot -i </dev/null >/dev/null 2>&1; WINEPREFIX=$p wineserver -w)
  # Desktop and the other user folders are links into $HOME: make them real folders.
  for l in "$p"/drive_c/users/*/*; do if [ -L "$l" ]; then rm "$l"; mkdir "$l"; fi; done
  wp_forget_server "$p"
  echo "$WP_STAMP" >"$p/.stamp"
}

# wp_clone HOST: system folders hard-linked, the rest copied (wineserver rewrites the
# registry files in place, so they must be copies). A prefix for windows must be cloned
# with DISPLAY already set: its first process decides whether the session has a display.
wp_clone() {
  wp_host "$1" || { echo "wine-prefix: unknown host $1" >&2; return 2; }
  local name=${2:-$1}
  local src=$WP_BASE/$WP_ARCH dst=$WP_ROOT/pfx-$name
  mkdir -p "$dst"
  tar -C "$src" --exclude=./drive_c/windows/system32 --exclude=./drive_c/windows/syswow64 -cf - . | tar -C "$dst" -xf -
  for d in system32 syswow64; do
    [ -d "$src/drive_c/windows/$d" ] && cp -al "$src/drive_c/windows/$d" "$dst/drive_c/windows/"
  done
  python3 "$(dirname "${BASH_SOURCE[0]}")/prefix-settings.py" "$WP_VERSION" >"$WP_ROOT/$name.reg"
  WINEPREFIX=$dst $WP_RUN wineserver -p
  # Applies the settings and starts the prefix's services with stdio detached, so that
  # no later process (a test under ctest) inherits them.
  WINEPREFIX=$dst $WP_RUN wine regedit /S "$WP_ROOT/$name.reg" </dev/null >/dev/null 2>&1
}

# wp_display [NAME]: Xvfb picks a free display and writes its number to ROOT/display
# (for prefix NAME: to ROOT/pfx-NAME.display, where the test launcher cmake/wine-test.sh
# finds it).
wp_display() {
  local file=$WP_ROOT/display log=$WP_ROOT/xvfb.log
  if [ -n "${1:-}" ]; then file=$WP_ROOT/pfx-$1.display log=$WP_ROOT/xvfb-$1.log; fi
  exec 3>"$file"
  $WP_RUN Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$log" 2>&1 &
  WP_PIDS+=($!)
  exec 3>&-
  for _ in $(seq 200); do [ -s "$file" ] && break; sleep 0.05; done
  DISPLAY=:$(tr -d '\n' <"$file")
  export DISPLAY
}

wp_keeper() {
  WINEPREFIX=$1 $WP_RUN wine "$WP_BUILD/bin/wine_keeper.exe" </dev/null >/dev/null 2>&1 &
  WP_PIDS+=($!)
}

# wp_locales LOCALE...: for tests in another language; generated locales also give
# non-ASCII file names under it.
wp_locales() {
  export LOCPATH=$WP_ROOT/locale
  mkdir -p "$LOCPATH"
  ( for l in "$@"; do
      localedef -i "$l" -f UTF-8 "$LOCPATH/$l.UTF-8" 2>/dev/null || true
    done ) &
  WP_LOCALES_PID=$!
  WP_PIDS+=($!)
}

wp_locales_wait() {
  [ -z "$WP_LOCALES_PID" ] || wait "$WP_LOCALES_PID" || true
}

# wp_forget_server PREFIX: on Debian the prefix file names the server's socket folder
# below /tmp; without this these folders pile up.
wp_forget_server() {
  [ -s "$1/wineserver" ] && rm -rf "/tmp/$(cat "$1/wineserver")"
  rm -f "$1/wineserver"
}

wp_stop() {
  WINEPREFIX=$1 wineserver -k 2>/dev/null || true
  wp_forget_server "$1"
}

wp_cleanup() {
  # Called as a trap in the middle of anything: errors here are not the script's, and
  # the script's own error setting comes back afterwards.
  local errexit=0
  case $- in *e*) errexit=1 ;; esac
  set +e
  for p in "$WP_ROOT"/pfx-* "$WP_BASE"/*; do
    [ -d "$p" ] && wp_stop "$p"
  done
  for pid in "${WP_PIDS[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  WP_PIDS=()
  [ "$WP_REMOVE_ROOT" = 1 ] && rm -rf "$WP_ROOT"
  [ "$errexit" = 1 ] && set -e
  return 0
}
