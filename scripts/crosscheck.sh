#!/usr/bin/env bash
# Sets up, builds, and runs the literal and the fast searches side by side
# on many events (default 10^6), comparing everything they leave behind.
#   scripts/crosscheck.sh [EVENTS [SEED]]
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
vu_install_packages
VU_TARGETS=vu-crosscheck vu_build "$VU_ROOT/build/crosscheck" -DCMAKE_BUILD_TYPE=Release
"$VU_ROOT/build/crosscheck/tests/vu-crosscheck" "${1:-1000000}" "${2:-1}"
