#!/usr/bin/env bash
# The window and the bridge of orv-launcher.exe with a stand-in runtime, run by
# scripts/test-windows.sh in a throw-away Wine profile on an Xvfb display ($DISPLAY).
# The real program (its test-seam build) starts beside the stand-in WebView2Loader.dll
# (tests/windows/webview2_standin/), which records in $WORK/<start>/standin.log what
# the program asks of the runtime and plays the page: it fetches the document, its
# first script and an unknown address through the program's request handler, posts the
# bridge's messages and reads the answers and events the program evaluates, then asks
# for close_window. This script checks that record, and that the program then ended
# with status 0; once at the profile's 96 dpi and once at 144 dpi (150 %), where the
# window's client area is 960 x 640 scaled to 1440 x 960.
#   window_standin_test.sh WINE BUILD WORK
set -uo pipefail
WINE=$1 BUILD=$2 WORK=$3
EXE=orv-launcher-with-test-hooks.exe
RUN=$WORK/standin-run
ORIGIN=https://app.orv.invalid
failures=0
NAME= LOG=

fail() {
  echo "window with a stand-in runtime: $NAME: FAILED: $*"
  failures=$((failures + 1))
}

# has LINE: the record holds exactly this line.
has() { grep -qxF -- "$1" "$LOG" || fail "not recorded: $1"; }

if [ -z "${DISPLAY:-}" ]; then
  echo "window_standin_test.sh needs a display (scripts/test-windows.sh window starts Xvfb)" >&2
  exit 1
fi
mkdir -p "$RUN"
cp "$BUILD/$EXE" "$RUN/"
cp "$BUILD/webview2-standin/WebView2Loader.dll" "$RUN/"
script=$(grep -o -m1 '<script src="[^"]*"' "$BUILD/page/index.html" | sed 's/<script src="//; s/"$//')
printf 'Not Found' >"$WORK/not-found.txt"

