#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer tree (ASan + UBSan) and runs
# every test with ctest. Extra arguments go to ctest (e.g. -R Decoder).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
# Line tables (-g1) are all the sanitizers' reports use (files, lines and
# inlined frames); full debug information made the libraries' compile about
# a third slower.
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
      -DCMAKE_C_FLAGS_DEBUG="-O1 -g1" -DVX_SANITIZE=ON -DVX_BENCH=OFF -DVX_UNITY=ON -DVX_SHARED_LIBS=ON >/dev/null
cmake --build build/test -j"$(nproc)"
cd build/test
# The tests that start a private jackd share the `jackd` resource's slots:
# libjack registers at most 8 servers on the machine (each such test keeps at
# most two entries: its server and a killed one until it is cleared).
# Every core gives two slots of the `cpu` resource (the file's 16 serve a run
# by hand on eight cores): a test that works the processor takes two, one that
# mostly waits (the real program on a display, vx_test's WAITS) takes one, so
# two of those share a core.
slots=$((2 * $(nproc)))
sed -E "s/(\"cpu\": \[\{\"id\": \"0\", \"slots\": )[0-9]+/\1$slots/" ../../tests/ctest-resources.json >ctest-resources.json
ctest --output-on-failure --no-tests=error -j"$slots" --resource-spec-file "$PWD/ctest-resources.json" "$@"
