#!/usr/bin/env bash
# The demo publisher's key: made once per demo build folder (BUILD_DIR/demo-publisher/demo.key,
# readable by its owner only) with its trust file publisher.keys, which the demo's launchers are
# built with. A real publisher makes the key once and keeps it far from any build machine.
#
#   demo/demo-key.sh BUILD_DIR
set -euo pipefail
BUILD_DIR=$(realpath "${1:-build-demo}")
KEYS="$BUILD_DIR/demo-publisher"
mkdir -p "$KEYS"
chmod 700 "$KEYS"
if [ ! -f "$KEYS/demo.key" ]; then
  public=$("$BUILD_DIR/tools/ostrel-publish" keygen "$KEYS/demo.key" 2>/dev/null)
  printf 'product Skyward Demo\nkey %s\n' "$public" > "$KEYS/publisher.keys.new"
  mv "$KEYS/publisher.keys.new" "$KEYS/publisher.keys"
fi
