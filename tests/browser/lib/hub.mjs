// Runs the real hub binary for a test: a free loopback port, a fresh settings folder, and helpers
// that post hook, statusline and metrics requests to it the way agents do.
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const REPO_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const HUB_BINARY = process.env.CORVANE_HUB_BINARY || path.join(REPO_ROOT, 'build/corvane_hub/corvane-hub');
const START_TIMEOUT_MS = 15000;
const STOP_TIMEOUT_MS = 10000;

export const SCREENSHOT_DIR = process.env.CORVANE_SCREENSHOT_DIR || path.join(REPO_ROOT, 'build/screenshots');

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export class Hub {
  // settings: display choices stored in config.json before start, as the menu would write them
  // (text values, for example { segmentHold: '2.0', boardView: 'detail' }).
  // env: extra environment for the hub (for example a model server's address).
  static async start(settings = {}, env = {}) {
    if (!existsSync(HUB_BINARY)) throw new Error(`hub binary not found at ${HUB_BINARY}; build the corvane-hub target`);
    const dataHome = mkdtempSync(path.join(tmpdir(), 'corvane-pages-'));
    const folder = path.join(dataHome, 'CorvaneHub');
    mkdirSync(folder, { mode: 0o700 });
    if (Object.keys(settings).length > 0) {
      writeFileSync(path.join(folder, 'config.json'), JSON.stringify(settings), { mode: 0o600 });
    }
    const hub = new Hub(dataHome, await freePort(), randomBytes(8).toString('hex'), env);
    await hub.run();
    return hub;
  }

  constructor(dataHome, port, token, env = {}) {
    this.dataHome = dataHome;
    // A model server that happens to run here must not phrase the tests' verdicts.
    this.env = { CC_LLM_URL: 'http://127.0.0.1:9/v1', ...env };
    this.port = port;
    this.token = token;
    this.child = null;
    this.stderr = '';
  }

  url(pathAndQuery = '/') {
    return `http://127.0.0.1:${this.port}${pathAndQuery}`;
  }

  // Starts the binary (again, after stop(): same port, same folder, so the journal replays).
  async run() {
    this.stderr = '';
    this.child = spawn(HUB_BINARY, ['--headless'], {
      env: { ...process.env, ...this.env, CC_PORT: String(this.port), CC_TOKEN: this.token, XDG_DATA_HOME: this.dataHome },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    this.child.stderr.on('data', (chunk) => { this.stderr += chunk; });
    const exited = new Promise((resolve) => this.child.once('exit', resolve));
    const deadline = Date.now() + START_TIMEOUT_MS;
    while (Date.now() < deadline) {
      const early = await Promise.race([exited.then((code) => ({ code })), sleep(50)]);
      if (early) throw new Error(`hub exited with ${early.code} at start: ${this.stderr}`);
      try {
        const reply = await fetch(this.url('/healthz'));
        if (reply.ok) return;
      } catch (notYet) {
        // not listening yet
      }
    }
    throw new Error(`hub did not answer /healthz within ${START_TIMEOUT_MS} ms: ${this.stderr}`);
  }

  async stop() {
    const child = this.child;
    if (!child || child.exitCode !== null || child.signalCode !== null) return;
    const exited = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), STOP_TIMEOUT_MS);
    await exited;
    clearTimeout(timer);
  }

  async dispose() {
    await this.stop();
    rmSync(this.dataHome, { recursive: true, force: true });
  }

  async post(route, body) {
    const reply = await fetch(this.url(route), {
      method: 'POST',
      headers: { 'content-type': 'application/json', 'x-cc-token': this.token },
      body: typeof body === 'string' ? body : JSON.stringify(body),
    });
    const text = await reply.text();
    if (reply.status !== 200) throw new Error(`POST ${route} answered ${reply.status}: ${text}`);
    return JSON.parse(text);
  }

  // POST /control: what every screen shows; answers the hub's controls.
  control(body) {
    return this.post('/control', body);
  }

  hook(body) {
    return this.post('/webhooks/claude', body);
  }

  statusline(body) {
    return this.post('/statusline', body);
  }

  metrics(body) {
    return this.post('/v1/metrics', body);
  }
}

// An OTLP/HTTP JSON body with cumulative claude_code counters for one session.
export function otlpBody(sessionId, { output, costUSD }) {
  const metrics = [];
  if (output !== undefined) {
    metrics.push({
      name: 'claude_code.token.usage',
      sum: {
        aggregationTemporality: 2,
        dataPoints: [{ asInt: String(output), attributes: [{ key: 'type', value: { stringValue: 'output' } }] }],
      },
    });
  }
  if (costUSD !== undefined) {
    metrics.push({ name: 'claude_code.cost.usage', sum: { aggregationTemporality: 2, dataPoints: [{ asDouble: costUSD }] } });
  }
  return {
    resourceMetrics: [{
      resource: { attributes: [{ key: 'session.id', value: { stringValue: sessionId } }] },
      scopeMetrics: [{ metrics }],
    }],
  };
}
