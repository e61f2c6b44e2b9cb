#!/usr/bin/env bash
# Sets up, builds, and runs the example: one event through the T4 trigger.
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
vu_install_packages
vu_build "$VU_ROOT/build/release" -DCMAKE_BUILD_TYPE=Release
"$VU_ROOT/build/release/tools/vu-t4-example"
