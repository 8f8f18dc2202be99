// Opens the sample health-record page in headless Chromium with the test extension loaded, then
// waits for the C++ test to ask for the page's state (the file "readback.request" in the work
// folder) and writes it to "readback.json".
//
// Environment: TEVRA_CHROMIUM (the browser), TEVRA_PLAYWRIGHT_CORE (the playwright-core package
// folder), TEVRA_BRIDGE_PORT, TEVRA_BROWSER_WORK (a fresh folder).
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const work = process.env.TEVRA_BROWSER_WORK;
const bridgePort = Number(process.env.TEVRA_BRIDGE_PORT);
const { chromium } = createRequire(import.meta.url)(process.env.TEVRA_PLAYWRIGHT_CORE);

const WAIT_MS = 60_000;

function log(text) { process.stderr.write(`[drive] ${text}\n`); }

async function waitForFile(file, limitMs) {
  const end = Date.now() + limitMs;
  while (!fs.existsSync(file)) {
    if (Date.now() > end) throw new Error(`${path.basename(file)} did not appear within ${limitMs} ms`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const extension = path.join(work, 'extension');
fs.cpSync(path.join(here, '..', 'extension'), extension, { recursive: true });
fs.writeFileSync(path.join(extension, 'config.js'), `self.TEVRA_BRIDGE_PORT = ${bridgePort};\n`);

const page_html = fs.readFileSync(path.join(here, 'sample_record.html'));
const server = http.createServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
  res.end(page_html);
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const pagePort = server.address().port;

const profile = fs.mkdtempSync(path.join(work, 'profile-'));
let context;
try {
  context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.TEVRA_CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync',
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE localhost',
      `--disable-extensions-except=${extension}`, `--load-extension=${extension}`],
  });
  const page = context.pages()[0] ?? await context.newPage();
  await page.goto(`http://127.0.0.1:${pagePort}/dossier?bridge=${bridgePort}`);
  const worker = context.serviceWorkers()[0] ?? await context.waitForEvent('serviceworker', { timeout: WAIT_MS });
  log(`page on ${pagePort}, extension worker ${worker.url()}`);
  fs.writeFileSync(path.join(work, 'ready'), worker.url());

  await waitForFile(path.join(work, 'readback.request'), WAIT_MS);
  await page.waitForFunction(() => document.body.dataset.pageSocket !== 'pending', null, { timeout: WAIT_MS });
  const state = await page.evaluate(() => ({
    values: Object.fromEntries([...document.querySelectorAll('input, textarea, select')].map((el) => [el.id, el.value])),
    highlighted: [...document.querySelectorAll('.tevra-highlight')].map((el) => el.id),
    pageSocket: document.body.dataset.pageSocket,
  }));
  fs.writeFileSync(path.join(work, 'readback.json'), JSON.stringify(state));
} catch (e) {
  log(`failed: ${e.stack ?? e}`);
  process.exitCode = 1;
} finally {
  if (context) await context.close();
  server.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
