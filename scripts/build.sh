# Sourced by the scripts, from the repository's top: the two builds, each in
# one folder with one set of options, and the targets named built in it
# before anything runs (no script runs a binary older than its sources).
#   release_build TARGET...  Release with the window and the benchmarks, no
#                            tests: build/release (scripts/run, scripts/bench,
#                            bench/*.sh, scripts/screenshots)
#   test_build [TARGET...]   Debug with AddressSanitizer and
#                            UndefinedBehaviorSanitizer, warnings as errors,
#                            tests and benchmarks: build/test (scripts/test,
#                            scripts/soak, scripts/reliability); every target
#                            when none is named
# Each sets build to its folder. Nothing is printed unless there is work to
# do; a failed build prints its output. CMAKE_CXX_COMPILER_LAUNCHER=ccache in
# the environment, at the first configure, builds through ccache.

release_build() {
  build=build/release
  hv_configure -DCMAKE_BUILD_TYPE=Release -DHVPANEL_UI=ON -DHVPANEL_TESTS=OFF -DHVPANEL_BENCH=ON \
    -DHVPANEL_SANITIZE=OFF -DHVPANEL_WERROR=OFF -DHVPANEL_FUZZ=OFF
  hv_build "$@"
}

test_build() {
  build=build/test
  hv_configure -DCMAKE_BUILD_TYPE=Debug -DHVPANEL_UI=ON -DHVPANEL_TESTS=ON -DHVPANEL_BENCH=ON \
    -DHVPANEL_SANITIZE=ON -DHVPANEL_WERROR=ON -DHVPANEL_FUZZ=OFF
  hv_build "$@"
}

hv_configure() {
  [ -f "$build/build.ninja" ] || echo "configuring $build" >&2
  local log
  if ! log=$(cmake -S . -B "$build" -G Ninja "$@" 2>&1); then
    echo "$log" >&2
    return 1
  fi
}

hv_build() {
  local targets=()
  [ $# -gt 0 ] && targets=(--target "$@")
  [ "$(cmake --build "$build" "${targets[@]}" -- -n)" = "ninja: no work to do." ] && return 0
  echo "building ${*:-everything} in $build" >&2
  local log
  if ! log=$(cmake --build "$build" -j "$(nproc)" "${targets[@]}" 2>&1); then
    echo "$log" >&2
    return 1
  fi
}
