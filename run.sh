#!/usr/bin/env bash
# Installs what is missing, builds the release tree and starts Vellmix.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVX_SANITIZE=OFF >/dev/null
cmake --build build/release -j"$(nproc)" --target vellmix
exec ./build/release/vellmix "$@"
