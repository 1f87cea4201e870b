# Sourced by tools/test and tools/windows-check: an X server of the run's own (editor tests and Wine
# need a display), stopped by stop_x_server. KORVANE_NO_XVFB keeps the display the caller has.
x_server_pid=""
start_x_server() {
  [[ -n "${KORVANE_NO_XVFB:-}" ]] && return 0
  local tries n
  for tries in 1 2 3 4 5; do
    n=$((90 + RANDOM % 400))
    [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    x_server_pid=$!
    # Ready once its socket is there; gone early means another server took the number first.
    local waited=0
    while [[ ! -S /tmp/.X11-unix/X$n ]] && kill -0 "$x_server_pid" 2>/dev/null && ((waited < 300)); do
      sleep 0.1
      waited=$((waited + 1))
    done
    if [[ -S /tmp/.X11-unix/X$n ]] && kill -0 "$x_server_pid" 2>/dev/null; then
      export DISPLAY=":$n"
      return 0
    fi
    stop_x_server
  done
  echo "$(basename "$0"): no X server started (Xvfb)" >&2
  return 1
}
stop_x_server() {
  if [[ -n "$x_server_pid" ]]; then
    kill "$x_server_pid" 2>/dev/null || true
    wait "$x_server_pid" 2>/dev/null || true
  fi
  x_server_pid=""
}
