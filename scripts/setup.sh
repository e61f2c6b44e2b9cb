# Sourced by the other scripts: installs the Debian packages the build needs
# and configures and builds one tree.
set -euo pipefail

VU_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
VU_JOBS=${VU_JOBS:-$(nproc)}

# Every package the build, the tests, the tools and the benchmarks use.
VU_PACKAGES=(cmake ninja-build g++ clang libclang-rt-14-dev pkg-config libgtest-dev libgmock-dev
             libsimdjson-dev libfmt-dev libcli11-dev libmimalloc-dev libxml2-utils libbenchmark-dev time zlib1g-dev
             chromium libhdf5-dev python3 python3-h5py python3-pandas python3-dev python3-numpy
             pybind11-dev python3-pybind11 python3-pytest python3-distributed python3-tqdm
             python3-matplotlib)

vu_install_packages() {
  local missing=()
  for package in "${VU_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  echo "Installing ${missing[*]}" >&2
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
}

# The Clang tree under AddressSanitizer and UndefinedBehaviorSanitizer, with
# the fuzz targets: its directory, configuration and run-time options.
VU_SANITIZE_DIR=$VU_ROOT/build/test-sanitize
VU_SANITIZE_CONFIG=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DVU_WERROR=ON -DVU_SANITIZE=ON)
VU_SANITIZE_ENV=(ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=1
                 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1)
# The Clang tree with the fuzz targets only, optimised and without the
# sanitizers: several times the executions per second, for long runs
# (scripts/fuzz.sh with VU_FUZZ_TREE=plain).
VU_FUZZ_PLAIN_DIR=$VU_ROOT/build/fuzz-plain
VU_FUZZ_PLAIN_CONFIG=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ -DVU_WERROR=ON -DVU_FUZZERS=ON)

# vu_build DIR [cmake options...]: configures DIR (once) and builds it:
# every target, or only those named in VU_TARGETS (space-separated).
# Builds the benchmarks in Release and names their places: bin (the
# benchmark programs), tools (vu-select and vu-sim of that build), results
# (created) and runs (the simulated files).
vu_build_benchmarks() {
  vu_build "$VU_ROOT/build/bench" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVU_BENCHMARKS=ON
  bin="$VU_ROOT/build/bench/bench"
  tools="$VU_ROOT/build/bench/tools"
  results="$VU_ROOT/build/bench-results"
  runs="$VU_ROOT/build/bench-run"
  mkdir -p "$results"
}

vu_build() {
  local dir=$1
  shift
  cmake -S "$VU_ROOT" -B "$dir" -G Ninja "$@"
  local targets=()
  [ -n "${VU_TARGETS:-}" ] && read -r -a targets <<< "$VU_TARGETS"
  cmake --build "$dir" --parallel "$VU_JOBS" ${targets[@]+--target "${targets[@]}"}
}
