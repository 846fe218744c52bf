# Sourced by the window tests' runners (after WORK is made): starts the helpers a
# driven window needs and records their process ids for end_window_session.

# Stops whatever of the helpers below was started and removes WORK: the runners' exit trap.
end_window_session() {
    for pid in ${DRIVER_PID:-} ${STANDIN_PID:-} ${GNOME_KEYRING_PID:-}; do kill "$pid" 2>/dev/null || true; done
    sleep 0.2; rm -rf "$WORK" 2>/dev/null || true
}

# Private folders (settings, certificates, local storage, caches) and an unlocked gnome-keyring on
# the session bus, so that nothing touches the user's own. Sets GNOME_KEYRING_PID.
start_private_session() {
    export HOME="$WORK/home" XDG_DATA_HOME="$WORK/data" XDG_CACHE_HOME="$WORK/cache" XDG_CONFIG_HOME="$WORK/config"
    export XDG_RUNTIME_DIR="$WORK/run"
    mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    export NO_AT_BRIDGE=1 GTK_USE_PORTAL=0
    eval "$(printf pw | gnome-keyring-daemon --unlock --components=secrets)"
    export GNOME_KEYRING_CONTROL
}

# WebKitWebDriver on a free loopback port: sets PORT and DRIVER_PID.
start_webdriver() {
    PORT=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    WebKitWebDriver --host=127.0.0.1 --port="$PORT" >"$WORK/driver.log" 2>&1 &
    DRIVER_PID=$!
    i=0
    until /usr/bin/python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$PORT/status', timeout=1)" 2>/dev/null; do
        i=$((i + 1))
        if [ $i -gt 50 ]; then echo "WebKitWebDriver did not start"; cat "$WORK/driver.log"; exit 1; fi
        sleep 0.1
    done
}

# start_standin <stand-in script> <user "email:password">: the stand-in account service with
# that verified user, and the program pointed at it. Sets STANDIN_PID.
start_standin() {
    unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY || true
    export NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost
    mkdir -p "$WORK/standin"
    /usr/bin/python3 "$1" --data-dir "$WORK/standin" --user "$2" >"$WORK/standin.ready" 2>"$WORK/standin.log" &
    STANDIN_PID=$!
    i=0
    until grep -q '^READY ' "$WORK/standin.ready" 2>/dev/null; do
        i=$((i + 1))
        if [ $i -gt 100 ] || ! kill -0 "$STANDIN_PID" 2>/dev/null; then
            echo "the stand-in service did not start"; cat "$WORK/standin.log"; exit 1
        fi
        sleep 0.1
    done
    BRENIK_TEST_SERVICE_URL=$(sed -n 's/^READY .* base=\([^ ]*\).*/\1/p' "$WORK/standin.ready")
    BRENIK_TEST_SERVICE_ROOT=$(sed -n 's/^READY .* ca=\([^ ]*\).*/\1/p' "$WORK/standin.ready")
    export BRENIK_TEST_SERVICE_URL BRENIK_TEST_SERVICE_ROOT
}
