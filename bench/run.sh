#!/usr/bin/env bash
# Speed of the two hot paths, as ratios against reference tools measured in the same run:
#   1. checking a cached game file by CRC-32 against zlib's CRC-32 and a plain read with cat;
#   2. a fresh install with ostrel-patch from nginx against curl fetching the same files;
#   3. the launcher window's start-up (process start to the main window mapped under Xvfb, skin
#      and news page included) against a bare wxWidgets frame program.
# Ratios near 1 mean ostrel is as fast as the reference. Build: Release, no sanitizers.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD="$ROOT/build-bench"
bash "$ROOT/scripts/install-deps.sh"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DOSTREL_SANITIZE=OFF -DOSTREL_TESTS=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target ostrel-crc-file ostrel-patch ostrel-publish \
  ostrel ostrel-map-time ostrel-bare-frame >/dev/null 2>&1

WORK=$(mktemp -d)
NGINX_PID=""
X_PIDS=()
cleanup() {
  for pid in "${X_PIDS[@]}" $NGINX_PID; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

# Best of N wall-clock seconds of a command.
best_of() {
  local n=$1; shift
  python3 - "$n" "$@" <<'PY'
import subprocess, sys, time
n = int(sys.argv[1]); cmd = sys.argv[2:]
best = None
for _ in range(n):
    t = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    d = time.perf_counter() - t
    best = d if best is None or d < best else best
print(f"{best:.4f}")
PY
}
ratio() { python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.2f}')" "$1" "$2"; }

# 1. CRC-32 of a cached 512 MiB file.
head -c $((512 << 20)) /dev/urandom > "$WORK/big.bin"
cat "$WORK/big.bin" > /dev/null
crc=$(best_of 5 "$BUILD/bench/ostrel-crc-file" "$WORK/big.bin")
cat_t=$(best_of 5 cat "$WORK/big.bin")
cat > "$WORK/zlib_crc.py" <<'PY'
import mmap, sys, zlib
with open(sys.argv[1], "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as m:
    print(f"{zlib.crc32(m):08x}")
PY
zlib_t=$(best_of 5 python3 "$WORK/zlib_crc.py" "$WORK/big.bin")
echo "crc32 of a cached 512 MiB file: ostrel ${crc}s, zlib crc32 ${zlib_t}s (ratio $(ratio "$crc" "$zlib_t")), plain read with cat ${cat_t}s (ratio $(ratio "$crc" "$cat_t"))"

# 2. A fresh install of 64 files of 4 MiB from nginx on 127.0.0.1.
mkdir -p "$WORK/game" "$WORK/site" "$WORK/nginx/tmp"
for i in $(seq -w 1 64); do head -c $((4 << 20)) /dev/urandom > "$WORK/game/part$i.bin"; done
"$BUILD/tools/ostrel-publish" crclist "$WORK/game" "$WORK/site/files" 1 >/dev/null
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat > "$WORK/site/config.xml" <<XML
<torrent_config save_dir="game"><foreground_patch crcpatch_url="http://127.0.0.1:$PORT/files" crcversion="1"/></torrent_config>
XML
user_line=""; [ "$(id -u)" -eq 0 ] && user_line="user root;"
cat > "$WORK/nginx/nginx.conf" <<CONF
$user_line
worker_processes 1; daemon off; pid $WORK/nginx/nginx.pid; error_log $WORK/nginx/error.log;
events { worker_connections 64; }
http { access_log off; client_body_temp_path $WORK/nginx/tmp; proxy_temp_path $WORK/nginx/tmp;
  fastcgi_temp_path $WORK/nginx/tmp; uwsgi_temp_path $WORK/nginx/tmp; scgi_temp_path $WORK/nginx/tmp;
  server { listen 127.0.0.1:$PORT; root $WORK/site; } }
CONF
/usr/sbin/nginx -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" &
NGINX_PID=$!
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$PORT/config.xml" >/dev/null && break; sleep 0.1; done

mkdir -p "$WORK/launcher"
cp "$BUILD/cli/ostrel-patch" "$WORK/launcher/"
cat > "$WORK/launcher/Ostrel.url.xml" <<XML
<url localConfigPath="torrent.config.xml" remoteConfigPath="http://127.0.0.1:$PORT/config.xml" languagePath="Ostrel.locale.xml"/>
XML
cat > "$WORK/install.sh" <<SH
#!/bin/sh
rm -rf "$WORK/launcher/game" && exec "$WORK/launcher/ostrel-patch" --quiet
SH
urls=""
for f in "$WORK"/game/*; do urls="$urls http://127.0.0.1:$PORT/files/1/$(basename "$f")"; done
cat > "$WORK/curl.sh" <<SH
#!/bin/sh
rm -rf "$WORK/curl-out" && mkdir -p "$WORK/curl-out" && cd "$WORK/curl-out" && exec curl -sf --remote-name-all $urls
SH
chmod +x "$WORK/install.sh" "$WORK/curl.sh"
patch_t=$(best_of 3 "$WORK/install.sh")
curl_t=$(best_of 3 "$WORK/curl.sh")
echo "fresh install of 256 MiB in 64 files: ostrel-patch ${patch_t}s, curl ${curl_t}s, ratio $(ratio "$patch_t" "$curl_t")"

# 3. Start-up of the window against a bare wxWidgets frame, on an X server of our own with a tray
#    host. The launcher folder is the one installed above (the game is up to date), with the news
#    page served by the same nginx.
Xvfb -displayfd 3 -screen 0 1024x768x24 -br -nolisten tcp 3>"$WORK/display" 2>"$WORK/xvfb.log" &
X_PIDS+=($!)
for _ in $(seq 200); do [ -s "$WORK/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$WORK/display")"
trayer --edge bottom --align right --widthtype request --height 24 >/dev/null 2>&1 &
X_PIDS+=($!)
mkdir -p "$WORK/runtime" "$WORK/home"
export XDG_RUNTIME_DIR="$WORK/runtime" HOME="$WORK/home" NO_AT_BRIDGE=1 GDK_BACKEND=x11
echo '<!DOCTYPE html><html><body style="background:#10202c;color:#e8eef2">News</body></html>' \
  > "$WORK/site/news.html"
echo "IFRAME_MAIN: http://127.0.0.1:$PORT/news.html" > "$WORK/launcher/patch.cfg"
cp "$BUILD/app/ostrel" "$WORK/launcher/"
# One start of each first, so both find the libraries and fonts in the page cache.
"$BUILD/bench/ostrel-map-time" 1 "$BUILD/bench/ostrel-bare-frame" >/dev/null
"$BUILD/bench/ostrel-map-time" 1 "$WORK/launcher/ostrel" >/dev/null
bare_t=$("$BUILD/bench/ostrel-map-time" 7 "$BUILD/bench/ostrel-bare-frame")
ostrel_t=$("$BUILD/bench/ostrel-map-time" 7 "$WORK/launcher/ostrel")
echo "start-up to the mapped window (median of 7): ostrel ${ostrel_t}s, bare wxWidgets frame ${bare_t}s, ratio $(ratio "$ostrel_t" "$bare_t")"
