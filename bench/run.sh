#!/usr/bin/env bash
# What players feel, each figure as a ratio against a reference tool measured in the same run:
#   1. a fresh install of 4 x 256 MiB from nginx against one curl fetching the same 4 URLs;
#   2. a fresh install of 1 x 1 GiB against curl, and ostrel-patch's peak memory doing it;
#      both sets are signed and fetched by an ostrel-patch that carries the bench's own publisher
#      key, so every file's SHA-256 is verified as a player's launcher verifies it;
#   3. a fresh install of 10,000 x 4 KiB against one curl fetching them one after another over
#      one connection (ostrel-patch with its default number of parallel transfers);
#   4. the same kind of set, 2,000 files, from the fault server answering every request 30 ms
#      late (a distant server), against curl one after another through the same server;
#   5. the check of 20,000 up-to-date files (a second run) against find printing size and time
#      (the whole ostrel-patch run: start-up, configuration, list, lock and check);
#   6. the CRC-32 of a cached 1 GiB file against a plain read with cat;
#   7. the launcher window's start-up (process start to the main window mapped under Xvfb, skin
#      and news page included) against a bare wxWidgets frame program;
#   8. a crowd: 300 ostrel-patch processes starting within 10 s against one nginx whose
#      limit_req and limit_conn are set low: whether every one ended up to date, whether any
#      gave up, and the peak request rate the server saw (per second, from its access log,
#      turned-away requests included) against its configured rate.
# Each line reads "<measure>: ostrel X, reference Y, ratio R (goal G) ok|MISSED"; a summary of the
# goals met ends the run. Times are the best of a few runs; peak memory is the largest resident
# size over the runs. Every install is compared byte for byte with the published files: a wrong
# result is a missed goal whatever its time. Build: Release, no sanitizers, in build-bench.
# BENCH_MEASURES="5 6" takes only the measures named (by number); unset, it takes all.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD="$ROOT/build-bench"
MEASURE=(python3 "$ROOT/bench/measure.py")
bash "$ROOT/scripts/install-deps.sh"
echo "building the Release programs in $BUILD ..."
mkdir -p "$BUILD"
if ! { cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DOSTREL_SANITIZE=OFF \
  -DOSTREL_TESTS=OFF && cmake --build "$BUILD" -j 2 --target ostrel-crc-file ostrel-patch \
  ostrel-publish ostrel ostrel-map-time ostrel-bare-frame; } >"$BUILD/bench-build.log" 2>&1; then
  tail -n 30 "$BUILD/bench-build.log"
  echo "bench: the build failed (whole output in $BUILD/bench-build.log)" >&2
  exit 1
fi
PATCH="$BUILD/cli/ostrel-patch"
PUBLISH="$BUILD/tools/ostrel-publish"
PRODUCT="Ostrel bench"

