#!/usr/bin/env bash
# Sets up, then builds and runs every test twice: an optimised build with
# GCC, and a build with Clang under AddressSanitizer and
# UndefinedBehaviorSanitizer that stops at the first report.  Warnings are
# errors in both.
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
vu_install_packages

vu_build "$VU_ROOT/build/test-release" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ -DVU_WERROR=ON
ctest --test-dir "$VU_ROOT/build/test-release" --output-on-failure --parallel "$VU_JOBS"

vu_build "$VU_SANITIZE_DIR" "${VU_SANITIZE_CONFIG[@]}"
env "${VU_SANITIZE_ENV[@]}" ctest --test-dir "$VU_SANITIZE_DIR" --output-on-failure --parallel "$VU_JOBS"

echo "All tests passed."
