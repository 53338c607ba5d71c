#!/usr/bin/env bash
# make demo: publishes the demo game with ostrel-publish, serves it with nginx on 127.0.0.1 with
# the news page and the configuration, installs a launcher folder pointed at it and starts the
# launcher window. Without a display the same patch runs with ostrel-patch in the terminal.
#
#   demo/run-demo.sh BUILD_DIR        (DEMO_PORT=8787 by default; another port when it is taken)
set -euo pipefail

BUILD_DIR=$(realpath "${1:-build-demo}")
ROOT=$(cd "$(dirname "$0")/.." && pwd)
PORT=${DEMO_PORT:-8787}
BASE="http://127.0.0.1:${PORT}"
WORK="$ROOT/demo-run"
SITE="$WORK/site"
NGINX_DIR="$WORK/nginx"
LAUNCHER="$WORK/launcher"

if (exec 3<>"/dev/tcp/127.0.0.1/${PORT}") 2>/dev/null; then
  echo "Port ${PORT} is already in use; run again with DEMO_PORT=<free port> (make demo DEMO_PORT=...)." >&2
  exit 1
fi

rm -rf "$SITE" "$NGINX_DIR" "$LAUNCHER"
mkdir -p "$SITE/ostrel/files" "$NGINX_DIR/logs" "$NGINX_DIR/tmp" "$LAUNCHER"

# The game as the publisher has it: the files in git (the client and a few data files in folders)
# plus one large generated data file, so the download shows progress.
STAGE="$WORK/game-stage"
rm -rf "$STAGE"
cp -a "$ROOT/demo/game" "$STAGE"
python3 - "$STAGE/data/world.pak" <<'PY'
import random, sys
rng = random.Random(1)
with open(sys.argv[1], "wb") as f:
    for _ in range(48):
        f.write(rng.randbytes(1 << 20))
PY

PUBLISH="$BUILD_DIR/tools/ostrel-publish"
"$PUBLISH" crclist "$STAGE" "$SITE/ostrel/files" 1.0.0
sed "s#@BASE@#${BASE}#g" "$ROOT/demo/server/config.xml.in" > "$SITE/ostrel/config.xml"
# The release is signed with the demo publisher's key (demo/demo-key.sh), which the demo's
# launchers carry: they take nothing from the server that it did not sign. The serial is the
# time, so every demo run is a newer release than the last.
KEY="$BUILD_DIR/demo-publisher/demo.key"
if [ -f "$KEY" ]; then
  SERIAL=$(date +%s)
  "$PUBLISH" sign-set "$KEY" "$SITE/ostrel/files/1.0.0" "Skyward Demo" "$SERIAL"
  "$PUBLISH" sign-config "$KEY" "$SITE/ostrel/config.xml" "Skyward Demo" "$SERIAL"
fi
# The news and notice pages with what sits beside them (images, style sheets).
cp -a "$ROOT/demo/server/." "$SITE/"
rm -f "$SITE/config.xml.in"

user_line=""
[ "$(id -u)" -eq 0 ] && user_line="user root;"
cat > "$NGINX_DIR/nginx.conf" <<CONF
${user_line}
worker_processes 1;
daemon on;
pid ${NGINX_DIR}/nginx.pid;
error_log ${NGINX_DIR}/logs/error.log;
events { worker_connections 64; }
http {
  access_log ${NGINX_DIR}/logs/access.log;
  client_body_temp_path ${NGINX_DIR}/tmp;
  proxy_temp_path ${NGINX_DIR}/tmp;
  fastcgi_temp_path ${NGINX_DIR}/tmp;
  uwsgi_temp_path ${NGINX_DIR}/tmp;
  scgi_temp_path ${NGINX_DIR}/tmp;
  types { text/html html; text/xml xml; text/css css; image/png png; image/svg+xml svg; }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:${PORT};
    root ${SITE};
  }
}
CONF
/usr/sbin/nginx -p "$NGINX_DIR" -c "$NGINX_DIR/nginx.conf"
stop_nginx() { [ -f "$NGINX_DIR/nginx.pid" ] && kill "$(cat "$NGINX_DIR/nginx.pid")" 2>/dev/null || true; }
trap stop_nginx EXIT

# The launcher folder: the programs alone; settings, locale and skin come from the archive
# appended to them. Only a port other than the shipped one needs loose files that point there.
cp "$BUILD_DIR/cli/ostrel-patch" "$LAUNCHER/"
[ -x "$BUILD_DIR/app/ostrel" ] && cp "$BUILD_DIR/app/ostrel" "$LAUNCHER/"
if [ "$PORT" != 8787 ]; then
  cat > "$LAUNCHER/Ostrel.url.xml" <<XML
<?xml version="1.0" encoding="UTF-8" standalone="no"?>
<url localConfigPath="torrent.config.xml" remoteConfigPath="${BASE}/ostrel/config.xml" languagePath="Ostrel.locale.xml"/>
XML
  # The news page and the skin's links, pointed at this port.
  printf 'IFRAME_MAIN: %s/index.html\nREGISTER: %s/\n' "$BASE" "$BASE" > "$LAUNCHER/patch.cfg"
fi

echo
echo "Demo server: ${BASE}/ostrel/config.xml (nginx, files in $SITE)"
echo "Launcher folder: $LAUNCHER"
echo

if [ -n "${DISPLAY:-}" ] && [ -x "$LAUNCHER/ostrel" ]; then
  echo "== The launcher window: accept the notice, watch the download, press Play =="
  echo "   (the demo client shows the key and arguments it received; close the launcher to end)"
  # -param is what a web portal passes for the player's session; the client receives it.
  rm -f "$LAUNCHER/game/received.txt"
  "$LAUNCHER/ostrel" -param demo-session-42 || true
  # The client prints what it received here too (it shares this terminal) and keeps it in:
  echo "(the game client's report: $LAUNCHER/game/received.txt)"
  exit 0
fi

[ -z "${DISPLAY:-}" ] && echo "(no display: the same patch with ostrel-patch in the terminal)"
echo "== First run: a fresh install =="
"$LAUNCHER/ostrel-patch" --accept-notice
echo
echo "== Second run: everything is up to date, nothing is downloaded =="
"$LAUNCHER/ostrel-patch"
echo
echo "== The game client, started from the patched folder =="
# As the launcher starts it: in its own folder.
(cd "$LAUNCHER/game" && SKYWARD_NO_WINDOW=1 python3 ./skyward --openid-authkey demo-session-42)
