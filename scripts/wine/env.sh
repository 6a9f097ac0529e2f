# shellcheck shell=bash
# Sourced by the scripts that run Windows programs under Wine: a fresh Wine
# prefix and an Xvfb display of their own, both removed again by
# wine_env_stop (which the caller puts in its EXIT trap).
# Needs: qt (the MinGW build of Qt), set by the caller.

wine_bin=/usr/lib/wine/wine64
wineserver_bin=/usr/lib/wine/wineserver64
wine_env_dir=""
wine_env_xvfb=""

# A Linux path as Wine's Z: drive shows it.
wine_path() {
    printf 'Z:%s' "${1//\//\\}"
}

wine_env_start() {
    wine_env_dir="$(mktemp -d "${TMPDIR:-/tmp}/rallyxon-wine.XXXXXX")"
    export WINEPREFIX="$wine_env_dir/prefix"
    export WINEDEBUG=-all
    # No Mono or Gecko installer is asked for.
    export WINEDLLOVERRIDES="mscoree,mshtml="
    export WINEARCH=win64
    # Qt's and the compiler's libraries for programs that do not carry them beside them.
    local gcc_dir pthread_dir
    gcc_dir="$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")"
    pthread_dir="$(dirname "$(realpath "$(x86_64-w64-mingw32-g++-posix -print-file-name=libwinpthread-1.dll)")")"
    WINEPATH="$(wine_path "${qt:?}/bin");$(wine_path "$gcc_dir");$(wine_path "$pthread_dir")"
    export WINEPATH
    export QT_PLUGIN_PATH
    QT_PLUGIN_PATH="$(wine_path "$qt/plugins")"

    # A display of our own: Xvfb picks a free number and writes it to fd 3.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$wine_env_dir/display" \
        >"$wine_env_dir/xvfb.log" 2>&1 &
    wine_env_xvfb=$!

    for _ in $(seq 100); do
        [ -s "$wine_env_dir/display" ] && break
        sleep 0.1
    done
    if [ ! -s "$wine_env_dir/display" ]; then
        echo "Xvfb did not start" >&2
        cat "$wine_env_dir/xvfb.log" >&2
        return 1
    fi
    DISPLAY=":$(head -n1 "$wine_env_dir/display")"
    export DISPLAY

    # The prefix's services stay up for the programs that follow.
    "$wine_bin" wineboot -i >"$wine_env_dir/wineboot.log" 2>&1
}

wine_env_stop() {
    if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then
        "$wineserver_bin" -k 2>/dev/null || true
        # -k asks; wait until it is gone before the prefix goes.
        timeout 20 "$wineserver_bin" -w 2>/dev/null || true
    fi
    if [ -n "$wine_env_xvfb" ]; then
        kill "$wine_env_xvfb" 2>/dev/null || true
        wait "$wine_env_xvfb" 2>/dev/null || true
        wine_env_xvfb=""
    fi
    if [ -n "$wine_env_dir" ]; then
        rm -rf "$wine_env_dir"
        wine_env_dir=""
    fi
}
