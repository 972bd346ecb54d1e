#!/usr/bin/env bash
# The installed layout and the Debian package: programs, their manual pages, desktop entry, icon,
# AppStream data, copyright file and changelog, and an installed watch that starts, with a ROM named
# on its command line, away from the build tree.
# Usage: package.sh BUILD_DIR ROM
set -euo pipefail
build=$(cd "$1" && pwd)
rom=$2
work=$(mktemp -d)
watch_pid=
trap '[ -n "$watch_pid" ] && kill "$watch_pid" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

root="$work/root"
DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null
id=org.kestrel.Watch
programs=(kestrel-watch kestrel-phone kestrel-run kestrel-lzfse kestrel-state)
man=usr/share/man/man1
doc=usr/share/doc/kestrel
expected=(
  "usr/share/applications/$id.desktop"
  "usr/share/metainfo/$id.metainfo.xml"
  "usr/share/icons/hicolor/scalable/apps/$id.svg"
  "$doc/copyright" "$doc/changelog.gz"
)
for program in "${programs[@]}"; do expected+=("usr/bin/$program" "$man/$program.1.gz"); done
for path in "${expected[@]}"; do
  [ -e "$root/$path" ] || fail "$path is not installed"
done
# Nothing else: no static libraries, headers or test programs.
actual=$(cd "$root" && find . -type f | sed 's|^\./||' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
[ "$actual" = "$wanted" ] || fail "installed files differ: $(diff <(echo "$wanted") <(echo "$actual") | tr '\n' ' ')"

desktop="$root/usr/share/applications/$id.desktop"
grep -qx "Exec=kestrel-watch %F" "$desktop" || fail "the desktop entry does not start kestrel-watch"
grep -qx "Icon=$id" "$desktop" || fail "the desktop entry does not name the icon"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate"
else
  echo "desktop-file-validate is not installed: the entry is not validated"
fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"
else
  echo "appstreamcli is not installed: the metadata is not validated"
fi
grep -q "<release version=\"[0-9]" "$root/usr/share/metainfo/$id.metainfo.xml" || fail "no release version"
if readelf -d "$root/usr/bin/kestrel-watch" | grep -q "$build"; then fail "the installed watch points into the build tree"; fi

# Gzip files with a time stamp in them would make two builds of one tree differ.
for path in "${expected[@]}"; do
  [[ $path == *.gz ]] || continue
  [ "$(od -An -tu4 -j4 -N4 "$root/$path" | tr -d ' ')" = 0 ] || fail "$path carries a time stamp"
done

# Each program's manual page names the program and every option its own help lists.
mkdir -p "$work/run"
chmod 700 "$work/run"
help_of() {
  case $1 in
  kestrel-lzfse) "$root/usr/bin/$1" -h ;;
  *) XDG_RUNTIME_DIR="$work/run" QT_QPA_PLATFORM=offscreen "$root/usr/bin/$1" --help ;;
  esac
}
for program in "${programs[@]}"; do
  page="$root/$man/$program.1.gz"
  text=$(gzip -dc "$page" | sed 's/\\-/-/g')
  grep -q "^\.TH ${program^^} 1 " <<<"$text" || fail "$program.1 has no title for section 1"
  grep -q "^$program - " <<<"$text" || fail "$program.1 does not name the program"
  options=$(help_of "$program" | grep -oE '(^|[][ |])--?[a-z][a-z0-9-]*' | sed 's/^[][ |]//' | sort -u)
  [ -n "$options" ] || fail "$program --help lists no options"
  for option in $options; do
    grep -qE -- "(^|[^a-z0-9-])$option([^a-z0-9-]|\$)" <<<"$text" || fail "$program.1 does not describe $option"
  done
  if command -v man >/dev/null; then
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$program.1: $warnings"
  else
    echo "man is not installed: $program.1 is not checked for roff warnings"
  fi
done