WORK=$(mktemp -d)
NGINX_PID=""
FAULT_PID=""
CROWD_NGINX_PID=""
X_PIDS=()
cleanup() {
  for pid in "${X_PIDS[@]}" $NGINX_PID $FAULT_PID $CROWD_NGINX_PID; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT
export BENCH_RESULTS="$WORK/results"
: >"$BENCH_RESULTS"

# want N: true when measure N is to be taken.
want() { [ -z "${BENCH_MEASURES:-}" ] || [[ " $BENCH_MEASURES " == *" $1 "* ]]; }

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# nginx on 127.0.0.1 serving $WORK/site: as many workers as the benchmark machine has cores
# (2), no access log, files sent by the kernel, one connection kept for a whole file set.
PORT=$(free_port)
mkdir -p "$WORK/site" "$WORK/nginx/tmp"
user_line=""; [ "$(id -u)" -eq 0 ] && user_line="user root;"
cat >"$WORK/nginx/nginx.conf" <<CONF
$user_line
worker_processes 2; daemon off; pid $WORK/nginx/nginx.pid; error_log $WORK/nginx/error.log;
events { worker_connections 1024; }
http { access_log off; sendfile on; tcp_nopush on; keepalive_requests 100000;
  client_body_temp_path $WORK/nginx/tmp; proxy_temp_path $WORK/nginx/tmp;
  fastcgi_temp_path $WORK/nginx/tmp; uwsgi_temp_path $WORK/nginx/tmp; scgi_temp_path $WORK/nginx/tmp;
  server { listen 127.0.0.1:$PORT; root $WORK/site; } }
CONF
/usr/sbin/nginx -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" &
NGINX_PID=$!
echo ok >"$WORK/site/alive"
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$PORT/alive" >/dev/null && break; sleep 0.1; done

# make_set NAME COUNT SIZE [FILES_URL]: publishes COUNT random files of SIZE bytes as the file set
# $WORK/site/NAME/files/1 (served from FILES_URL, by default nginx) and makes the launcher folder
# $WORK/launcher/NAME whose game folder is $WORK/launcher/NAME/game.
make_set() {
  local name=$1 count=$2 size=$3 files_url=${4:-http://127.0.0.1:$PORT/$1/files}
  "${MEASURE[@]}" files "$WORK/source/$name" "$count" "$size"
  mkdir -p "$WORK/site/$name" "$WORK/launcher/$name"
  # Random files draw the warning that they look compressed: expected here, kept out of sight.
  "$PUBLISH" crclist "$WORK/source/$name" "$WORK/site/$name/files" 1 >/dev/null \
    2>"$WORK/$name.publish.log" || { cat "$WORK/$name.publish.log" >&2; exit 1; }
  rm -rf "$WORK/source/$name"
  cat >"$WORK/site/$name/config.xml" <<XML
<torrent_config save_dir="game"><foreground_patch crcpatch_url="$files_url" crcversion="1"/></torrent_config>
XML
  cat >"$WORK/launcher/$name/Ostrel.url.xml" <<XML
<url localConfigPath="torrent.config.xml" remoteConfigPath="http://127.0.0.1:$PORT/$name/config.xml" languagePath="Ostrel.locale.xml"/>
XML
}
published() { echo "$WORK/site/$1/files/1"; }

# A copy of ostrel-patch that carries a publisher key made for this run (its resource archive
# with publisher.keys added, appended as the build appends it), and sign_set NAME, which signs
# set NAME and its configuration with that key: such a launcher takes only signed releases.
KEYED_PATCH="$WORK/ostrel-patch-keyed"
make_keyed_patch() {
  "$PUBLISH" keygen "$WORK/publisher.key" >"$WORK/public.txt" 2>"$WORK/keygen.log"
  printf 'product %s\nkey %s\n' "$PRODUCT" "$(head -c 64 "$WORK/public.txt")" \
    >"$WORK/publisher.keys"
  cp "$BUILD/assets/ostrel_resources.zip" "$WORK/keyed.zip"
  zip -q -j "$WORK/keyed.zip" "$WORK/publisher.keys"
  cat "$PATCH" "$WORK/keyed.zip" >"$KEYED_PATCH"
  chmod +x "$KEYED_PATCH"
}
sign_set() {
  # Such a launcher also wants the program it would start to be a signed file: the set's first
  # file stands in (ostrel-patch starts nothing).
  sed -i 's|<torrent_config save_dir="game">|<torrent_config save_dir="game/" run_path="file00000.bin">|' \
    "$WORK/site/$1/config.xml"
  "$PUBLISH" sign-set "$WORK/publisher.key" "$(published "$1")" "$PRODUCT" 1 >/dev/null
  "$PUBLISH" sign-config "$WORK/publisher.key" "$WORK/site/$1/config.xml" "$PRODUCT" 1 >/dev/null
}
game() { echo "$WORK/launcher/$1/game"; }

# time_of RUNS BUDGET PREP PROGRAM...: sets SECONDS_TAKEN, PEAK_MIB and FAILED ("" or why).
time_of() {
  local runs=$1 budget=$2 prep=$3 out
  shift 3
  out=$("${MEASURE[@]}" time --runs "$runs" --budget "$budget" --prep "$prep" -- "$@")
  read -r SECONDS_TAKEN peak status <<<"$out"
  PEAK_MIB=$(python3 -c "print(f'{$peak / 1024:.1f}')")
  FAILED=""
  [ "$status" -eq 0 ] || FAILED="FAILED(exit $status)"
}
# figure VALUE: VALUE, or why there is none.
figure() { if [ -n "$FAILED" ]; then echo "$FAILED"; else echo "$1"; fi; }
# checked NAME FOLDER: "" when FOLDER holds the published files of NAME, else what differs.
checked() {
  local diff
  if diff=$("${MEASURE[@]}" same "$(published "$1")" "$2"); then echo ""; else echo "wrong result: $diff"; fi
}
line() { "${MEASURE[@]}" line "$@"; }

# install_vs_curl NAME LABEL RUNS GOAL PROGRAM: a fresh install of set NAME by PROGRAM against
# one curl process fetching the same URLs (--remote-name-all). Sets INSTALL_* for the caller.
install_vs_curl() {
  local name=$1 label=$2 runs=$3 goal=$4 program=$5 urls=() f
  for f in "$(published "$name")"/*; do
    case "$(basename "$f")" in
    crclist | manifest | chunks) ;;
    *) urls+=("http://127.0.0.1:$PORT/$name/files/1/$(basename "$f")") ;;
    esac
  done
  time_of "$runs" 600 "rm -rf '$(game "$name")'; sync" "$program" --dir "$WORK/launcher/$name" --quiet
  local patch_t patch_mib note=""
  patch_t=$(figure "$SECONDS_TAKEN"); patch_mib=$(figure "$PEAK_MIB")
  [ -n "$FAILED" ] || note=$(checked "$name" "$(game "$name")")
  [ -z "$note" ] || { patch_t="WRONG"; patch_mib="WRONG"; }
  time_of "$runs" 600 "rm -rf '$WORK/curl-out'; mkdir '$WORK/curl-out'; sync" \
    curl -sSf --output-dir "$WORK/curl-out" --remote-name-all "${urls[@]}"
  line "fresh install of $label vs curl" "$patch_t" "$(figure "$SECONDS_TAKEN")" s "$goal" "$note"
  INSTALL_MIB=$patch_mib
  CURL_MIB=$(figure "$PEAK_MIB")
}

uptime_now=$(uptime)
echo "machine: $(nproc) cores, load at start:${uptime_now##*load average:}"

if want 1 || want 2; then
  make_keyed_patch
fi

# 1. Four big files.
if want 1; then
  make_set big4 4 $((256 << 20))
  sign_set big4
  install_vs_curl big4 "4 x 256 MiB" 3 "<=0.8" "$KEYED_PATCH"
  line "peak memory, fresh install of 4 x 256 MiB" "$INSTALL_MIB" "$CURL_MIB" " MiB" none \
    "reference: curl's peak"
  rm -rf "$WORK/site/big4" "$(game big4)" "$WORK/curl-out"
fi

# 2. One 1 GiB file; its published copy is also the cached file of measure 6.
if want 2 || want 6; then
  make_set big1 1 $((1 << 30))
fi
if want 2; then
  sign_set big1
  install_vs_curl big1 "1 x 1 GiB" 3 "<=1.0" "$KEYED_PATCH"
  line "peak memory, fresh install of 1 x 1 GiB" "$INSTALL_MIB" "$CURL_MIB" " MiB" "<=32MiB" \
    "reference: curl's peak"
  rm -rf "$(game big1)" "$WORK/curl-out"
fi

# 3. Many small files: ostrel-patch (parallel transfers) against curl one after another over one
#    connection.
small_vs_curl() {
  local name=$1 label=$2 runs=$3 budget=$4 base=$5 goal=$6 note=""
  "${MEASURE[@]}" curl-config "$(published "$name")" "$base" "$WORK/curl-out" >"$WORK/$name.curl"
  time_of "$runs" "$budget" "rm -rf '$(game "$name")'; sync" "$PATCH" --dir "$WORK/launcher/$name" --quiet
  local patch_t
  patch_t=$(figure "$SECONDS_TAKEN")
  [ -n "$FAILED" ] || note=$(checked "$name" "$(game "$name")")
  [ -z "$note" ] || patch_t="WRONG"
  time_of "$runs" "$budget" "rm -rf '$WORK/curl-out'; sync" curl -sSf --create-dirs -K "$WORK/$name.curl"
  line "$label" "$patch_t" "$(figure "$SECONDS_TAKEN")" s "$goal" "$note"
  rm -rf "$WORK/curl-out"
}
if want 3; then
  make_set small 10000 4096
  small_vs_curl small "fresh install of 10,000 x 4 KiB vs sequential curl" 5 60 \
    "http://127.0.0.1:$PORT/small/files/1" "<=0.8"
  rm -rf "$WORK/site/small" "$(game small)"
fi

# 4. 2,000 small files from a server that answers every request 30 ms late. curl one after
#    another takes a minute: it runs once, and ostrel-patch again only while it is quick.
if want 4; then
  FAULT_PORT_FILE="$WORK/fault.port"
  mkdir -p "$WORK/site/slow"
  python3 -u "$ROOT/tests/integration/fault_server.py" --root "$WORK/site/slow" \
    --log "$WORK/fault.log" --delay-ms 30 >"$FAULT_PORT_FILE" &
  FAULT_PID=$!
  for _ in $(seq 100); do [ -s "$FAULT_PORT_FILE" ] && break; sleep 0.1; done
  FAULT_PORT=$(awk '/^PORT/ {print $2}' "$FAULT_PORT_FILE")
  make_set slow 2000 4096 "http://127.0.0.1:$FAULT_PORT/files"
  small_vs_curl slow "fresh install of 2,000 x 4 KiB with 30 ms replies vs sequential curl" 3 20 \
    "http://127.0.0.1:$FAULT_PORT/files/1" "<=0.3"
  kill "$FAULT_PID" 2>/dev/null || true
  FAULT_PID=""
fi

# 5. The check of 20,000 up-to-date files: a second run on an installed set.
if want 5; then
  make_set many 20000 1024
  time_of 1 600 "" "$PATCH" --dir "$WORK/launcher/many" --quiet
  if [ -n "$FAILED" ]; then note="first install $FAILED"; else note=$(checked many "$(game many)"); fi
  time_of 5 60 "" "$PATCH" --dir "$WORK/launcher/many" --quiet
  check_t=$(figure "$SECONDS_TAKEN")
  [ -n "$note" ] || note=$(checked many "$(game many)")
  [ -z "$note" ] || check_t="WRONG"
  time_of 5 60 "" find "$(game many)" -printf '%s %T@\n'
  line "check of 20,000 up-to-date files vs find" "$check_t" "$(figure "$SECONDS_TAKEN")" s "<=1.2" "$note"
fi

# 6. The CRC-32 of a cached 1 GiB file.
if want 6; then
  BIG_FILE=$(find "$(published big1)" -type f ! -name crclist ! -name manifest ! -path '*/chunks/*' | head -n 1)
  cat "$BIG_FILE" >/dev/null
  time_of 3 60 "" "$BUILD/bench/ostrel-crc-file" "$BIG_FILE"
  crc_t=$(figure "$SECONDS_TAKEN")
  time_of 3 60 "" cat "$BIG_FILE"
  line "CRC-32 of a cached 1 GiB file vs cat" "$crc_t" "$(figure "$SECONDS_TAKEN")" s "<=1.25"
  rm -rf "$WORK/site/big1"
fi

# 7. Start-up of the window against a bare wxWidgets frame, on an X server of our own with a tray
#    host. The launcher folder holds an installed, up-to-date set, with the news page served by
#    the same nginx.
if want 7; then
  make_set window 64 $((64 << 10))
  time_of 1 600 "" "$PATCH" --dir "$WORK/launcher/window" --quiet
  Xvfb -displayfd 3 -screen 0 1024x768x24 -br -nolisten tcp 3>"$WORK/display" 2>"$WORK/xvfb.log" &
  X_PIDS+=($!)
  for _ in $(seq 200); do [ -s "$WORK/display" ] && break; sleep 0.05; done
  DISPLAY=":$(cat "$WORK/display")"
  export DISPLAY
  trayer --edge bottom --align right --widthtype request --height 24 >/dev/null 2>&1 &
  X_PIDS+=($!)
  mkdir -p "$WORK/runtime" "$WORK/home"
  chmod 700 "$WORK/runtime" # the launcher keeps its locks only in a private runtime folder
  export XDG_RUNTIME_DIR="$WORK/runtime" HOME="$WORK/home" NO_AT_BRIDGE=1 GDK_BACKEND=x11
  echo '<!DOCTYPE html><html><body style="background:#10202c;color:#e8eef2">News</body></html>' \
    >"$WORK/site/news.html"
  echo "IFRAME_MAIN: http://127.0.0.1:$PORT/news.html" >"$WORK/launcher/window/patch.cfg"
  cp "$BUILD/app/ostrel" "$WORK/launcher/window/"
  # One start of each first, so both find the libraries and fonts in the page cache.
  "$BUILD/bench/ostrel-map-time" 1 "$BUILD/bench/ostrel-bare-frame" >/dev/null
  "$BUILD/bench/ostrel-map-time" 1 "$WORK/launcher/window/ostrel" >/dev/null
  bare_t=$("$BUILD/bench/ostrel-map-time" 7 "$BUILD/bench/ostrel-bare-frame")
  ostrel_t=$("$BUILD/bench/ostrel-map-time" 7 "$WORK/launcher/window/ostrel")
  line "start-up to the mapped window (median of 7) vs a bare wxWidgets frame" "$ostrel_t" "$bare_t" \
    s "<=1.5"
fi

# 8. A crowd after a release: 300 launchers start within 10 s, 30 a second, against a server
#    that takes CROWD_RATE requests a second (a small burst above it) and few connections at
#    once, and answers the rest 503 with Retry-After, as a CDN under load does. Their politeness
#    is the peak rate of requests the server sees, turned-away ones included.
if want 8; then
  CROWD_PORT=$(free_port)
  CROWD_RATE=40
  mkdir -p "$WORK/crowd/nginx/tmp"
  cat >"$WORK/crowd/nginx/nginx.conf" <<CONF
$user_line
worker_processes 1; daemon off; pid $WORK/crowd/nginx/nginx.pid;
error_log $WORK/crowd/nginx/error.log crit;
events { worker_connections 4096; }
http { log_format crowd '\$msec \$status'; access_log $WORK/crowd/access.log crowd;
  client_body_temp_path $WORK/crowd/nginx/tmp; proxy_temp_path $WORK/crowd/nginx/tmp;
  fastcgi_temp_path $WORK/crowd/nginx/tmp; uwsgi_temp_path $WORK/crowd/nginx/tmp;
  scgi_temp_path $WORK/crowd/nginx/tmp;
  limit_req_zone \$server_port zone=crowd:1m rate=${CROWD_RATE}r/s;
  limit_conn_zone \$server_port zone=crowdconn:1m;
  server { listen 127.0.0.1:$CROWD_PORT; root $WORK/site;
    limit_req zone=crowd burst=$((CROWD_RATE / 4)) nodelay; limit_conn crowdconn 32;
    error_page 503 @busy;
    location @busy { add_header Retry-After 2 always; return 503; } } }
CONF
  /usr/sbin/nginx -p "$WORK/crowd/nginx" -c "$WORK/crowd/nginx/nginx.conf" &
  CROWD_NGINX_PID=$!
  make_set crowd 8 16384 "http://127.0.0.1:$CROWD_PORT/crowd/files"
  sed -i "s|http://127.0.0.1:$PORT/crowd/|http://127.0.0.1:$CROWD_PORT/crowd/|" \
    "$WORK/launcher/crowd/Ostrel.url.xml"
  for _ in $(seq 100); do curl -sf "http://127.0.0.1:$CROWD_PORT/alive" >/dev/null && break; sleep 0.1; done
  : >"$WORK/crowd/access.log"
  read -r up gave_up unfinished peak requests busy < <("${MEASURE[@]}" crowd "$PATCH" \
    "$WORK/launcher/crowd" "$WORK/crowd/launchers" 300 10 "$(published crowd)" \
    "$WORK/crowd/access.log")
  crowd_peak=$peak
  [ "$up" -eq 300 ] || crowd_peak="WRONG"
  line "crowd of 300 launchers: peak requests a second vs the server's rate" "$crowd_peak" \
    "$CROWD_RATE" " req/s" "<=1.5" \
    "$up of 300 up to date, $gave_up gave up, $unfinished unfinished; $requests requests, $busy turned away"
  kill "$CROWD_NGINX_PID" 2>/dev/null || true
  CROWD_NGINX_PID=""
fi

met=$(grep -c '^ok ' "$BENCH_RESULTS" || true)
total=$(wc -l <"$BENCH_RESULTS")
missed=$(sed -n 's/^MISSED //p' "$BENCH_RESULTS" | paste -sd ';' | sed 's/;/; /g')
echo "summary: $met of $total goals met${missed:+; missed: $missed}"
