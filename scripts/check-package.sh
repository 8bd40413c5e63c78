#!/usr/bin/env bash
# Builds the Debian package (cpack -G DEB), checks what it holds, installs it on this machine,
# runs the installed program (--version, then headless on a private JACK server, where it must
# play note 69 at 440 Hz from its own install: test_e2e's ProgramTest.Installed... pointed at
# /usr/bin/korvani), and removes it again. Runs as root after ./test.sh release, whose test_e2e
# it uses.
set -euo pipefail
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive

fail() { echo "check-package: $*" >&2; exit 1; }

# A korvani package left installed (by an earlier run that was cut short, or by hand) would make
# the check below test that one: it is removed first, and said so.
if dpkg-query -W -f='${Status}' korvani 2>/dev/null | grep -q "ok installed"; then
  echo "check-package: removing the korvani package installed before this check ($(dpkg-query -W -f='${Version}' korvani))"
  apt-get purge -y -qq korvani >/dev/null
fi
[ -x build/release/bin/test_e2e ] || fail "build/release/bin/test_e2e is missing (run ./test.sh release first)"

# A build of its own, without the tests, as run.sh makes.
build=build/package
cmake --preset release -B "$build" -DKORVANI_BUILD_TESTS=OFF -DKORVANI_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/korvani_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb="$(ls "$build"/korvani_*.deb)"
dpkg-deb --field "$deb"

contents="$(dpkg-deb --contents "$deb" | awk '{print $NF}')"
echo "$contents" | grep -v '/$'
for file in usr/bin/korvani usr/lib/korvani/libkorvani-toolbox.so usr/lib/korvani/components/korvani-polysynth.so \
            usr/share/korvani/main.nib.json usr/share/applications/org.korvani.Korvani.desktop \
            usr/share/metainfo/org.korvani.Korvani.metainfo.xml usr/share/man/man1/korvani.1.gz \
            usr/share/icons/hicolor/scalable/apps/org.korvani.Korvani.svg \
            usr/share/icons/hicolor/48x48/apps/org.korvani.Korvani.png usr/share/doc/korvani/copyright; do
  echo "$contents" | grep -qx "\./$file" || fail "the package lacks /$file"
done
if echo "$contents" | grep -q testing; then fail "the package holds the testing library"; fi
dpkg-deb --field "$deb" Depends | grep -q 'libqt6widgets6' || fail "the package does not depend on Qt's libraries"

trap 'apt-get purge -y -qq korvani >/dev/null 2>&1 || true' EXIT
apt-get install -y -qq --no-install-recommends "./$deb" >/dev/null
dpkg -L korvani | grep -q '^/usr/bin/korvani$' || fail "dpkg does not list /usr/bin/korvani"

version="$(timeout 10 /usr/bin/korvani --version </dev/null 2>&1)" || fail "korvani --version failed: $version"
expected="$(dpkg-deb --field "$deb" Version)"
echo "$version" | grep -qF "$expected" || fail "korvani --version says '$version', the package is $expected"
echo "check-package: korvani --version: $version"

said="$(KORVANI_INSTALLED_PROGRAM=/usr/bin/korvani scripts/with-test-services.sh build/release/bin/test_e2e \
          --gtest_filter='ProgramTest.InstalledItFindsItsOwnInstrumentAndPlaysNote69At440Hz' 2>&1)" ||
  { echo "$said" >&2; fail "the installed program did not play note 69 at 440 Hz"; }
# A skipped or missing test would pass silently.
echo "$said" | grep -qF '[  PASSED  ] 1 test.' && ! echo "$said" | grep -qF 'SKIPPED' ||
  { echo "$said" >&2; fail "the installed program's test did not run"; }
echo "check-package: the installed program played note 69 at 440 Hz"

apt-get purge -y -qq korvani >/dev/null
trap - EXIT
[ ! -e /usr/bin/korvani ] || fail "removing the package left /usr/bin/korvani"
echo "check-package: $deb built, installed, played and removed"
