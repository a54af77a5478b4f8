#!/usr/bin/env bash
# orv-launcher.exe's start where no web view can be made, run by scripts/test-windows.sh
# in its throw-away Wine profile, which has no WebView2 runtime. The test-seam build
# records its native dialogs and the addresses it would open (ORV_TEST_DIALOGS) and
# answers them as told; each start must show the dialog that explains itself, print
# "error running Orv Launcher" on standard error and end with a non-zero exit status.
#   launcher_start_test.sh WINE BUILD WORK
set -uo pipefail
WINE=$1 BUILD=$2 WORK=$3
EXE=orv-launcher-with-test-hooks.exe
failures=0

fail() {
  echo "launcher start: FAILED: $*"
  failures=$((failures + 1))
}

# start NAME FOLDER [ANSWER]: runs the program in FOLDER, its dialogs answered ANSWER
# (default no); its dialog log, standard error and exit status end up in $WORK/NAME.*
start() {
  local name=$1 folder=$2 answer=${3:-no}
  (cd "$folder" && ORV_TEST_DIALOGS="Z:$WORK/$name.dialogs" ORV_TEST_DIALOG_ANSWER=$answer \
    timeout 120 "$WINE" "./$EXE" >"$WORK/$name.out" 2>"$WORK/$name.err" </dev/null)
  echo $? >"$WORK/$name.status"
}

# expect NAME DIALOG_TEXT ERROR_TEXT
expect() {
  local name=$1 dialog=$2 error=$3 status
  status=$(cat "$WORK/$name.status")
  [ "$status" -ne 0 ] || fail "$name: exit status 0"
  [ "$status" -ne 124 ] || fail "$name: still running after 120 s"
  if [ "$(grep -c '^dialog: ' "$WORK/$name.dialogs" 2>/dev/null)" != 1 ]; then
    fail "$name: not exactly one dialog recorded"
  elif ! grep -qF -- "$dialog" "$WORK/$name.dialogs"; then
    fail "$name: the dialog does not say \"$dialog\": $(cat "$WORK/$name.dialogs")"
  fi
  grep -qF -- "error running Orv Launcher: $error" "$WORK/$name.err" ||
    fail "$name: standard error lacks \"error running Orv Launcher: $error\": $(cat "$WORK/$name.err")"
  [ "$failures" -ne 0 ] || echo "launcher start: $name: dialog shown, error printed, exit status $status"
}

# No runtime: WebView2Loader.dll is beside the program, as the build puts it, and finds
# no runtime in the profile.
start no-runtime "$BUILD"
expect no-runtime "нужен компонент Microsoft Edge WebView2 Runtime, а он не установлен на этом компьютере.\n\nОткрыть страницу загрузки WebView2 Runtime в браузере?" \
  "the Microsoft Edge WebView2 Runtime is not installed"

# The same, answered "yes": the runtime's download page is opened (recorded), and the
# start still fails.
start no-runtime-yes "$BUILD" yes
expect no-runtime-yes "Открыть страницу загрузки WebView2 Runtime в браузере?" \
  "the Microsoft Edge WebView2 Runtime is not installed"
grep -qxF "open: https://developer.microsoft.com/microsoft-edge/webview2/" "$WORK/no-runtime-yes.dialogs" ||
  fail "no-runtime-yes: the download page was not opened: $(cat "$WORK/no-runtime-yes.dialogs")"
grep -q '^open: ' "$WORK/no-runtime.dialogs" && fail "no-runtime: a page was opened though the answer was no"

# No loader: the program alone in a folder; the system's reason is passed on.
mkdir -p "$WORK/without-loader"
cp "$BUILD/$EXE" "$WORK/without-loader/"
start no-loader "$WORK/without-loader"
expect no-loader "Не удалось открыть окно Orv Launcher: WebView2Loader.dll: " "cannot load WebView2Loader.dll: "
grep -qF "(os error 126)" "$WORK/no-loader.err" || fail "no-loader: the system's error 126 is not named: $(cat "$WORK/no-loader.err")"

# The program that ships has no seams: nothing in it reads ORV_TEST_DIALOGS.
! grep -qa ORV_TEST_DIALOGS "$BUILD/orv-launcher.exe" || fail "orv-launcher.exe carries the test seams"
grep -qa ORV_TEST_DIALOGS "$BUILD/$EXE" || fail "$EXE has no test seams"

[ "$failures" -eq 0 ]
