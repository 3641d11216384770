# Sourced by the benchmark scripts, from the repository's top: the Release
# build with the window and the benchmarks (no tests) in build/release, and
# the targets named built in it.
#   release_build TARGET...    sets build to the build directory
release_build() {
  scripts/setup
  build=build/release
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHVPANEL_UI=ON -DHVPANEL_TESTS=OFF \
    -DHVPANEL_BENCH=ON >/dev/null
  cmake --build "$build" -j 2 --target "$@" >/dev/null
}
