// Sign-in to a working customer list in a desktop browser, two builds side
// by side in one run (runs alternate between them): where the time goes from
// opening the page to the painted first list page.
//   page     navigation until the sign-in form stands and the page is idle:
//            the document, its script and style (the last one's end), the
//            events the form sends by itself (count, time on the wire);
//   sign-in  登录 pressed until the first list row is painted and the page
//            is idle: the sign-in event (until its answer started: the
//            server's work), the events that follow it, and the rest (the
//            browser applying the answers and painting).
// The browser cache is off, as on a first visit. Prints medians; passes or
// fails nothing.
//
//   node bench/signin/signin-bench.js --base-program PATH --base-web DIR [--fill 100000] [--runs 7]
//
// --base-program/--base-web: the other build's tavrin-crm and web/ folder
// (e.g. from `git worktree add` of main); without them the build is run
// against itself. Needs a build (TAVRIN_BUILD_DIR, default build/), the e2e
// node packages and TAVRIN_TEST_DB_*; --fill N re-creates "tavrincrm" with N
// customers (0 keeps it, with this bench's administrator password).
const path = require('node:path');

const REPO = path.resolve(__dirname, '../..');
const E2E = path.join(REPO, 'tests/e2e');
const { chromium } = require(path.join(E2E, 'node_modules/playwright-core'));
const { startProduct } = require(path.join(E2E, 'helpers'));
const { option, fillCustomers } = require(path.join(REPO, 'bench/support/browser-bench'));

const ADMIN_PASSWORD = 'bench-Admin#1';
const RUNS = Math.max(1, Number(option('--runs', 7)));
const median = xs => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function idle(page) {
  await page.waitForFunction(() => window.tavrin && window.tavrin.idle());
  await page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))));
  return page.evaluate(() => performance.now());
}

// The event requests (POST /api/event) that started within [from, to).
const events = (entries, from, to) =>
  entries.filter(e => e.name.endsWith('/api/event') && e.startTime >= from && e.startTime < to);

async function oneRun(browser, url) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'zh-CN' });
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.setCacheDisabled', { cacheDisabled: true });
  await page.goto(url + '/');
  await page.locator('[data-name="edtUserId"] input').waitFor();
  await page.waitForLoadState('load');
  const formIdle = await idle(page);
  await page.locator('[data-name="edtUserId"] input').fill('admin');
  await page.locator('[data-name="edtUserPass"] input').fill(ADMIN_PASSWORD);
  await page.evaluate(() => {
    window.addEventListener('click', () => { window.signInClick = performance.now(); }, { capture: true, once: true });
  });
  await page.locator('[data-name="FormSysLogin"] [data-name="btnOK"]').click();
  await page.locator('[data-name="FrameCustomerList"] [data-name="UniDBGrid1"] tr.t-grid-row').first().waitFor();
  const painted = await idle(page);
  const { click, entries, doc } = await page.evaluate(() => ({
    click: window.signInClick,
    doc: performance.getEntriesByType('navigation')[0].toJSON(),
    entries: performance.getEntriesByType('resource').map(e => e.toJSON()),
  }));
  await context.close();

  const assets = entries.filter(e => e.startTime < formIdle && /\.(js|css)(\?|$)/.test(e.name));
  const pageEvents = events(entries, 0, click);
  const after = events(entries, click, painted);
  const wire = list => list.reduce((sum, e) => sum + e.responseEnd - e.startTime, 0);
  const signIn = after[0];
  return {
    page: formIdle,
    document: doc.responseEnd,
    assets: Math.max(0, ...assets.map(e => e.responseEnd)),
    assetCount: assets.length,
    pageEvents: pageEvents.length,
    pageEventMs: wire(pageEvents),
    signIn: painted - click,
    beforeSend: signIn ? signIn.startTime - click : 0,
    signInServer: signIn ? signIn.responseStart - signIn.requestStart : 0,
    signInWire: signIn ? wire([signIn]) : 0,
    laterEvents: after.length - 1,
    laterEventMs: wire(after.slice(1)),
    client: painted - click - wire(after),
  };
}

const ROWS = [
  ['page: navigation → sign-in form idle', 'page'],
  ['  document received', 'document'],
  ['  last script/style received', 'assets'],
  ['  script/style files', 'assetCount'],
  ['  events the form sends itself', 'pageEvents'],
  ['  their time on the wire', 'pageEventMs'],
  ['sign-in: 登录 → first list row painted', 'signIn'],
  ['  click → sign-in request sent', 'beforeSend'],
  ['  sign-in event, until its answer starts', 'signInServer'],
  ['  sign-in event on the wire', 'signInWire'],
  ['  further events until the first paint', 'laterEvents'],
  ['  their time on the wire', 'laterEventMs'],
  ['  browser work (apply, paint, waits)', 'client'],
];

(async () => {
  const fillCount = Number(option('--fill', 100000));
  if (fillCount > 0) fillCustomers(fillCount, { followUps: true });
  const baseProgram = option('--base-program', '');
  const baseWeb = option('--base-web', '');
  const builds = [
    { name: 'base', product: await startProduct({ adminPassword: ADMIN_PASSWORD, program: baseProgram || undefined, webRoot: baseWeb || undefined }) },
    { name: 'this build', product: await startProduct({ adminPassword: ADMIN_PASSWORD }) },
  ];
  const browser = await chromium.launch({
    executablePath: process.env.TAVRIN_CHROMIUM || '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic'],
  });
  try {
    for (const b of builds) {
      b.runs = [];
      await oneRun(browser, b.product.url);  // warms the server's and the database's caches
    }
    for (let i = 0; i < RUNS; i++) for (const b of builds) b.runs.push(await oneRun(browser, b.product.url));
  } finally {
    await browser.close();
    for (const b of builds) await b.product.stop();
  }
  console.log(`sign-in to the customer list, desktop on loopback, cache off, median of ${RUNS} runs (ms or count)`);
  console.log(`${''.padEnd(44)}${builds.map(b => b.name.padStart(12)).join('')}   this/base`);
  for (const [label, key] of ROWS) {
    const [a, b] = builds.map(x => median(x.runs.map(r => r[key])));
    console.log(`${label.padEnd(44)}${a.toFixed(0).padStart(12)}${b.toFixed(0).padStart(12)}   ${a > 0 ? (b / a).toFixed(2) : '-'}`);
  }
})().catch(e => {
  console.error(e);
  process.exit(1);
});
