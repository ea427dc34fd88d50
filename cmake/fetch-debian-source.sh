#!/usr/bin/env bash
# Unpacks a Debian source package, with Debian's patches applied, for a build that needs more of a
# library than its -dev package ships (the Windows build needs cpp-httplib's whole header).
#
#   cmake/fetch-debian-source.sh PACKAGE DEST
#
# The package comes from the Debian archive this machine is set up for: its binary-package sources
# are read and used as source-package sources, with a private apt state next to DEST, so the
# system's own apt configuration and package lists stay as they are.
set -euo pipefail

package=$1
dest=$2
work="$(dirname "$dest")/apt-$package"
rm -rf "$work" "$dest"
mkdir -p "$work/lists/partial" "$work/sources.list.d" "$work/download"

: > "$work/sources.list"
for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [[ -f $list ]] && sed -n 's/^deb \(.*\)$/deb-src \1/p' "$list" >> "$work/sources.list"
done
for sources in /etc/apt/sources.list.d/*.sources; do
  [[ -f $sources ]] || continue
  sed 's/^Types:.*$/Types: deb-src/' "$sources" > "$work/sources.list.d/$(basename "$sources")"
done

apt_options=(
  -o "Dir::Etc::SourceList=$work/sources.list"
  -o "Dir::Etc::SourceParts=$work/sources.list.d"
  -o "Dir::State::Lists=$work/lists"
  -o "APT::Sandbox::User=root"
  -q
)
apt-get "${apt_options[@]}" update >"$work/update.log" 2>&1 || { cat "$work/update.log" >&2; exit 1; }
(cd "$work/download" && apt-get "${apt_options[@]}" source --download-only "$package") >"$work/source.log" 2>&1 ||
  { cat "$work/source.log" >&2; exit 1; }
dpkg-source --no-check -x "$work"/download/*.dsc "$dest" >"$work/unpack.log" 2>&1 || { cat "$work/unpack.log" >&2; exit 1; }
rm -rf "$work/lists" "$work/download"
