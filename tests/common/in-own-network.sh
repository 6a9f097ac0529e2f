#!/bin/sh
# tests/common/in-own-network.sh COMMAND [ARG...] - runs a test in a network namespace of
# its own with only loopback up, so that whatever the window sends (the IDN
# scan's broadcasts, a DAC's fixed ports) never leaves this machine.
set -eu
if [ "${RALLYXON_OWN_NETWORK:-}" != 1 ]; then
    export RALLYXON_OWN_NETWORK=1
    # As root a plain network namespace; otherwise one inside a user namespace.
    for flags in -n -rn; do
        if unshare "$flags" true 2>/dev/null; then
            exec unshare "$flags" "$0" "$@"
        fi
    done
    echo "in-own-network.sh: no network namespace can be made here (unshare -n, unshare -rn)" >&2
    exit 1
fi
ip link set lo up
exec "$@"
