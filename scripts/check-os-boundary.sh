#!/usr/bin/env bash
# Fails, listing the offending lines, when a file under host/src includes an
# operating-system, secret-store, HTTP-library or web-engine header outside the
# folders that own it: platform/<os>/, token_store/<os>/, http/<os>/ and
# shell/<engine>/. GLib and GIO count as the system's on Linux (D-Bus in
# platform/linux/).
set -euo pipefail
cd "$(dirname "$0")/../host/src"

grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' \
    --include='*.cpp' --include='*.hpp' --include='*.h' --include='*.c' . |
awk '
BEGIN {
  # family, headers (extended regex, matched case-insensitively), folders allowed
  n = 0
  fam[++n] = "POSIX"
  hdr[n] = "(unistd|fcntl|dirent|pwd|grp|signal|iconv|strings|dlfcn|pthread|poll|termios|spawn|syslog|netdb|ifaddrs|mntent)\\.h|(sys|arpa|netinet|linux)/.*"
  ok[n] = "^(platform|token_store)/linux/|^shell/webkitgtk/"
  fam[++n] = "Win32"
  hdr[n] = "(windows|winsock|winsock2|ws2tcpip|shlobj|shlobj_core|shellapi|shlwapi|wincred|winbase|winerror|winnt|winuser|windef|objbase|combaseapi|knownfolders|io|direct|aclapi|userenv|dwmapi|shobjidl|processthreadsapi|fileapi|handleapi|synchapi|errhandlingapi|stringapiset|sddl|accctrl|ntstatus|winhttp|webview2|webview2environmentoptions)\\.h|wrl(/.*|\\.h)?|wil/.*"
  ok[n] = "^(platform|token_store|http)/windows/|^shell/webview2/"
  fam[++n] = "HTTP library"
  hdr[n] = "curl/.*"
  ok[n] = "^http/(linux|windows)/"
  fam[++n] = "secret store"
  hdr[n] = "libsecret/.*"
  ok[n] = "^token_store/linux/"
  fam[++n] = "GTK and GLib"
  hdr[n] = "(gtk|gdk|gdk-pixbuf|gio|glib|gobject|libsoup)/.*|glib\\.h|glib-object\\.h"
  ok[n] = "^shell/webkitgtk/|^token_store/linux/|^platform/linux/"
  fam[++n] = "WebKit"
  hdr[n] = "(webkit2|webkit|jsc|javascriptcore)/.*"
  ok[n] = "^shell/webkitgtk/"
  bad = 0
}
{
  line = $0
  sub(/^\.\//, "", line)
  file = line; sub(/:.*/, "", file)
  header = line
  sub(/^[^:]*:[^:]*:[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]/, "", header)
  sub(/[>"].*/, "", header)
  header = tolower(header)
  for (i = 1; i <= n; i++) {
    if (header ~ ("^(" hdr[i] ")$") && file !~ ok[i]) {
      print line "  <- " fam[i] " header outside " ok[i]
      bad = 1
    }
  }
}
END { exit bad }
' && status=0 || status=$?

if [ "$status" -ne 0 ]; then
  echo "OS boundary check failed: move these includes behind platform/, token_store/, http/<os>/ or shell/<engine>/." >&2
else
  echo "OS boundary check passed: no system, secret-store, HTTP-library or web-engine header outside its folder."
fi
exit "$status"
