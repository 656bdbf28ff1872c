#!/usr/bin/env bash
# Packages the VS Code extension with editors/vscode/package.sh (its
# packages come from the npm registry) and checks the .vsix: the manifest,
# the code (which node must parse) and the language client it needs, and no
# packaging tool inside. Skipped, saying so, where npm is not installed.
# About 15 s once the packages are in editors/vscode/node_modules, a minute
# from a clean tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
here="$root/editors/vscode"
if ! command -v npm >/dev/null; then
  echo "test-vscode: skipped: npm is not installed"
  exit 0
fi
"$root/scripts/deps.sh" vscode
node --check "$here/extension.js"
vsix="$here/vemtool-lsp-$(node -p "require('$here/package.json').version").vsix"
rm -f "$vsix"
if ! log=$("$here/package.sh" 2>&1); then
  echo "$log"
  exit 1
fi
listing=$(unzip -l "$vsix")
passed=0 failed=0
for file in extension/package.json extension/extension.js \
  extension/node_modules/vscode-languageclient/node.js; do
  if grep -q " $file\$" <<<"$listing"; then
    passed=$((passed + 1))
  else
    echo "test-vscode: $file is missing from $(basename "$vsix")"
    failed=$((failed + 1))
  fi
done
if grep -q "node_modules/@vscode/vsce/" <<<"$listing"; then
  echo "test-vscode: vsce itself went into $(basename "$vsix")"
  failed=$((failed + 1))
else
  passed=$((passed + 1))
fi
echo "test-vscode: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
