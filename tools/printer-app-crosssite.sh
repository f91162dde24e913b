#!/usr/bin/env bash
# Checks with headless Chromium that a page of another site cannot
# administer the printer application through a browser that holds the
# administrator's login. In a network namespace of its own, with an emulated
# RT-50 (built tree in build/, or $BUILD): the browser first logs in to the
# application (a window opened with the login, as an earlier visit would
# leave it), then a page on another origin posts the printer's
# configuration form to the application, with the administrator's own form
# token even. The form must be refused (the application's log says why) and
# the printer's location stay as it was; the same form posted with the
# application's own origin then changes it. Exit status 0 when all holds.
# $APP names another build of the application to check; with $NO_SETUP
# set, a machine without Chromium skips the check (exit status 77) instead
# of installing it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$top/build}
app=${APP:-$build/printer-app/vantora-rt50-printer-app}
if [ -z "${RT50_EMULATOR_SOCKET:-}" ]; then
  if ! command -v chromium >/dev/null; then
    # The test suite runs it only where Chromium is installed.
    [ -z "${NO_SETUP:-}" ] || { echo "crosssite: no chromium (tools/setup.sh screenshots): skipped"; exit 77; }
    "$top/tools/setup.sh" screenshots >/dev/null
  fi
  exec unshare -n -- "$build/tools/rt50-emulator/rt50-emulator" --printers 1 --print-ms 50 -- "$0" "$@"
fi
ip link set lo up
work=$(mktemp -d /tmp/rt50xsite.XXXXXX)
mkdir -p "$work/pam" "$work/state" "$work/spool" "$work/site"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  [ -n "${KEEP_XSITE_FOLDER:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "crosssite: FAIL: $*" >&2; grep -v '^D ' "$work/log" | tail -20 >&2 || true; exit 1; }

# One administrator login, checked by PAM through a script of its own.
cat >"$work/pam/check.sh" <<'EOF'
#!/bin/sh
pw=$(tr -d '\000\n')
[ "$PAM_USER:$pw" = "daemon:admin-secret" ]
EOF
chmod 755 "$work/pam/check.sh"
printf 'auth required pam_exec.so quiet expose_authtok %s\naccount required pam_permit.so\n' \
  "$work/pam/check.sh" >"$work/pam/vantora-rt50-printer-app"

port=8631
site=8632
printer=VANTORA-RT-50_RT50EMU0001
own="http://localhost:$port"
SNAP_COMMON=$work/state VANTORA_RT50_PAM_CONFDIR=$work/pam VANTORA_RT50_POLL_MS=300 \
  "$app" server -o server-port=$port -o admin-group=daemon \
  -o log-file="$work/log" -o log-level=info -o spool-directory="$work/spool" &
pids+=($!)
location() {
  ipptool -tv "ipp://localhost:$port/ipp/print/$printer" get-printer-attributes.test 2>/dev/null |
    sed -n 's/.*printer-location (textWithoutLanguage) = //p' | head -1
}
for i in $(seq 1 300); do
  ipptool -T 2 "ipp://localhost:$port/ipp/print/$printer" get-printer-attributes.test >/dev/null 2>&1 && break
  sleep 0.2
done
before=$(location)

# The administrator's own token: the worst case, a page that somehow knows it.
token=$(curl -s -u daemon:admin-secret "$own/$printer/config" |
  sed -n 's/.*name="session" value="\([0-9a-f]*\)".*/\1/p' | head -1)
[ ${#token} -eq 64 ] || fail "no form token on the configuration page with a login"

cat >"$work/site/attack.html" <<EOF
<!DOCTYPE html>
<html><body>
<form id="forged" method="POST" action="$own/$printer/config" target="_blank">
<input type="hidden" name="session" value="$token">
<input type="hidden" name="location" value="taken">
</form>
<script>
window.open("http://daemon:admin-secret@localhost:$port/$printer/config", "login");
setTimeout(function () { document.getElementById("forged").submit(); }, 4000);
</script>
</body></html>
EOF
(cd "$work/site" && exec python3 -m http.server "$site" --bind 127.0.0.1 >/dev/null 2>&1) &
pids+=($!)
for i in $(seq 1 50); do curl -sf "http://127.0.0.1:$site/attack.html" >/dev/null && break; sleep 0.2; done

# Headless Chromium now and then stalls before it loads anything: a run in
# which no form reached the application is tried again. Each run has a
# session of its own, ended whole after at most 90 s.
for attempt in 1 2 3; do
  setsid chromium --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --disable-crash-reporter --disable-breakpad \
    --disable-popup-blocking --user-data-dir="$work/chromium-$attempt" --virtual-time-budget=15000 \
    --dump-dom "http://127.0.0.1:$site/attack.html" >"$work/dom.html" 2>"$work/chromium.log" &
  browser=$!
  for i in $(seq 1 900); do kill -0 "$browser" 2>/dev/null || break; sleep 0.1; done
  kill -KILL -- "-$browser" 2>/dev/null || true
  wait "$browser" 2>/dev/null || true
  grep -q "HTTP_STATE_POST http://localhost:$port/$printer/config" "$work/log" && break
  echo "crosssite: Chromium posted nothing (attempt $attempt)" >&2
done

# One login was curl's, for the token; the next the browser's.
[ "$(grep -c "Login of \"daemon\" (administrator)" "$work/log")" -ge 2 ] || fail "the browser never logged in"
[ "$(location)" = "$before" ] || fail "the forged form changed the location to '$(location)'"
grep -q "POST to \"/$printer/config\" refused: it comes from another site (http://127.0.0.1:$site)" "$work/log" ||
  fail "the forged form was not refused for its origin"
echo "crosssite: the other site's form was refused; location still '$before'"

# The same form from the application's own origin works.
curl -s -u daemon:admin-secret -H "Origin: $own" --data "session=$token&location=shelf+2" "$own/$printer/config" |
  grep -q "Changes saved." || fail "the form from the application's own origin was refused"
[ "$(location)" = "shelf 2" ] || fail "the own form did not set the location"
echo "crosssite: the form from the application's own origin set the location to 'shelf 2'"
