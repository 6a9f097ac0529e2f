#!/bin/sh
# Runs a test in a network namespace of its own with only loopback up: what
# it sends cannot leave the machine, a host-name lookup finds no resolver,
# and its fixed ports (the DACs' own) meet no other program's.
set -eu
exec unshare --map-root-user --net sh -c 'ip link set lo up && exec "$@"' in-own-network "$@"
