#!/usr/bin/env bash
# The Windows installer under Wine, run by scripts/test-windows.sh (mode "installer") in
# a fresh throw-away profile with no WebView2 runtime. The installer is built here from
# the program in BUILD with packaging/windows/make-installer.sh, then:
#   - a silent install writes the program, the Start-menu and desktop shortcuts and the
#     uninstall entry under HKCU;
#   - the installed orv-launcher.exe (the shipped program, no test seams) explains that
#     the runtime is missing on standard error and ends with a non-zero status;
#   - installing again keeps the player's data (games.json and the local data folder);
#   - a silent uninstall removes the program, the shortcuts and the entry and keeps the
#     player's data;
#   - an installer carrying a bootstrapper runs it only where no runtime is registered.
#   installer_test.sh WINE BUILD WORK      (WINESERVER and WINEPREFIX set by the caller)
set -uo pipefail
WINE=$1 BUILD=$2 WORK=$3
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
IDENT=dud.edodiroridu.duz
KEY="HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$IDENT"
failures=0

fail() {
  echo "installer: FAILED: $*"
  failures=$((failures + 1))
}

if ! setup=$(bash "$ROOT/packaging/windows/make-installer.sh" "$BUILD" "$WORK/installer" 2>"$WORK/makensis.log"); then
  cat "$WORK/makensis.log"
  echo "installer: FAILED: makensis could not build the installer"
  exit 1
