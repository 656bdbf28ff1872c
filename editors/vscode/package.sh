#!/usr/bin/env bash
# Packages the VS Code extension as editors/vscode/vemtool-lsp-VERSION.vsix:
# installs vscode-languageclient and @vscode/vsce from the npm registry into
# node_modules/ here and runs vsce. Install the result with
# "code --install-extension vemtool-lsp-4.0.0.vsix".
set -euo pipefail
cd "$(dirname "$0")"
if ! command -v npm >/dev/null; then
  echo "package.sh: npm is not installed" >&2
  exit 1
fi
npm install --no-audit --no-fund --loglevel=error
npx --no-install vsce package --skip-license --allow-missing-repository
