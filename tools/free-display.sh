# Sourced by every script that needs an X server of its own (the suite's
# end-to-end and smoke tests, run.sh's headless start). Xvfb chooses the display
# number itself (-displayfd): it skips every number another server holds,
# including servers of other build roots on the machine, which share Xvfb's
# abstract socket but not this root's /tmp. No caller picks a number.
#
#   free_display_start [SERVER ARGS...]  starts Xvfb; sets free_display (":N")
#                                        and free_display_pid
#   free_display_stop                    ends that server
free_display_start() {
  [ $# -gt 0 ] || set -- -screen 0 1600x1000x24
  free_display_dir=$(mktemp -d)
  Xvfb -displayfd 3 -nolisten tcp "$@" 3>"$free_display_dir/number" \
    >"$free_display_dir/xvfb.log" 2>&1 &
  free_display_pid=$!
  # Xvfb writes the number, then a newline, once it accepts clients.
  free_display_waited=0
  until grep -q '^[0-9][0-9]*$' "$free_display_dir/number" 2>/dev/null; do
    if ! kill -0 "$free_display_pid" 2>/dev/null || [ "$free_display_waited" -ge 300 ]; then
      echo "Xvfb did not start:" >&2; cat "$free_display_dir/xvfb.log" >&2
      free_display_stop; return 1
    fi
    sleep 0.1; free_display_waited=$((free_display_waited + 1))
  done
  free_display=":$(head -1 "$free_display_dir/number")"
}

free_display_stop() {
  if [ -n "${free_display_pid:-}" ]; then
    kill "$free_display_pid" 2>/dev/null || true
    wait "$free_display_pid" 2>/dev/null || true
  fi
  [ -z "${free_display_dir:-}" ] || rm -rf "$free_display_dir"
  free_display_pid=""; free_display_dir=""
}