# The copyright file is machine-readable and gives the licence the AppStream data gives.
copyright="$root/$doc/copyright"
head -1 "$copyright" | grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ||
  fail "the copyright file is not in the machine-readable format"
licence=$(sed -n 's|.*<project_license>\(.*\)</project_license>.*|\1|p' "$root/usr/share/metainfo/$id.metainfo.xml")
[ -n "$licence" ] || fail "the AppStream data names no licence"
all_files=$(awk -v RS= '/^Files: \*\n/' "$copyright" | sed -n 's/^License: //p')
[ "$all_files" = "$licence" ] || fail "the copyright file gives \"$all_files\" for all files, not $licence"
awk -v RS= -v l="License: $licence" 'index($0, l "\n ") == 1 { found = 1 } END { exit !found }' "$copyright" ||
  fail "the copyright file has no text for $licence"

# The changelog's entry is the release the AppStream data names.
gzip -dc "$root/$doc/changelog.gz" >"$work/changelog"
release=$(sed -n 's|.*<release version="\([^"]*\)".*|\1|p' "$root/usr/share/metainfo/$id.metainfo.xml" | head -1)
if command -v dpkg-parsechangelog >/dev/null; then
  entry=
  for field in Source Version; do
    entry+=" $(dpkg-parsechangelog -l "$work/changelog" -S $field 2>"$work/changelog.err")"
    [ ! -s "$work/changelog.err" ] || fail "changelog: $(cat "$work/changelog.err")"
  done
  [ "$entry" = " kestrel $release" ] || fail "the changelog's entry is \"$entry\", not kestrel $release"
else
  head -1 "$work/changelog" | grep -q "^kestrel ($release) " || fail "the changelog does not start with $release"
fi

# The installed watch, started from elsewhere on a ROM file, adds it and keeps running.
mkdir -p "$work/elsewhere"
cp "$rom" "$work/elsewhere/Game.nes"
(
  cd "$work/elsewhere"
  export XDG_RUNTIME_DIR="$work/run" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" HOME="$work"
  export QT_QPA_PLATFORM=offscreen
  exec "$root/usr/bin/kestrel-watch" Game.nes >"$work/watch.log" 2>&1
) &
watch_pid=$!
for _ in $(seq 100); do
  grep -q "Added ROM file" "$work/watch.log" && break
  kill -0 "$watch_pid" 2>/dev/null || break
  sleep 0.1
done
sleep 0.5
kill -0 "$watch_pid" 2>/dev/null || { cat "$work/watch.log"; fail "the installed watch ended"; }
kill "$watch_pid"
wait "$watch_pid" || true
watch_pid=
grep -q "Added ROM file Game.nes as " "$work/watch.log" || { cat "$work/watch.log"; fail "the ROM was not added"; }
if grep -Ei "qrc:|module .* is not installed|failed to load" "$work/watch.log"; then fail "the screens did not load"; fi
grep -q '"name":"Game"' "$work/data/Kestrel/kestrel-watch/roms.json" || fail "the library does not list the ROM"

# The package itself.
if command -v cpack >/dev/null && command -v dpkg-deb >/dev/null; then
  cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack"; }
  deb=$(ls "$work"/package/kestrel_*.deb)
  contents=$(dpkg-deb -c "$deb")
  for path in "${expected[@]}"; do
    grep -q " \./$path\$" <<<"$contents" || fail "the package lacks $path"
  done
  [ "$(dpkg-deb -f "$deb" Version)" = "$release" ] || fail "the package's version is not the changelog's"
  maintainer=$(dpkg-deb -f "$deb" Maintainer)
  grep -qF -- " -- $maintainer  " "$work/changelog" || fail "the changelog is not signed by $maintainer"
  depends=$(dpkg-deb -f "$deb" Depends)
  for package in libqt6quick6 qml6-module-qtquick-controls qml6-module-qtquick-dialogs adwaita-icon-theme; do
    grep -q "$package" <<<"$depends" || fail "the package does not depend on $package"
  done
fi
echo "package layout ok"
