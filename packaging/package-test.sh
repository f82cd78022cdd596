#!/usr/bin/env bash
# The Debian package as a user gets it: built by `./run package`, unpacked
# with dpkg-deb -x into a temporary root, its files and desktop entry checked,
# its meterupdate run on the console against its metersim on a copy of its
# demo folder to a completed update, and lintian's verdict (no errors).
# It takes minutes, so it runs only when MU_PACKAGE_TEST is set (exit 77:
# skipped). MU_PACKAGE_BUILD names the build folder (default build-pkg/).
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${MU_PACKAGE_TEST:-}" ]; then
  echo "skipped: MU_PACKAGE_TEST=1 runs the package test"
  exit 77
fi
build=${MU_PACKAGE_BUILD:-build-pkg}
case $build in /*) ;; *) build=$src/$build ;; esac

fail() { echo "FAIL: $*" >&2; exit 1; }

"$src/run" package
deb=$(ls "$build"/meterupdate_*.deb)
echo "package: $deb"

work=$(mktemp -d)
sim=""
trap '[ -z "$sim" ] || kill "$sim" 2>/dev/null || true; rm -rf "$work"' EXIT
root=$work/root
dpkg-deb -x "$deb" "$root"

echo "-- files"
(cd "$root" && find . -type f -o -type l | sort)
for f in usr/bin/meterupdate usr/bin/metersim \
         usr/share/applications/meterupdate.desktop \
         usr/share/icons/hicolor/scalable/apps/meterupdate.svg \
         usr/share/meterupdate/demo/Update.ini usr/share/meterupdate/demo/ProgDevice.ini \
         usr/share/meterupdate/demo/Update.Deu usr/share/meterupdate/demo/Update.Eng \
         usr/share/meterupdate/demo/MultiZ47r.txt usr/share/meterupdate/demo/meter.profile \
         usr/share/meterupdate/demo/meter/MultiZ47r-1.00.txt \
         usr/share/man/man1/meterupdate.1.gz usr/share/man/man1/metersim.1.gz \
         usr/share/doc/meterupdate/README.md usr/share/doc/meterupdate/guide.md \
         usr/share/doc/meterupdate/copyright usr/share/doc/meterupdate/changelog.gz; do
  [ -s "$root/$f" ] || fail "$f is missing or empty"
done
ls "$root"/usr/share/doc/meterupdate/screenshots/*.png >/dev/null || fail "no screenshots"
for p in meterupdate metersim; do
  [ -x "$root/usr/bin/$p" ] || fail "usr/bin/$p is not executable"
  ! file -b "$root/usr/bin/$p" | grep -q 'not stripped' || fail "usr/bin/$p: $(file -b "$root/usr/bin/$p")"
  zcat "$root/usr/share/man/man1/$p.1.gz" | grep -q '^\.TH' || fail "$p.1 is no man page"
done
# The dependencies are dpkg-shlibdeps', not a list of ours.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libc6 libqt6widgets6 libstdc++6; do
  [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib"
done

echo "-- desktop entry"
desktop-file-validate "$root/usr/share/applications/meterupdate.desktop"
grep -qx 'Exec=meterupdate' "$root/usr/share/applications/meterupdate.desktop"
grep -qx 'Icon=meterupdate' "$root/usr/share/applications/meterupdate.desktop"

echo "-- the unpacked programs"
"$root/usr/bin/meterupdate" --version | grep -q '^meterupdate [0-9]'
"$root/usr/bin/meterupdate" --help | grep -q -- '--log FILE'
# No folder given, none here: the user's folder is made with the installed
# demo's language files, and the missing Update.ini is named with its path.
mkdir -p "$work/home" "$work/empty"
status=0
(cd "$work/empty" && HOME=$work/home XDG_DATA_HOME= "$root/usr/bin/meterupdate" --cli --no \
  --port 1=/nonexistent >"$work/first.out" 2>&1) || status=$?
[ "$status" -eq 4 ] || { cat "$work/first.out"; fail "first start: status $status, not 4"; }
for f in Update.Deu Update.Eng README.txt; do
  [ -s "$work/home/.local/share/meterupdate/$f" ] || fail "the user's folder lacks $f"
done
grep -q "$work/home/.local/share/meterupdate/Update.ini" "$work/first.out" ||
  { cat "$work/first.out"; fail "the missing Update.ini is not named with its path"; }

echo "-- an update with what the package holds"
cp -r "$root/usr/share/meterupdate/demo" "$work/folder"
# metersim prints one line once its link exists; reading it waits for that.
exec 3< <(exec "$root/usr/bin/metersim" --pty "$work/com1" \
  --profile "$root/usr/share/meterupdate/demo/meter.profile" --log "$work/meter.log")
sim=$!
read -r -t 30 -u 3 ready || fail "metersim did not start"
status=0
"$root/usr/bin/meterupdate" --cli --yes --folder "$work/folder" --port "1=$work/com1" \
  --log "$work/run.log" >"$work/update.out" 2>"$work/update.err" || status=$?
cat "$work/update.out"
[ "$status" -eq 0 ] || { cat "$work/update.err" "$work/run.log"; fail "the update ended with status $status"; }
grep -q 'end .*download completed (status 0)' "$work/run.log" || fail "the log has no completed end"
grep -q 'device .*software: 1.10' "$work/run.log" || fail "the restarted meter does not report 1.10"
kill "$sim"; wait "$sim" 2>/dev/null || true; sim=""

echo "-- lintian"
lintian --fail-on error --display-info "$deb" | tee "$work/lintian.txt" || fail "lintian reports errors"
echo "package test passed"
