#!/usr/bin/env bash
# make demo: serves the demo game on 127.0.0.1:8787 with nginx, published by ostrel-publish,
# installs a launcher folder pointed at it and brings the game up to date there.
set -euo pipefail

BUILD_DIR=$(realpath "${1:-build}")
ROOT=$(cd "$(dirname "$0")/.." && pwd)
PORT=8787
BASE="http://127.0.0.1:${PORT}"
WORK="$ROOT/demo-run"
SITE="$WORK/site"
NGINX_DIR="$WORK/nginx"
LAUNCHER="$WORK/launcher"

rm -rf "$SITE" "$NGINX_DIR" "$LAUNCHER"
mkdir -p "$SITE/ostrel/files" "$NGINX_DIR/logs" "$NGINX_DIR/tmp" "$LAUNCHER"

# The game as the publisher has it: the files in git plus one large generated data file, so the
# download shows progress.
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

"$BUILD_DIR/tools/ostrel-publish" crclist "$STAGE" "$SITE/ostrel/files" 1.0.0
sed "s#@BASE@#${BASE}#g" "$ROOT/demo/server/config.xml.in" > "$SITE/ostrel/config.xml"
cp "$ROOT/demo/server/notice.html" "$ROOT/demo/server/index.html" "$SITE/"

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
  types { text/html html; text/xml xml; }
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

# The launcher folder: the program alone; its settings come from the archive appended to it.
cp "$BUILD_DIR/cli/ostrel-patch" "$LAUNCHER/"
echo
echo "Demo server: ${BASE}/ostrel/config.xml (nginx, files in $SITE)"
echo "Launcher folder: $LAUNCHER"
echo
echo "== First run: a fresh install =="
"$LAUNCHER/ostrel-patch" --accept-notice
echo
echo "== Second run: everything is up to date, nothing is downloaded =="
"$LAUNCHER/ostrel-patch"
echo
echo "== The game client, started from the patched folder =="
sh "$LAUNCHER/game/skyward.sh"
