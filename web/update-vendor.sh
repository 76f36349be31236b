#!/usr/bin/env bash
# Refreshes web/vendor/xterm from the npm package that package-lock.json pins:
# the ES module build (its source-map comment dropped: the map is not served),
# its style sheet and its license. The board embeds these files at build time,
# so building needs neither node nor the registry.
#   web/update-vendor.sh      (after changing the version in package.json: npm install first)
set -euo pipefail
cd "$(dirname "$0")"
npm ci --no-audit --no-fund
from=node_modules/@xterm/xterm
to=vendor/xterm
mkdir -p "$to"
grep -v '^//# sourceMappingURL=' "$from/lib/xterm.mjs" >"$to/xterm.mjs"
cp "$from/css/xterm.css" "$to/xterm.css"
cp "$from/LICENSE" "$to/LICENSE"
node -p '"@xterm/xterm " + require("./node_modules/@xterm/xterm/package.json").version' >"$to/VERSION"
echo "vendored $(cat "$to/VERSION") into web/$to"
