#!/bin/sh
# Runs the @stoqey/ib conformance script against tws-sim.
#   run_stoqey_ib.sh <tws-sim binary> <npm cache directory>
# Installs the pinned package (lock file with integrity hashes, no install scripts) into the cache
# directory once; exits 77 (skipped) only when npm or the registry cannot be reached.
set -u
sim=$1
cache=$2
here=$(cd "$(dirname "$0")" && pwd)

if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    echo "SKIPPED: node and npm are needed to install @stoqey/ib"
    exit 77
fi

mkdir -p "$cache"
if ! cmp -s "$here/package-lock.json" "$cache/package-lock.json" ||
    [ ! -d "$cache/node_modules/@stoqey/ib" ]; then
    cp "$here/package.json" "$here/package-lock.json" "$cache/"
    if ! npm ci --prefix "$cache" --ignore-scripts --no-audit --no-fund --fetch-retries=1 \
        >"$cache/npm.log" 2>&1; then
        if grep -Eq 'ENOTFOUND|EAI_AGAIN|ECONNREFUSED|ECONNRESET|ETIMEDOUT|ENETUNREACH|EHOSTUNREACH|network' \
            "$cache/npm.log"; then
            echo "SKIPPED: the npm registry cannot be reached, so @stoqey/ib cannot be installed:"
            tail -n 5 "$cache/npm.log"
            exit 77
        fi
        echo "npm ci failed:"
        cat "$cache/npm.log"
        rm -f "$cache/package-lock.json"
        exit 1
    fi
fi

TWS_SIM=$sim STOQEY_PREFIX=$cache exec node --test --test-force-exit "$here/stoqey_ib.mjs"