fi
version=$(basename "$setup" .exe)
version=${version#OrvLauncher-Setup-}

# run NAME PROGRAM ARGS...: a Windows program, then Wine's server waits until every
# process it started has ended (the uninstaller starts a copy of itself and returns).
run() {
  local name=$1
  shift
  timeout 120 "$WINE" "$@" >"$WORK/$name.out" 2>&1 </dev/null
  echo $? >"$WORK/$name.status"
  timeout 120 "$WINESERVER" -w
}

# The profile's folders as Unix paths.
IFS=$'\n' read -r -d '' local_windows appdata_windows profile_windows < <(
  "$WINE" cmd /c 'echo %LOCALAPPDATA%&echo %APPDATA%&echo %USERPROFILE%' </dev/null 2>/dev/null | tr -d '\r'; printf '\0')
IFS=$'\n' read -r -d '' local_unix appdata_unix profile_unix < <(
  "$WINE" winepath -u "$local_windows" "$appdata_windows" "$profile_windows" 2>/dev/null; printf '\0')
if [ -z "$local_unix" ] || [ -z "$appdata_unix" ] || [ -z "$profile_unix" ]; then
  echo "installer: FAILED: the profile's folders are unknown"
  exit 1
fi
instdir="$local_unix/Programs/Orv Launcher"
start_menu="$appdata_unix/Microsoft/Windows/Start Menu/Programs/Orv Launcher.lnk"
desktop="$profile_unix/Desktop/Orv Launcher.lnk"

# reg_value NAME: the value's type and data in the uninstall entry ("REG_SZ Orv Launcher")
reg_value() {
  sed -n "s/^ *$1 \{2,\}\(REG_[A-Z_]*\) \{2,\}\(.*\)$/\1 \2/p" "$WORK/key.txt" | tr -d '\r'
}

# expect_value NAME TYPE DATA
expect_value() {
  local got
  got=$(reg_value "$1")
  [ "$got" = "$2 $3" ] || fail "$1 is \"$got\", not \"$2 $3\""
}

# --- Silent install ---
run install "$setup" /S
[ "$(cat "$WORK/install.status")" = 0 ] || fail "install: exit status $(cat "$WORK/install.status")"
for f in orv-launcher.exe WebView2Loader.dll uninstall.exe; do
  [ -f "$instdir/$f" ] || fail "install: $f is not in $instdir"
done
cmp -s "$BUILD/orv-launcher.exe" "$instdir/orv-launcher.exe" || fail "install: orv-launcher.exe differs from the build's"
for lnk in "$start_menu" "$desktop"; do
  if [ ! -f "$lnk" ]; then
    fail "install: no shortcut $lnk"
  elif ! iconv -f UTF-16LE -t UTF-8 "$lnk" 2>/dev/null | grep -qaF 'Orv Launcher\orv-launcher.exe' &&
       ! grep -qaF 'Orv Launcher\orv-launcher.exe' "$lnk"; then
    fail "install: $lnk does not start the installed program"
  fi
done
"$WINE" reg query "$KEY" >"$WORK/key.txt" 2>&1 || fail "install: no uninstall entry $KEY"
instdir_windows="$local_windows\\Programs\\Orv Launcher"
expect_value DisplayName REG_SZ "Orv Launcher"
expect_value DisplayVersion REG_SZ "$version"
expect_value Publisher REG_SZ "Orv Launcher"
expect_value DisplayIcon REG_SZ "$instdir_windows\\orv-launcher.exe,0"
expect_value InstallLocation REG_SZ "$instdir_windows"
expect_value UninstallString REG_SZ "\"$instdir_windows\\uninstall.exe\""
expect_value QuietUninstallString REG_SZ "\"$instdir_windows\\uninstall.exe\" /S"
expect_value NoModify REG_DWORD 0x1
expect_value NoRepair REG_DWORD 0x1
# EstimatedSize in KB: the installed files' size, give or take the rounding of each file.
size_kb=$(( ($(find "$instdir" -type f -printf '%s+') 0) / 1024 ))
estimated=$(reg_value EstimatedSize)
case "$estimated" in
  "REG_DWORD 0x"*) estimated=$((${estimated#REG_DWORD })) ;;
  *) estimated=-1 ;;
esac
[ "$estimated" -ge $((size_kb - 3)) ] && [ "$estimated" -le $((size_kb + 3)) ] ||
  fail "EstimatedSize is $(reg_value EstimatedSize), the folder holds $size_kb KB"
[ "$failures" -ne 0 ] || echo "installer: silent install: program, shortcuts and uninstall entry in place ($size_kb KB)"

# --- The installed program without a runtime ---
(cd "$instdir" && timeout 60 "$WINE" ./orv-launcher.exe >"$WORK/start.out" 2>"$WORK/start.err" </dev/null)
status=$?
if [ "$status" -eq 124 ]; then
  fail "start: still running after 60 s"
elif [ "$status" -eq 0 ]; then
  fail "start: exit status 0"
fi
grep -qF "error running Orv Launcher: the Microsoft Edge WebView2 Runtime is not installed" "$WORK/start.err" ||
  fail "start: standard error lacks the missing runtime: $(cat "$WORK/start.err")"
[ "$failures" -ne 0 ] || echo "installer: installed program without a runtime: error printed, exit status $status"

# --- Installing again over it keeps the player's data ---
mkdir -p "$appdata_unix/$IDENT" "$local_unix/$IDENT/downloads"
printf '{"games":[{"id":"planted","path":"D:\\\\Games\\\\Planted"}]}\n' >"$appdata_unix/$IDENT/games.json"
printf 'partial archive\n' >"$local_unix/$IDENT/downloads/vidadavevuz_game_7.zip"
(cd "$appdata_unix/$IDENT" && cat games.json) >"$WORK/games.json.planted"
data_listing() {
  (cd "$appdata_unix/$IDENT" && find . -type f -exec sha256sum {} + | sort)
  (cd "$local_unix/$IDENT" && find . -type f -exec sha256sum {} + | sort)
}
data_listing >"$WORK/data.before"
run reinstall "$setup" /S
[ "$(cat "$WORK/reinstall.status")" = 0 ] || fail "reinstall: exit status $(cat "$WORK/reinstall.status")"
[ -f "$instdir/orv-launcher.exe" ] || fail "reinstall: the program is gone"
data_listing >"$WORK/data.after"
cmp -s "$WORK/data.before" "$WORK/data.after" || fail "reinstall: the player's data changed: $(diff "$WORK/data.before" "$WORK/data.after")"
[ "$failures" -ne 0 ] || echo "installer: installed again: the player's data kept"

# --- Silent uninstall ---
run uninstall "$instdir/uninstall.exe" /S
[ "$(cat "$WORK/uninstall.status")" = 0 ] || fail "uninstall: exit status $(cat "$WORK/uninstall.status")"
[ ! -e "$instdir" ] || fail "uninstall: $instdir is still there: $(ls -A "$instdir")"
[ ! -e "$start_menu" ] || fail "uninstall: the Start-menu shortcut is still there"
[ ! -e "$desktop" ] || fail "uninstall: the desktop shortcut is still there"
"$WINE" reg query "$KEY" >/dev/null 2>&1 && fail "uninstall: the uninstall entry is still there"
data_listing >"$WORK/data.uninstalled"
cmp -s "$WORK/data.before" "$WORK/data.uninstalled" || fail "uninstall: the player's data changed: $(diff "$WORK/data.before" "$WORK/data.uninstalled")"
[ "$failures" -ne 0 ] || echo "installer: silent uninstall: program, shortcuts and entry removed, the player's data kept"

# --- The WebView2 bootstrapper ---
# An installer carrying a stand-in bootstrapper (the launch probe, which writes
# launched.txt into its working folder, the install folder) runs it where the runtime's
# `pv` is missing, and not where it is registered for the player.
if ! setup_bootstrapper=$(WEBVIEW2_BOOTSTRAPPER="$BUILD/orv_launch_probe.exe" \
    bash "$ROOT/packaging/windows/make-installer.sh" "$BUILD" "$WORK/installer-bootstrapper" 2>"$WORK/makensis.log"); then
  fail "makensis could not build the installer with a bootstrapper: $(cat "$WORK/makensis.log")"
else
  run bootstrapper-missing "$setup_bootstrapper" /S
  [ -f "$instdir/launched.txt" ] || fail "bootstrapper: not run though no runtime is registered"
  rm -f "$instdir/launched.txt"
  "$WINE" reg add 'HKCU\Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}' \
    /v pv /t REG_SZ /d 131.0.2903.70 /f >/dev/null 2>&1 || fail "bootstrapper: could not register a runtime"
  run bootstrapper-present "$setup_bootstrapper" /S
  [ -f "$instdir/orv-launcher.exe" ] || fail "bootstrapper: the second install did not happen"
  [ ! -e "$instdir/launched.txt" ] || fail "bootstrapper: run though a runtime is registered"
  [ "$failures" -ne 0 ] || echo "installer: bootstrapper run where the runtime is missing, not where it is registered"
fi

[ "$failures" -eq 0 ]
