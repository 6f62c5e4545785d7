#!/usr/bin/env bash
# Builds the Debian package and checks it: its contents (dpkg-deb -c), lintian (no error;
# its other findings are printed), the menu entries (desktop-file-validate), the programs
# started from an unpacked copy (a window offscreen, the starter making the data folder),
# and, run as root, an install and a removal that leaves none of its files behind.
set -euo pipefail
cd "$(dirname "$0")/.."
deb=$(bash scripts/package.sh | tail -n 1)
echo "package: $deb ($(stat -c %s "$deb") bytes)"

contents=$(dpkg-deb -c "$deb")
for file in usr/bin/claimintake usr/bin/drugflags usr/bin/usagecalc usr/bin/setupdb usr/bin/qorvel-genmonth \
  usr/bin/qorvel-start usr/share/man/man1/usagecalc.1.gz usr/share/man/man1/qorvel-start.1.gz \
  usr/share/applications/qorvel-usagecalc.desktop usr/share/icons/hicolor/scalable/apps/qorvel-usagecalc.svg \
  usr/share/doc/qorvel/copyright; do
  grep -q " \./$file\$" <<<"$contents" || { echo "the package lacks $file"; exit 1; }
done

lintian --fail-on error --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges' || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || { echo "lintian found errors"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/root"
for entry in "$work"/root/usr/share/applications/*.desktop; do
  desktop-file-validate "$entry"
done
# The manual pages keep the Japanese of the help: no "?" where a character was lost.
for page in "$work"/root/usr/share/man/man1/*.1.gz; do
  if zcat "$page" | grep -q '??'; then echo "$(basename "$page") lost its Japanese texts"; exit 1; fi
done
# The starter makes the data folder and, at the first start, the database file with its
# tables (setupdb, beside it), then runs the program there.
HOME="$work/home" DISPLAY='' WAYLAND_DISPLAY='' "$work/root/usr/bin/qorvel-start" touch started
test -f "$work/home/qorvel/started" || { echo "qorvel-start did not run the program in ~/qorvel"; exit 1; }
test -s "$work/home/qorvel/qorvel.sqlite3" || {
  echo "qorvel-start left no database file with its tables in ~/qorvel"
  exit 1
}
# A folder that other users may write (named as ~/ with a CR at the end) is refused, and
# nothing is run.
mkdir -p "$work/home/.config/qorvel" "$work/home/shared"
chmod 1777 "$work/home/shared"
# shellcheck disable=SC2088 # the line as a user writes it
line='~/shared'
printf '%s\r\n' "$line" >"$work/home/.config/qorvel/folder"
if HOME="$work/home" DISPLAY='' WAYLAND_DISPLAY='' "$work/root/usr/bin/qorvel-start" touch started 2>/dev/null ||
  [ -e "$work/home/shared/started" ]; then
  echo "qorvel-start used a folder that other users may write"
  exit 1
fi
rm "$work/home/.config/qorvel/folder"
# A window starts (offscreen) and stays until stopped.
status=0
(cd "$work/home/qorvel" && QT_QPA_PLATFORM=offscreen timeout 5 "$work/root/usr/bin/usagecalc" >/dev/null 2>&1) || status=$?
[ "$status" -eq 124 ] || { echo "usagecalc's window did not start (exit $status)"; exit 1; }

if [ "$(id -u)" -eq 0 ] && ! dpkg-query -W qorvel >/dev/null 2>&1; then
  dpkg -i "$deb" >/dev/null
  /usr/bin/usagecalc --help >/dev/null
  dpkg -r qorvel >/dev/null
  for file in /usr/bin/usagecalc /usr/bin/qorvel-start /usr/share/applications/qorvel-usagecalc.desktop; do
    [ ! -e "$file" ] || { echo "$file is left after the removal"; exit 1; }
  done
  echo "installed and removed cleanly"
else
  echo "not installed: needs root and no qorvel package already installed"
fi
echo "package checked"
