// Starting the programs under test on a free loopback port, and small
// helpers for driving the rendered controls.
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { expect } = require('@playwright/test');

const REPO = path.resolve(__dirname, '../..');
const BUILD = process.env.TAVRIN_BUILD_DIR || path.join(REPO, 'build');
const WEB_ROOT = path.join(REPO, 'web');

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.unref();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

function portOpen(port) {
  return new Promise(resolve => {
    const sock = net.connect({ host: '127.0.0.1', port });
    sock.once('connect', () => {
      sock.destroy();
      resolve(true);
    });
    sock.once('error', () => resolve(false));
  });
}

// Runs a program and waits until it accepts connections on `port`; the
// returned handle stops it again. Its output is kept for failure reports.
async function launch(command, args, { port, cwd, env, timeoutMs = 30_000 }) {
  if (!fs.existsSync(command)) throw new Error(`${command} is missing: build it first`);
  const proc = spawn(command, args, { cwd, env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  const keep = d => {
    output = (output + d.toString()).slice(-20_000);
  };
  proc.stdout.on('data', keep);
  proc.stderr.on('data', keep);
  let exited = null;
  proc.on('exit', (code, signal) => {
    exited = { code, signal };
  });
  const deadline = Date.now() + timeoutMs;
  while (!(await portOpen(port))) {
    if (exited) throw new Error(`${path.basename(command)} ended early (${JSON.stringify(exited)}):\n${output}`);
    if (Date.now() > deadline) {
      proc.kill('SIGKILL');
      throw new Error(`${path.basename(command)} did not listen on ${port}:\n${output}`);
    }
    await new Promise(r => setTimeout(r, 100));
  }
  return {
    url: `http://127.0.0.1:${port}`,
    port,
    output: () => output,
    async stop() {
      if (exited) return;
      const done = new Promise(r => proc.once('exit', r));
      proc.kill('SIGTERM');
      const timer = setTimeout(() => proc.kill('SIGKILL'), 5000);
      await done;
      clearTimeout(timer);
    },
  };
}

// The web-layer demo: a form built from the web layer alone, no database.
async function startDemo() {
  const port = await freePort();
  const bin = path.join(BUILD, 'platform/web/demo/tavrin-webdemo');
  return launch(bin, ['--port', String(port), '--web-root', WEB_ROOT], { port });
}

// The real product in a start folder of its own: the program copied there,
// config.ini written by tavrin-admin for the test database, web/ linked in.
// The administrator password travels through an environment variable only.
// `program` and `webRoot`: another build of the server and its client, for
// benches that run two builds side by side.
async function startProduct({ adminPassword, program: otherProgram, webRoot = WEB_ROOT }) {
  for (const v of ['TAVRIN_TEST_DB_HOST', 'TAVRIN_TEST_DB_PORT', 'TAVRIN_TEST_DB_USER', 'TAVRIN_TEST_DB_PASSWORD']) {
    if (!process.env[v]) throw new Error(`${v} is not set`);
  }
  const port = await freePort();
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrin-e2e-'));
  const program = path.join(folder, 'tavrin-crm');
  fs.copyFileSync(otherProgram || path.join(BUILD, 'server/tavrin-crm'), program);
  fs.chmodSync(program, 0o755);
  fs.symlinkSync(webRoot, path.join(folder, 'web'));
  // The SMS gateway's error texts belong beside the program as installed.
  const errmsgs = path.join(BUILD, 'server/errmsgs.ini');
  if (fs.existsSync(errmsgs)) fs.copyFileSync(errmsgs, path.join(folder, 'errmsgs.ini'));
  // Each product gets its own single-instance lock, so that a journey's
  // server never finds the lock of another one (or of a running product).
  const env = {
    ...process.env,
    TAVRIN_E2E_ADMIN_PASSWORD: adminPassword,
    TAVRIN_INSTANCE_LOCK: `tavrin-e2e-${process.pid}-${port}`,
  };
  execFileSync(path.join(BUILD, 'server/tavrin-admin'), [
    '--config', path.join(folder, 'config.ini'),
    '--port', String(port),
    '--db-server', process.env.TAVRIN_TEST_DB_HOST,
    '--db-port', process.env.TAVRIN_TEST_DB_PORT,
    '--db-user', process.env.TAVRIN_TEST_DB_USER,
    '--db-password-env', 'TAVRIN_TEST_DB_PASSWORD',
    '--admin-password-env', 'TAVRIN_E2E_ADMIN_PASSWORD',
  ], { env, stdio: 'pipe' });
  const server = await launch(program, [], { port, cwd: folder, env });
  const stop = server.stop;
  server.folder = folder;
  server.stop = async () => {
    await stop();
    fs.rmSync(folder, { recursive: true, force: true });
  };
  return server;
}

// A product on an emptied test database with its administrator: the first
// sign-in form creates the administrator (while the staff table is empty),
// so it is opened once before the journeys add anything.
async function startFreshProduct(browser, { adminPassword }) {
  require('./product').resetDatabase();
  const product = await startProduct({ adminPassword });
  // The built-in administrator is created at the first sign-in on an empty
  // staff table: sign in once before a journey adds staff of its own.
  const page = await browser.newPage();
  await signInAt(page, product.url + '/', 'admin', adminPassword);
  await page.close();
  return product;
}

// ---- page helpers ----

// A control by its component name; "Frame.control" finds it inside an owner,
// since several frames hold controls of the same name.
function ctl(page, name) {
  return name.split('.').reduce((scope, part) => scope.locator(`[data-name="${part}"]`), page);
}

// Waits until no request of the page is running or queued.
async function settled(page) {
  await page.waitForFunction(() => window.tavrin && window.tavrin.idle());
}

async function open(page, url) {
  await page.goto(url);
  await settled(page);
}

function messageBox(page) {
  return page.locator('.t-msgbox');
}

// Answers the open message box with the button of that text and waits for
// the server's reaction.
async function answer(page, buttonText) {
  await messageBox(page).getByRole('button', { name: buttonText, exact: true }).click();
  await settled(page);
}

async function click(page, name) {
  await ctl(page, name).click();
  await settled(page);
}

// Texts of one grid column (by its title) on the shown page.
function columnTexts(page, gridName, title) {
  return ctl(page, gridName).evaluate((grid, wanted) => {
    const th = [...grid.querySelectorAll('thead th[data-field]')].find(h => h.textContent.trim() === wanted);
    if (!th) throw new Error('no column ' + wanted);
    return [...grid.querySelectorAll('tbody tr.t-grid-row')]
      .map(tr => tr.querySelector(`td[data-field="${CSS.escape(th.dataset.field)}"]`).textContent);
  }, title);
}

function gridRow(page, gridName, key) {
  return ctl(page, gridName).locator(`tbody tr.t-grid-row[data-key="${key}"]`);
}

// Opens the product at `url` and signs in; the main form is then shown.
async function signInAt(page, url, user, password) {
  await open(page, url);
  await ctl(page, 'edtUserId').locator('input').fill(user);
  await ctl(page, 'edtUserPass').locator('input').fill(password);
  await ctl(page, 'FormSysLogin').locator('[data-name="btnOK"]').click();
  await settled(page);
  await expect(ctl(page, 'MainForm')).toBeVisible();
}

async function expectResult(page, text) {
  await expect(ctl(page, 'lblResult')).toHaveText(text);
}

// The SMS gateway stand-in on a free port, answering account acct01 with
// password "Gw&pw=1"; `args` adds its options (products, faults). The
// product is pointed at it. Returns the process and the file where it logs
// every request it received, one JSON object a line.
async function startSmsGateway(args) {
  const port = await freePort();
  const log = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'tavrin-sms-')), 'requests.log');
  const gateway = await launch(path.join(BUILD, 'tests/support/tavrin-sms-standin'), [
    '--port', String(port), '--account', 'acct01', '--password', 'Gw&pw=1', '--log', log, ...args,
  ], { port });
  return { gateway, port, log };
}

module.exports = {
  REPO, BUILD, WEB_ROOT, freePort, launch, startSmsGateway, startDemo, startProduct, startFreshProduct,
  ctl, settled, open, messageBox, answer, click, columnTexts, gridRow, signInAt, expectResult,
};
