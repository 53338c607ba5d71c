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
#      turned-away requests included) against its configured rate;
#   9. the delta update of a 1 GiB file after 1,024 scattered overwrites of 10 KiB: the bytes and
#      requests it asks of the server (its whole run, index included), its time against the floor
#      of a safe update (a copy of the old file beside it, one curl fetching as many bytes as
#      changed as one range, and the copy flushed), and its peak memory;
#  10. the bytes of the delta update of a 1 GiB file with 4 KiB put in front, with the launcher's
#      local index of the old copy and without it;
#  12. the part of a chunk index every launcher fetches (head and chunk table), per GiB of file;
#  13. the update of a 1 GiB file that changed entirely against a fresh install of the new one.
#      (No measure 11: ostrel-patch does not report how long planning a delta takes.)
#      Measures 9 to 13 use BENCH_DELTA_MIB MiB (default 1024) in place of 1 GiB, for smoke runs.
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
# (2), no access log, files sent by the kernel, one connection kept for a whole file set. A second
# port serves the same folder with an access log of the body bytes and request line of every
# request, for the measures that count what a delta update asks of the server.
PORT=$(free_port)
DELTA_PORT=$(free_port)
DELTA_LOG="$WORK/nginx/delta.log"
mkdir -p "$WORK/site" "$WORK/nginx/tmp"
user_line=""; [ "$(id -u)" -eq 0 ] && user_line="user root;"
cat >"$WORK/nginx/nginx.conf" <<CONF
$user_line
worker_processes 2; daemon off; pid $WORK/nginx/nginx.pid; error_log $WORK/nginx/error.log;
events { worker_connections 1024; }
http { access_log off; sendfile on; tcp_nopush on; keepalive_requests 100000;
  client_body_temp_path $WORK/nginx/tmp; proxy_temp_path $WORK/nginx/tmp;
  fastcgi_temp_path $WORK/nginx/tmp; uwsgi_temp_path $WORK/nginx/tmp; scgi_temp_path $WORK/nginx/tmp;
  server { listen 127.0.0.1:$PORT; root $WORK/site; }
  log_format delta '\$body_bytes_sent "\$request"';
  server { listen 127.0.0.1:$DELTA_PORT; root $WORK/site; access_log $DELTA_LOG delta; } }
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
  publish_version "$name" 1
  rm -rf "$WORK/source/$name"
  serve_set "$name" "$files_url" "http://127.0.0.1:$PORT"
}
# publish_version NAME VERSION: publishes $WORK/source/NAME as $WORK/site/NAME/files/VERSION.
publish_version() {
  mkdir -p "$WORK/site/$1"
  # Random files draw the warning that they look compressed: expected here, kept out of sight.
  "$PUBLISH" crclist "$WORK/source/$1" "$WORK/site/$1/files" "$2" >/dev/null \
    2>"$WORK/$1.publish.log" || { cat "$WORK/$1.publish.log" >&2; exit 1; }
}
# serve_set NAME FILES_URL SITE_URL: the configuration of set NAME (version 1, from FILES_URL) and
# the launcher folder that reads it from SITE_URL.
serve_set() {
  mkdir -p "$WORK/launcher/$1"
  cat >"$WORK/site/$1/config.xml" <<XML
<torrent_config save_dir="game"><foreground_patch crcpatch_url="$2" crcversion="1"/></torrent_config>
XML
  cat >"$WORK/launcher/$1/Ostrel.url.xml" <<XML
<url localConfigPath="torrent.config.xml" remoteConfigPath="$3/$1/config.xml" languagePath="Ostrel.locale.xml"/>
XML
}
# published NAME [VERSION]: the folder of that version of set NAME (by default 1).
published() { echo "$WORK/site/$1/files/${2:-1}"; }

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
# sign_set NAME [VERSION] signs that version (by default 1) with the version as its serial, and
# the configuration, made to name that version, as a publisher does for each release.
sign_set() {
  local version=${2:-1}
  # Such a launcher also wants the program it would start to be a signed file: the set's first
  # file stands in (ostrel-patch starts nothing).
  sed -i -e 's|<torrent_config save_dir="game">|<torrent_config save_dir="game/" run_path="file00000.bin">|' \
    -e "s|crcversion=\"[0-9]*\"|crcversion=\"$version\"|" "$WORK/site/$1/config.xml"
  "$PUBLISH" sign-set "$WORK/publisher.key" "$(published "$1" "$version")" "$PRODUCT" "$version" >/dev/null
  "$PUBLISH" sign-config "$WORK/publisher.key" "$WORK/site/$1/config.xml" "$PRODUCT" "$version" >/dev/null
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
# checked NAME FOLDER [VERSION]: "" when FOLDER holds the published files of NAME (of VERSION,
# by default 1), else what differs.
checked() {
  local diff
  if diff=$("${MEASURE[@]}" same "$(published "$1" "${3:-1}")" "$2"); then echo ""; else echo "wrong result: $diff"; fi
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

if want 1 || want 2 || want 9 || want 10 || want 13; then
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

# 9 to 13: delta updates of one big file, served through the logged port. Each set is installed
# (version 1) by the keyed ostrel-patch, then the source is changed and published and signed as
# the next version, as a publisher does. A smoke run takes BENCH_DELTA_MIB=64: the overwrites of
# measure 9 keep their density (1,024 per GiB) so that the share of changed chunks stays, and its
# byte goal scales with their number; the front insertion of measure 10 costs the same bytes
# whatever the file's size, and measure 12 is given per GiB, so their goals stay; the requests and
# the ratios stay too.
DELTA_MIB=${BENCH_DELTA_MIB:-1024}
if [ "$DELTA_MIB" -eq 1024 ]; then DELTA_LABEL="1 GiB"; else DELTA_LABEL="$DELTA_MIB MiB"; fi
# delta_set NAME: set NAME of one random file of DELTA_MIB MiB, signed and installed, whose source
# stays in $WORK/source/NAME for the next version. Sets DELTA_NOTE ("" or what went wrong).
delta_set() {
  "${MEASURE[@]}" files "$WORK/source/$1" 1 $((DELTA_MIB << 20))
  publish_version "$1" 1
  serve_set "$1" "http://127.0.0.1:$DELTA_PORT/$1/files" "http://127.0.0.1:$DELTA_PORT"
  sign_set "$1"
  DELTA_NOTE=""
  "$KEYED_PATCH" --dir "$WORK/launcher/$1" --quiet >"$WORK/$1.install.log" 2>&1 ||
    DELTA_NOTE="install of version 1 failed: $(tail -n 1 "$WORK/$1.install.log")"
  [ -n "$DELTA_NOTE" ] || DELTA_NOTE=$(checked "$1" "$(game "$1")")
}
# next_version NAME VERSION: publishes and signs the source as VERSION; the previous version's
# files are no longer served.
next_version() {
  publish_version "$1" "$2"
  sign_set "$1" "$2"
  rm -rf "$(published "$1" $(($2 - 1)))"
}
# The launcher folder of set NAME as it was saved, and an access log holding only what comes next.
save_launcher() { rm -rf "$WORK/saved/$1"; mkdir -p "$WORK/saved"; cp -a "$WORK/launcher/$1" "$WORK/saved/$1"; }
restore_launcher() {
  echo "rm -rf '$WORK/launcher/$1'; cp -a '$WORK/saved/$1' '$WORK/launcher/$1'; : >'$DELTA_LOG'; sync"
}
# served: sets SERVED_BYTES, SERVED_REQUESTS and SERVED_INDEX_BYTES from the access log.
served() { read -r SERVED_BYTES SERVED_REQUESTS SERVED_INDEX_BYTES < <("${MEASURE[@]}" served "$DELTA_LOG"); }
kib() { python3 -c "print(f'{$1 / 1024:.1f}')"; }
# kept_index NAME: whether the saved launcher folder of set NAME kept a local index of its copy
# (a fresh install keeps none: the first update then reads the old copy through to plan).
kept_index() {
  if [ -d "$WORK/saved/$1/.ostrel/indexes" ]; then echo "old copy with a local index"; else
    echo "old copy without a local index"; fi
}
drop_set() { rm -rf "$WORK/site/$1" "$WORK/source/$1" "$WORK/launcher/$1" "$WORK/saved/$1"; }

# 9. Scattered overwrites: the update (best of 3, each from the launcher folder as version 1's
#    install left it) against the floor of a safe update.
if want 9; then
  delta_set scatter
  save_launcher scatter
  spans=$DELTA_MIB
  changed=$((spans * 10240))
  "${MEASURE[@]}" overwrite "$WORK/source/scatter/file00000.bin" "$spans" 10240 9
  next_version scatter 2
  rm -rf "$WORK/source/scatter"
  note=$DELTA_NOTE
  time_of 3 600 "$(restore_launcher scatter)" "$KEYED_PATCH" --dir "$WORK/launcher/scatter" --quiet
  served
  update_t=$(figure "$SECONDS_TAKEN"); update_mib=$(figure "$PEAK_MIB")
  fetched=$(figure "$(kib "$SERVED_BYTES")"); requests=$(figure "$SERVED_REQUESTS")
  [ -n "$note$FAILED" ] || note=$(checked scatter "$(game scatter)" 2)
  [ -z "$note" ] || { update_t="WRONG"; update_mib="WRONG"; fetched="WRONG"; requests="WRONG"; }
  # The floor: the old file copied beside itself, as many bytes as changed fetched as one range,
  # and the copy flushed, as a safe update flushes before it renames.
  old="$WORK/saved/scatter/game/file00000.bin"
  floor="$(game scatter)/floor.bin"
  time_of 3 600 "rm -f '$floor' '$floor.part'; sync" bash -c "cp '$old' '$floor' && \
    curl -sSf -r 0-$((changed - 1)) -o '$floor.part' \
    'http://127.0.0.1:$PORT/scatter/files/2/file00000.bin' && sync '$floor' '$floor.part'"
  floor_t=$(figure "$SECONDS_TAKEN"); floor_mib=$(figure "$PEAK_MIB")
  what="delta update of $DELTA_LABEL after $spans x 10 KiB overwrites"
  line "$what: bytes fetched vs the changed bytes" "$fetched" "$(kib "$changed")" " KiB" \
    "<=$((14 * DELTA_MIB))KiB" \
    "${note:-$(kib "$SERVED_INDEX_BYTES") KiB of it chunk index}"
  line "$what: requests vs one" "$requests" 1 " requests" "<=40requests" "$note"
  line "$what: time vs cp, curl of the changed bytes and sync" "$update_t" "$floor_t" s "<=1.3" \
    "${note:-$(kept_index scatter)}"
  line "$what: peak memory" "$update_mib" "$floor_mib" " MiB" none "reference: the floor's peak"
  drop_set scatter
fi

# 10. 4 KiB put in front, twice: the first update from the copy a fresh install left, its local
#     index folder removed; the second from the copy the first one placed, with the index it kept.
delta_front() {
  local version=$1 fetched
  "${MEASURE[@]}" prepend "$WORK/source/front/file00000.bin" 4096
  next_version front "$version"
  : >"$DELTA_LOG"
  if "$KEYED_PATCH" --dir "$WORK/launcher/front" >"$WORK/front.update.log" 2>&1; then
    served
    fetched=$(kib "$SERVED_BYTES")
    FRONT_NOTE=$(checked front "$(game front)" "$version")
    [ -n "$FRONT_NOTE" ] || grep -q "1 updated by delta" "$WORK/front.update.log" ||
      FRONT_NOTE="not updated by delta: $(grep -m 1 warning "$WORK/front.update.log" || true)"
  else
    fetched="FAILED"; FRONT_NOTE="update failed: $(tail -n 1 "$WORK/front.update.log")"
  fi
  [ -z "$FRONT_NOTE" ] || fetched="WRONG"
  FRONT_FETCHED=$fetched
}
if want 10; then
  delta_set front
  rm -rf "$WORK/launcher/front/.ostrel/indexes"
  delta_front 2
  without=$FRONT_FETCHED; without_note=${DELTA_NOTE:-$FRONT_NOTE}
  with_note=""
  [ -d "$WORK/launcher/front/.ostrel/indexes" ] || with_note="the first update kept no local index"
  delta_front 3
  with=$FRONT_FETCHED; with_note=${with_note:-$FRONT_NOTE}
  what="delta update of $DELTA_LABEL with 4 KiB put in front: bytes fetched vs the bytes put in"
  line "$what, with the local index" "$with" 4 " KiB" "<=64KiB" "$with_note"
  line "$what, without it" "$without" 4 " KiB" "<=330KiB" "$without_note"
  drop_set front
fi

# 12. What every launcher fetches of a chunk index (its head and chunk table) per GiB of file,
#     against the whole index.
if want 12; then
  "${MEASURE[@]}" files "$WORK/source/indexed" 1 $((DELTA_MIB << 20))
  publish_version indexed 1
  index=$(find "$(published indexed)/chunks" -type f ! -name list | head -n 1)
  read -r index_size index_part indexed_size < <("${MEASURE[@]}" index-part "$index")
  per_gib() { python3 -c "print(f'{$1 * 1048576 / $indexed_size:.1f}')"; }
  line "chunk index fetched by every launcher per GiB vs the whole index" "$(per_gib "$index_part")" \
    "$(per_gib "$index_size")" " KiB" "<=264KiB"
  drop_set indexed
fi

# 13. A file that changed entirely: the update (from the launcher folder as version 1's install
#     left it) against a fresh install of the new version, best of 3 each.
if want 13; then
  delta_set whole
  save_launcher whole
  rm -rf "$WORK/source/whole"
  "${MEASURE[@]}" files "$WORK/source/whole" 1 $((DELTA_MIB << 20))
  next_version whole 2
  rm -rf "$WORK/source/whole"
  note=$DELTA_NOTE
  time_of 3 600 "$(restore_launcher whole)" "$KEYED_PATCH" --dir "$WORK/launcher/whole" --quiet
  update_t=$(figure "$SECONDS_TAKEN")
  [ -n "$note$FAILED" ] || note=$(checked whole "$(game whole)" 2)
  [ -z "$note" ] || update_t="WRONG"
  index_note=$(kept_index whole)
  rm -rf "$WORK/saved/whole"
  time_of 3 600 "rm -rf '$(game whole)'; sync" "$KEYED_PATCH" --dir "$WORK/launcher/whole" --quiet
  fresh_t=$(figure "$SECONDS_TAKEN")
  fresh_note=""
  [ -n "$FAILED" ] || fresh_note=$(checked whole "$(game whole)" 2)
  [ -z "$fresh_note" ] || fresh_t="WRONG"
  line "update of $DELTA_LABEL that changed entirely vs a fresh install of it" "$update_t" "$fresh_t" \
    s "<=1.05" "${note:-${fresh_note:-$index_note}}"
  drop_set whole
fi

met=$(grep -c '^ok ' "$BENCH_RESULTS" || true)
total=$(wc -l <"$BENCH_RESULTS")
missed=$(sed -n 's/^MISSED //p' "$BENCH_RESULTS" | paste -sd ';' | sed 's/;/; /g')
echo "summary: $met of $total goals met${missed:+; missed: $missed}"