# start_and_check NAME DPI WIDTH HEIGHT: one start of the program, which the stand-in
# plays to its end, and the checks of what it recorded in $WORK/NAME/standin.log.
start_and_check() {
  NAME=$1
  local dpi=$2 width=$3 height=$4 status before=$failures
  mkdir -p "$WORK/$NAME"
  LOG=$WORK/$NAME/standin.log
  # Any native dialog is written to a file instead of waiting for a player.
  (cd "$RUN" && ORV_WEBVIEW2_STANDIN_LOG="Z:$LOG" ORV_TEST_DIALOGS="Z:$WORK/$NAME/dialogs" \
    timeout 120 "$WINE" "./$EXE" >"$WORK/$NAME/out" 2>"$WORK/$NAME/err" </dev/null)
  status=$?
  touch "$LOG"

  [ "$status" -ne 124 ] || fail "still running after 120 s"
  [ "$status" -eq 0 ] || fail "exit status $status after close_window: $(cat "$WORK/$NAME/err")"
  [ ! -s "$WORK/$NAME/dialogs" ] || fail "a dialog was shown: $(cat "$WORK/$NAME/dialogs")"

  # The runtime is asked for and the environment made with the program's profile folder
  # and browser arguments.
  has "loader: version asked, browser folder=(default)"
  has "loader: environment asked, browser folder=(default) options=none"
  grep -qE '^environment: user data folder=C:\\users\\[^\\]+\\AppData\\Local\\dud\.edodiroridu\.duz\\webview$' "$LOG" ||
    fail "the user data folder is not the local data folder's webview: $(grep '^environment: user data' "$LOG")"
  has "environment: browser arguments=--allow-running-insecure-content"

  # The window: 960 x 640 inside a frame that neither resizes nor maximizes; the web view
  # fills it and is shown.
  has "controller: parent class=OrvLauncherMain title=Orv Launcher client=${width}x$height dpi=$dpi top-level=1 resizable=0 maximizable=0"
  has "controller: bounds 0,0,$width,$height"
  has "controller: visible 1"
  has "page: every call answered and the event in; window visible=1 client=${width}x$height"

  # The page: the bridge script before any document, every request of the origin through
  # the program's handler, then the start page.
  has "view: add_WebMessageReceived"
  has "view: add_NavigationStarting"
  has "view: add_WebResourceRequested"
  has "view: filter $ORIGIN/* context=all"
  has "view: navigate $ORIGIN/index.html"
  if [ -f "$LOG.document-script.js" ]; then
    grep -qF "function postMessage(message) { window.chrome.webview.postMessage(message); }" "$LOG.document-script.js" ||
      fail "the document script does not post through window.chrome.webview"
    grep -qF "'hostBridge'" "$LOG.document-script.js" || fail "the document script does not define hostBridge"
    grep -qF "testing" "$LOG.document-script.js" || fail "the document script of the test build has no testing part"
  else
    fail "no script was added for new documents"
  fi

  served document "$ORIGIN/index.html" 200 OK "text/html; charset=utf-8" "$BUILD/page/index.html"
  served script "$ORIGIN/$script" 200 OK "text/javascript; charset=utf-8" "$BUILD/page/$script"
  served unknown "$ORIGIN/no-such-file.js" 404 "Not Found" "text/plain; charset=utf-8" "$WORK/not-found.txt"

  # The bridge: each call answered by its id as on Linux, the install's failure arriving
  # as an event, and close_window asked last.
  grep -qE '^script: window\.__orvHostReply&&window\.__orvHostReply\(1,\{"ok":true,"value":\[("[A-Z]:",)*"C:"(,"[A-Z]:")*\]\}\);$' "$LOG" ||
    fail "get_available_disks is not answered with the drive letters: $(grep -F '__orvHostReply(1,' "$LOG")"
  has "$(reply 2 '{"error":"command no_such_command not found","ok":false}')"
  has "$(reply 3 '{"error":"invalid args `path` for command `launch_game`: invalid type: number `5`, expected a string","ok":false}')"
  has "$(reply 4 '{"ok":true,"value":null}')"
  grep -F 'script: window.__orvDeliverHostEvents&&window.__orvDeliverHostEvents(' "$LOG" |
    grep -qF '["install_failed",{"game_id":7,"kind":"network","message":"Ошибка соединения: архив можно скачивать только по http или https"}]' ||
    fail "no install_failed event reached the page: $(grep -F '__orvDeliverHostEvents' "$LOG")"
  has 'page: post {"kind":"invoke","id":5,"command":"close_window","args":{}}'
  # The window closes its web view once the page has asked for it, and only then.
  asked=$(grep -n -m1 -F '"command":"close_window"' "$LOG" | cut -d: -f1)
  closed=$(grep -n -m1 -x 'controller: closed' "$LOG" | cut -d: -f1)
  [ -n "$closed" ] || fail "the web view was never closed"
  [ -z "$closed" ] || [ -z "$asked" ] || [ "$closed" -gt "$asked" ] || fail "the web view was closed before close_window"

  # The runtime's objects are used on the window's thread only, and every request is answered.
  ! grep -q '^wrong thread: ' "$LOG" || fail "$(grep '^wrong thread: ' "$LOG")"
  ! grep -qE '^request: .* not (answered|covered)' "$LOG" || fail "$(grep -E '^request: .* not ' "$LOG")"
  ! grep -q '^stand-in: ' "$LOG" || fail "$(grep '^stand-in: ' "$LOG")"

  if [ "$failures" -eq "$before" ]; then
    echo "window with a stand-in runtime: $NAME: ${width} x $height window at $dpi dpi, page served, bridge answered, event delivered, closed with status 0"
  else
    echo "--- what the stand-in recorded ($LOG):"
    cut -c1-400 "$LOG"
    echo "--- standard error:"
    cat "$WORK/$NAME/err"
  fi
}

# served NAME URI STATUS REASON TYPE FILE: the request's line, and its body byte-exact
# as FILE.
served() {
  local name=$1 uri=$2 status=$3 reason=$4 type=$5 file=$6 line
  line=$(grep -F "request: $uri " "$LOG")
  if [ -z "$line" ]; then
    fail "$uri was not requested"
    return
  fi
  [[ "$line" == "request: $uri status=$status reason=$reason type=$type bytes="*" saved=standin.log.$name" ]] ||
    fail "$uri: $line"
  cmp -s "$file" "$LOG.$name" || fail "$uri: the body is not $file"
}

reply() { echo "script: window.__orvHostReply&&window.__orvHostReply($1,$2);"; }

start_and_check 96dpi 96 960 640
# 150 %: the system's scale as the display settings set it for the user.
timeout 120 "$WINE" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1 ||
  fail "the profile's dpi could not be set"
start_and_check 144dpi 144 1440 960

[ "$failures" -eq 0 ]
