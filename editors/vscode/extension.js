// Starts "vemtool lsp" for appdbvem's data files: f_app_db.dat, any "*.dat"
// file in a folder with an appdbvem.ini (every "*.dat" file with the
// setting vemtool.allDatFiles), and appdbvem.ini itself. Such a file is
// given the language "appdb", which the language client serves.
'use strict';
const fs = require('fs');
const path = require('path');
const vscode = require('vscode');
const { LanguageClient } = require('vscode-languageclient/node');

let client;

function served(document) {
  if (document.uri.scheme !== 'file') return false;
  const file = document.uri.fsPath;
  const name = path.basename(file);
  if (name === 'appdbvem.ini' || name === 'f_app_db.dat') return true;
  if (!name.toLowerCase().endsWith('.dat')) return false;
  if (vscode.workspace.getConfiguration('vemtool').get('allDatFiles')) return true;
  return fs.existsSync(path.join(path.dirname(file), 'appdbvem.ini'));
}

function claim(document) {
  if (document.languageId !== 'appdb' && served(document))
    vscode.languages.setTextDocumentLanguage(document, 'appdb');
}

function activate(context) {
  const command = vscode.workspace.getConfiguration('vemtool').get('path') || 'vemtool';
  client = new LanguageClient(
    'vemtool',
    'vemtool lsp',
    { command, args: ['lsp'] },
    { documentSelector: [{ scheme: 'file', language: 'appdb' }] }
  );
  client.start();
  context.subscriptions.push(vscode.workspace.onDidOpenTextDocument(claim));
  vscode.workspace.textDocuments.forEach(claim);
}

function deactivate() {
  return client ? client.stop() : undefined;
}

module.exports = { activate, deactivate };
