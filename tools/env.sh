# Sourced by the entry scripts: decides whether the build runs natively or in the sid root.
# A native build needs the same libraries the root has.
corvane_native_ok() {
  [ -n "${CORVANE_IN_ROOT:-}" ] && return 0
  [ -n "${CORVANE_FORCE_ROOT:-}" ] && return 1
  command -v cmake >/dev/null && command -v ninja >/dev/null && command -v pkg-config >/dev/null || return 1
  pkg-config --exists 'llama >= 0.7' ggml 2>/dev/null || return 1
  [ -f /usr/lib/x86_64-linux-gnu/cmake/Qt6HttpServer/Qt6HttpServerConfig.cmake ] || \
    [ -n "$(find /usr/lib* /usr/local/lib* -name Qt6HttpServerConfig.cmake -print -quit 2>/dev/null)" ] || return 1
  local v; v=$(cmake --version | awk 'NR==1{print $3}')
  [ "$(printf '%s\n' 3.25 "$v" | sort -V | head -1)" = 3.25 ]
}

# Ninja (1.13) cannot recover from a damaged dependency log, as two builds
# running at once in one tree leave it: it then rebuilds everything on every
# run, forever. A damaged log is dropped, so one full build mends the tree.
#   corvane_mend_ninja_log BUILD_DIR
corvane_mend_ninja_log() {
  local dir="$1"
  [ -f "$dir/.ninja_deps" ] && [ -f "$dir/build.ninja" ] || return 0
  if ninja -C "$dir" -n 2>&1 >/dev/null | grep -q "premature end of file"; then
    echo "the dependency log of $dir is damaged (two builds at once?): it starts afresh, so this build is a full one" >&2
    rm -f "$dir/.ninja_deps"
  fi
}
