#!/usr/bin/env bash
# Runs one Windows program of the build under Wine, as the Windows tests need it:
#
#   cmake/wine-run.sh PREFIX PROGRAM [ARGUMENTS...]
#
# - PREFIX is the Wine prefix, kept in the build tree. The first run creates it, which takes tens
#   of seconds; Wine's Mono and Gecko installers are switched off, so nothing asks to download.
# - The program gets a private Xvfb of its own for its whole run (Wine's desktop and any window
#   the program opens live there); QUILLMAR_WINE_DISPLAY names an X display to use instead.
# - One run at a time per prefix: runs wait for each other on a lock, because every process of a
#   prefix shares one wineserver and one desktop. A run ends only after that wineserver has ended,
#   so no process of one run outlives it; the folder of that wineserver's socket and lock, which
#   Wine makes in the temporary folder, goes with it.
# - WINEDEBUG=-all unless the caller sets WINEDEBUG. The exit status is the program's.
set -euo pipefail

if (($# < 2)); then
  echo "usage: $0 PREFIX PROGRAM [ARGUMENTS...]" >&2
  exit 2
fi
prefix=$1
shift

export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="

mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9

# Removes the folder Wine made for the prefix's wineserver once that has ended: named after the
# prefix's device and inode in hex, "server-<device>-<inode>", in /tmp/.wine-<uid> (upstream Wine)
# or a $TMPDIR/wine-XXXXXX of the prefix's own (Debian's); its holder goes too once empty. Only
# this prefix's folder, and only folders of this user's own.
remove_server_folder() {
  local id name holder
  id=$(stat -L -c '%D %i' "$prefix") || return 0
  name=$(printf 'server-%s-%x' "${id% *}" "${id#* }")
  for holder in "/tmp/.wine-$(id -u)" "${TMPDIR:-/tmp}"/wine-*; do
    if [[ -d $holder/$name && ! -L $holder && ! -L $holder/$name && -O $holder && -O $holder/$name ]]; then
      rm -rf -- "${holder:?}/$name"
      rmdir -- "$holder" 2>/dev/null || true
    fi
  done
}

scratch=$(mktemp -d)
xvfb_pid=
cleanup() {
  # Whatever the program left running in the prefix ends with its wineserver.
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  remove_server_folder
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

if [[ -n ${QUILLMAR_WINE_DISPLAY:-} ]]; then
  export DISPLAY=$QUILLMAR_WINE_DISPLAY
else
  mkfifo "$scratch/display"
  Xvfb -displayfd 8 -nolisten tcp -screen 0 1280x1024x24 8>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
  xvfb_pid=$!
  display=
  read -r -t 30 display <"$scratch/display" || true
  if [[ -z $display ]]; then
    echo "$0: Xvfb did not start:" >&2
    cat "$scratch/xvfb.log" >&2
    exit 1
  fi
  export DISPLAY=:$display
fi

if [[ ! -f $prefix/system.reg ]]; then
  echo "$0: creating the Wine prefix $prefix (once per build tree)" >&2
  wine wineboot --init >"$scratch/wineboot.log" 2>&1 || { cat "$scratch/wineboot.log" >&2; exit 1; }
  wineserver -w
fi

# In the background, so that a TERM (a test's time limit) is handled at once, not after Wine ends.
wine "$@" <&0 &
status=0
wait $! || status=$?
exit "$status"
