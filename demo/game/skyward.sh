#!/bin/sh
# The demo game client: shows what it was started with and the files it found.
cd "$(dirname "$0")" || exit 1
echo "Skyward demo client started with: $*"
echo "Game files:"
find . -type f | sort
