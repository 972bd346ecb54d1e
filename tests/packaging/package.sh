#!/usr/bin/env bash
# The installed layout and the Debian package: programs, desktop entry, icon and AppStream data, and
# an installed watch that starts, with a ROM named on its command line, away from the build tree.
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
expected=(
  usr/bin/kestrel-watch usr/bin/kestrel-phone usr/bin/kestrel-run usr/bin/kestrel-lzfse usr/bin/kestrel-state
  "usr/share/applications/$id.desktop"
  "usr/share/metainfo/$id.metainfo.xml"
  "usr/share/icons/hicolor/scalable/apps/$id.svg"
)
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

# The installed watch, started from elsewhere on a ROM file, adds it and keeps running.
mkdir -p "$work/run" "$work/elsewhere"
chmod 700 "$work/run"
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
  depends=$(dpkg-deb -f "$deb" Depends)
  for package in libqt6quick6 qml6-module-qtquick-controls qml6-module-qtquick-dialogs adwaita-icon-theme; do
    grep -q "$package" <<<"$depends" || fail "the package does not depend on $package"
  done
fi
echo "package layout ok"
