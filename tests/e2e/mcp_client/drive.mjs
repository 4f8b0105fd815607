// Drives `quarn mcp serve` with the official MCP client the way a coding
// agent does, and prints what it saw as one JSON object on standard output.
// Usage: node drive.mjs <quarn binary> <project directory> <clause id> <clause id to bisect>
//        [<directory of a second project to audit>]
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [quarn, cwd, clauseId, bisectId, auditDir] = process.argv.slice(2);
const protocolErrors = [];
const transport = new StdioClientTransport({
  command: quarn,
  args: ['mcp', 'serve'],
  cwd,
  env: process.env,
  stderr: 'pipe',
});
let stderr = '';
transport.stderr.on('data', (chunk) => { stderr += chunk; });

const client = new Client({ name: 'quarn-e2e', version: '1.0.0' });
client.onerror = (error) => protocolErrors.push(String(error));

async function outcome(call) {
  try {
    return { ok: await call() };
  } catch (error) {
    return { code: error.code, message: error.message };
  }
}

const out = {};
await client.connect(transport);
out.server = client.getServerVersion();
out.capabilities = client.getServerCapabilities();
out.ping = await client.ping();
out.tools = (await client.listTools()).tools.map((tool) => tool.name);

const calls = [
  ['quarn_run', {}],
  ['quarn_generate', { force: true }],
  ['quarn_check', {}],
  ['quarn_inspect', { clause_id: clauseId }],
  ['quarn_status', {}],
  ['quarn_survey', { paths: ['src'] }],
  ['quarn_audit', {}],
  ['quarn_blame', { clause_id: clauseId }],
  ['quarn_bisect', { clause_id: bisectId }],
];
out.calls = {};
for (const [name, args] of calls) {
  const result = await outcome(() => client.callTool({ name, arguments: args }));
  out.calls[name] = result.ok ? JSON.parse(result.ok.content[0].text) : result;
}

// A clause without a test file anywhere in the history.
const untested = await outcome(() => client.callTool({ name: 'quarn_bisect', arguments: { clause_id: clauseId } }));
out.untestedBisect = untested.ok ? JSON.parse(untested.ok.content[0].text) : untested;

out.resources = (await client.listResources()).resources.map((resource) => resource.uri);
out.reads = {};
for (const uri of ['quarn://specs', 'quarn://specs/pay', 'quarn://results/latest', 'quarn://coverage',
                   'quarn://manifest']) {
  const result = await outcome(() => client.readResource({ uri }));
  out.reads[uri] = result.ok
    ? { uri: result.ok.contents[0].uri, mimeType: result.ok.contents[0].mimeType,
        value: JSON.parse(result.ok.contents[0].text) }
    : result;
}

out.errors = {
  unknownTool: await outcome(() => client.callTool({ name: 'quarn_nope', arguments: {} })),
  missingArgument: await outcome(() => client.callTool({ name: 'quarn_inspect', arguments: {} })),
  unknownResource: await outcome(() => client.readResource({ uri: 'quarn://nope' })),
};
out.pingAfterErrors = await client.ping();

await client.close();

if (auditDir) {
  const auditTransport = new StdioClientTransport({ command: quarn, args: ['mcp', 'serve'], cwd: auditDir,
                                                    env: process.env, stderr: 'pipe' });
  const auditClient = new Client({ name: 'quarn-e2e', version: '1.0.0' });
  auditClient.onerror = (error) => protocolErrors.push(String(error));
  await auditClient.connect(auditTransport);
  const audit = await outcome(() => auditClient.callTool({ name: 'quarn_audit', arguments: {} }));
  out.audit = audit.ok ? JSON.parse(audit.ok.content[0].text) : audit;
  await auditClient.close();
}

out.protocolErrors = protocolErrors;
out.stderr = stderr;
process.stdout.write(JSON.stringify(out) + '\n');
