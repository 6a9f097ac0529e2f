#!/usr/bin/env bash
# scripts/render-docs.sh - renders the diagrams in docs/ (Graphviz .dot files)
# into the SVG files beside them that the pages show.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

if ! command -v dot >/dev/null; then
    echo "render-docs: needs Graphviz's dot (Debian package graphviz)" >&2
    exit 1
fi

for source in "$root"/docs/*.dot; do
    [ -e "$source" ] || continue
    dot -Tsvg "$source" -o "${source%.dot}.svg"
    echo "rendered ${source%.dot}.svg"
done
