// The quarvel debugger for VS Code: starts quarvel-run --dap for a quarvel launch.
const vscode = require('vscode');

function activate(context) {
  context.subscriptions.push(
    vscode.debug.registerDebugAdapterDescriptorFactory('quarvel', {
      createDebugAdapterDescriptor() {
        const run = vscode.workspace.getConfiguration('quarvel').get('runPath', 'quarvel-run');
        return new vscode.DebugAdapterExecutable(run, ['--dap']);
      },
    }),
  );
}

function deactivate() {}

module.exports = { activate, deactivate };
