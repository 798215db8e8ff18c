#!/usr/bin/env bash
# Benchmarks Quillmere against Dovecot on this machine in one run (see bench/README.md).
#   bench/run.sh [compare.py options, e.g. --duration 5 --clients 32 --phases pop3,submit]
# BUILD_DIR (default build-bench) is the CMake build folder used; it is built as Release.
set -euo pipefail
BUILD_DIR=${BUILD_DIR:-build-bench}
# A relative build folder is taken from where the script was started.
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$PWD/$BUILD_DIR" ;; esac
cd "$(dirname "$0")/.."

cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target quill_loadgen >/dev/null
# Quillmere and its seed tool; when they do not build, compare.py skips the Quillmere half.
for target in quillmere quill_seed; do
    if ! cmake --build "$BUILD_DIR" -j "$(nproc)" --target "$target" >"$BUILD_DIR/bench-$target.log" 2>&1; then
        echo "note: $target did not build (see $BUILD_DIR/bench-$target.log)" >&2
    fi
done

export QUILL_BUILD_DIR="$BUILD_DIR" QUILLMERE_BIN="$BUILD_DIR/quillmere"
export PYTHONPATH="$PWD/tests/peers" PYTHONDONTWRITEBYTECODE=1
exec /usr/bin/python3 bench/compare.py --loadgen "$BUILD_DIR/bench/quill_loadgen" "$@"
