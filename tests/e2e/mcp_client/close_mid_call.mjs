// Closes the official MCP client while its quarn_run call is still running,
// as an agent does when its user stops it, and prints how the call ended.
// Usage: node close_mid_call.mjs <quarn binary> <project directory> <file the runner creates once it runs>
import { existsSync } from 'node:fs';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [quarn, cwd, mark] = process.argv.slice(2);
const transport = new StdioClientTransport({ command: quarn, args: ['mcp', 'serve'], cwd, env: process.env,
                                             stderr: 'pipe' });
const client = new Client({ name: 'quarn-e2e', version: '1.0.0' });
await client.connect(transport);
const call = client.callTool({ name: 'quarn_run', arguments: {} }).then(() => 'answered', (error) => error.message);
while (!existsSync(mark)) await new Promise((resolve) => setTimeout(resolve, 20));
// Ends the server's input, then sends SIGTERM to a server still running.
await client.close();
process.stdout.write(JSON.stringify({ call: await call }) + '\n');
