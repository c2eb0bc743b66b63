#!/usr/bin/env bash
# Checks that our C++ sources are formatted as .clang-format says (clang-format 14, as Debian 12
# ships it: other versions disagree on details). The vendored pluginval keeps its own style.
#     scripts/check-format.sh         lists the files that differ, exit 1 if any
#     scripts/check-format.sh --fix   formats them in place
set -euo pipefail
cd "$(dirname "$0")/.."

formatter=clang-format-14
if ! command -v "$formatter" >/dev/null; then
    echo "check-format: $formatter is missing: run scripts/setup.sh --ci" >&2
    exit 2
fi

mapfile -t files < <(git ls-files '*.cpp' '*.h' | grep -v '^tools/pluginval/')

if [ "${1:-}" = --fix ]; then
    "$formatter" -i "${files[@]}"
    exit 0
fi

bad=()
for f in "${files[@]}"; do
    "$formatter" --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done

if [ ${#bad[@]} -ne 0 ]; then
    echo "check-format: ${#bad[@]} file(s) differ from .clang-format:" >&2
    printf '  %s\n' "${bad[@]}" >&2
    echo "check-format: scripts/check-format.sh --fix formats them (see the diff with git diff)" >&2
    exit 1
fi
echo "check-format: ${#files[@]} files formatted as .clang-format says"
