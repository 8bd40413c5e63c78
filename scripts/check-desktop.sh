#!/usr/bin/env bash
# Checks the desktop files the way desktops and software centres read them: the .desktop file
# with desktop-file-validate, the AppStream data with appstreamcli, the manual page with groff's
# warnings; and that the newest release the AppStream data names is the version being built.
set -euo pipefail
cd "$(dirname "$0")/.."
desktop=resources/desktop

# Its "errors that will be fatal in the future" and its hints leave the status at 0: any word of
# it is a fault here.
said="$(desktop-file-validate "$desktop/org.korvani.Korvani.desktop" 2>&1)" || true
if [ -n "$said" ] || ! desktop-file-validate "$desktop/org.korvani.Korvani.desktop" >/dev/null 2>&1; then
  echo "check-desktop: the .desktop file has faults:" >&2
  echo "$said" >&2
  exit 1
fi
appstreamcli validate --no-net "$desktop/org.korvani.Korvani.metainfo.xml"
warnings="$(LC_ALL=C.UTF-8 groff -ww -z -man "$desktop/korvani.1.in" 2>&1)"
if [ -n "$warnings" ]; then
  echo "check-desktop: the manual page has faults:" >&2
  echo "$warnings" >&2
  exit 1
fi
version="$(sed -n 's/^project(Korvani VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
newest="$(grep -o '<release version="[^"]*"' "$desktop/org.korvani.Korvani.metainfo.xml" | head -1 | cut -d'"' -f2)"
if [ "$newest" != "$version" ]; then
  echo "check-desktop: the AppStream data's newest release is '$newest', the build's version is '$version'" >&2
  exit 1
fi
echo "check-desktop: the desktop files are sound (version $version)"
