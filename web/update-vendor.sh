#!/usr/bin/env bash
# Refreshes web/vendor from the npm packages that package-lock.json pins:
# xterm.js into vendor/xterm (its ES module build, its style sheet, its
# license) and its fit add-on into vendor/addon-fit (its ES module build,
# its license); each module's source-map comment is dropped (the maps are
# not served). The board embeds these files at build time, so building needs
# neither node nor the registry.
#   web/update-vendor.sh      (after changing a version in package.json: npm install first)
set -euo pipefail
cd "$(dirname "$0")"
npm ci --no-audit --no-fund

# vendor PACKAGE FOLDER MODULE [STYLESHEET]: one package's files into vendor/FOLDER.
vendor() {
  local from=node_modules/$1 to=vendor/$2
  mkdir -p "$to"
  grep -v '^//# sourceMappingURL=' "$from/lib/$3" >"$to/$3"
  if [[ $# -ge 4 ]]; then cp "$from/css/$4" "$to/$4"; fi
  cp "$from/LICENSE" "$to/LICENSE"
  node -p "\"$1 \" + require(\"./$from/package.json\").version" >"$to/VERSION"
  echo "vendored $(cat "$to/VERSION") into web/$to"
}
vendor @xterm/xterm xterm xterm.mjs xterm.css
vendor @xterm/addon-fit addon-fit addon-fit.mjs
