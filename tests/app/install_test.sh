#!/usr/bin/env bash
# `cmake --install` into a fresh prefix, then the installed program started from its desktop entry
# as a launcher would: the entry is valid, names the icon we installed and the windows' class, and
# Quennix runs in the user's state folder (made 0700), where its log lands.
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/quennix-install-XXXXXX")
xvfb=""
quennix=""
cleanup() {
  [ -n "$quennix" ] && kill -TERM "$quennix" 2>/dev/null && wait "$quennix" 2>/dev/null
  [ -n "$xvfb" ] && kill -TERM "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# A home of the test's own: nothing of the user's is read or written.
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config"
export XDG_CACHE_HOME="$work/home/.cache" XDG_RUNTIME_DIR="$work/runtime" XDG_STATE_HOME="$work/home/.local/state"
export GSETTINGS_BACKEND=memory
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 0700 "$XDG_RUNTIME_DIR"

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
entry="$prefix/share/applications/quennix.desktop"
for f in bin/quennix bin/quennix-signaling-server share/icons/hicolor/256x256/apps/quennix.png; do
  [ -f "$prefix/$f" ] || fail "not installed: $f"
done
[ -x "$prefix/bin/quennix-signaling-server" ] || fail "the signaling server is not executable"
"$prefix/bin/quennix-signaling-server" --help >/dev/null || fail "the installed signaling server does not start"
# The icon: a 256 x 256 PNG.
size=$(od -An -tu1 -j16 -N8 "$prefix/share/icons/hicolor/256x256/apps/quennix.png" | tr -s ' ')
[ "$size" = " 0 0 1 0 0 0 1 0" ] || fail "the icon is not 256 x 256: $size"
desktop-file-validate "$entry" || fail "desktop-file-validate refuses $entry"
key() { sed -n "s/^$1=//p" "$entry"; }
[ "$(key Categories)" = "Network;RemoteAccess;" ] || fail "Categories=$(key Categories)"
[ "$(key Icon)" = "quennix" ] || fail "Icon=$(key Icon)"
for k in Name Comment; do [ -n "$(key $k)" ] || fail "no $k"; done
exec_line=$(key Exec)
launcher=${exec_line#\"}
launcher=${launcher%\"}
[ -x "$launcher" ] || fail "Exec names no program: $exec_line"

# Started from the entry on a display of its own, from a working folder that must stay empty.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$work/display")"
mkdir "$work/started-from"
state="$XDG_STATE_HOME/quennix"
(cd "$work/started-from" && QUENNIX_SIGNALING_URL=ws://127.0.0.1:9/ exec "$launcher" >"$work/console.txt" 2>&1) &
quennix=$!
for _ in $(seq 300); do grep -qs "=== Quennix Starting ===" "$state/Quennix.log" && break; sleep 0.1; done
grep -qs "=== Quennix Starting ===" "$state/Quennix.log" || fail "no log in $state: $(cat "$work/console.txt")"
[ "$(stat -c %a "$state")" = 700 ] || fail "the state folder is $(stat -c %a "$state"), not 700"
[ -z "$(ls -A "$work/started-from")" ] || fail "files in the folder it was started from: $(ls -A "$work/started-from")"
[ ! -e "$HOME/Quennix.log" ] || fail "a log in the home folder"
# The launcher's StartupWMClass is the class of the main window.
window=""
for _ in $(seq 100); do
  window=$(xdotool search --onlyvisible --pid "$quennix" --name '^Quennix$' 2>/dev/null | head -1) && [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || fail "no main window"
class=$(xprop -id "$window" WM_CLASS | sed 's/.*", "\(.*\)"$/\1/')
[ "$class" = "$(key StartupWMClass)" ] || fail "the window's class is $class, the entry says $(key StartupWMClass)"
kill -TERM "$quennix"
wait "$quennix" || fail "exit code $? after SIGTERM"
quennix=""
[ "$(tail -n 1 "$state/Quennix.log" | sed 's/.*\] //')" = "Quennix terminated." ] || fail "the log does not end in order"
echo "installed and started from its desktop entry: all well"
