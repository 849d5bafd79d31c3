// The customer list on an emulated phone (iPhone 15, touch) over a
// throttled fast-4G link (DevTools' profile: 9 Mbps down, 1.5 Mbps up,
// 165 ms latency) against the same phone on the bare loopback link and a
// desktop window on it, side by side in one run:
//   - script and style the page loads before the sign-in form shows
//     (bytes on the wire, i.e. compressed, and unpacked);
//   - sign-in (OK pressed) until the first card or row is painted;
//   - keyword search (查询 pressed) until the found cards are painted.
// Prints medians and ratios; passes or fails nothing.
//
//   node bench/phone/phone-bench.js [--fill 100000] [--runs 3] [--keyword 客户9999]
//
// Needs a build (TAVRIN_BUILD_DIR, default build/), the e2e node packages
// (tests/e2e/run installs them) and TAVRIN_TEST_DB_* of a server whose
// database "tavrincrm" holds the customers: --fill N re-creates it with N
// customers (no follow-ups); or fill it with the customer bench, e.g.
//   build/bench/customers/customer_bench --customers 100000 --flowups 200000 --logs 0 --parts -
// (the administrator's password is the customer bench's).
const path = require('node:path');

const REPO = path.resolve(__dirname, '../..');
const E2E = path.join(REPO, 'tests/e2e');
const { chromium, devices } = require(path.join(E2E, 'node_modules/playwright-core'));
const { startProduct } = require(path.join(E2E, 'helpers'));
const { option, fillCustomers } = require(path.join(REPO, 'bench/support/browser-bench'));

const ADMIN_PASSWORD = 'bench-Admin#1';
const FAST_4G = { offline: false, latency: 165, downloadThroughput: (9e6 * 0.9) / 8, uploadThroughput: (1.5e6 * 0.9) / 8 };

const RUNS = Math.max(1, Number(option('--runs', 3)));
const KEYWORD = option('--keyword', '客户9999');

const median = xs => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const kb = n => (n / 1024).toFixed(1).padStart(8);
const ms = n => n.toFixed(0).padStart(7);

const SETUPS = [
  { name: 'phone, fast 4G', device: devices['iPhone 15'], network: FAST_4G, cards: true },
  { name: 'phone, loopback', device: devices['iPhone 15'], network: null, cards: true },
  { name: 'desktop, loopback', device: { viewport: { width: 1280, height: 800 } }, network: null, cards: false },
];

async function oneRun(browser, url, setup) {
  const context = await browser.newContext({ ...setup.device, locale: 'zh-CN' });
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.setCacheDisabled', { cacheDisabled: true });
  if (setup.network) await cdp.send('Network.emulateNetworkConditions', setup.network);

  // Script and style until the sign-in form shows.
  const types = new Map();
  const sizes = { wire: 0, unpacked: 0 };
  let counting = true;
  cdp.on('Network.responseReceived', ev => types.set(ev.requestId, ev.type));
  cdp.on('Network.dataReceived', ev => {
    const type = types.get(ev.requestId);
    if (counting && (type === 'Script' || type === 'Stylesheet')) sizes.unpacked += ev.dataLength;
  });
  cdp.on('Network.loadingFinished', ev => {
    const type = types.get(ev.requestId);
    if (counting && (type === 'Script' || type === 'Stylesheet')) sizes.wire += ev.encodedDataLength;
  });
  await page.goto(url + '/');
  const user = page.locator('[data-name="edtUserId"] input');
  await user.waitFor();
  await page.waitForLoadState('load');
  counting = false;

  const item = setup.cards ? '.t-card' : 'tr.t-grid-row';
  const grid = page.locator('[data-name="FrameCustomerList"] [data-name="UniDBGrid1"]').first();
  await user.fill('admin');
  await page.locator('[data-name="edtUserPass"] input').fill(ADMIN_PASSWORD);
  let start = Date.now();
  await page.locator('[data-name="FormSysLogin"] [data-name="btnOK"]').click();
  await grid.locator(item).first().waitFor().catch(async e => {
    await page.screenshot({ path: path.join(process.env.TMPDIR || '/tmp', 'phone-bench-failed.png') });
    throw e;
  });
  await page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))));
  const signIn = Date.now() - start;

  // The criteria: folded on a phone, open on the desktop.
  const keyword = page.locator('[data-name="FrameCustomerList"] [data-name="edtSearchText"] input');
  if (!(await keyword.isVisible())) {
    await page.locator('[data-name="FrameCustomerList"] [data-name="PanelFilterTitleHeader"] .t-panel-tool').click();
    await keyword.waitFor();
    await page.waitForFunction(() => window.tavrin.idle());
  }
  await keyword.fill(KEYWORD);
  start = Date.now();
  await page.locator('[data-name="FrameCustomerList"] [data-name="btnSearch"]').first().click();
  await page.waitForFunction(({ sel, text }) => {
    const first = document.querySelector(sel);
    return first && first.textContent.includes(text) && window.tavrin.idle();
  }, { sel: `[data-name="FrameCustomerList"] [data-name="UniDBGrid1"] ${item}`, text: KEYWORD });
  await page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))));
  const search = Date.now() - start;
  await context.close();
  return { ...sizes, signIn, search };
}


(async () => {
  const fillCount = Number(option('--fill', 0));
  if (fillCount > 0) fillCustomers(fillCount);
  const product = await startProduct({ adminPassword: ADMIN_PASSWORD });
  const browser = await chromium.launch({
    executablePath: process.env.TAVRIN_CHROMIUM || '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic'],
  });
  const results = [];
  try {
    for (const setup of SETUPS) {
      const runs = [];
      // One run first to warm the server's caches; the medians are of the rest.
      await oneRun(browser, product.url, setup);
      for (let i = 0; i < RUNS; i++) runs.push(await oneRun(browser, product.url, setup));
      const m = k => median(runs.map(r => r[k]));
      results.push({ setup: setup.name, wire: m('wire'), unpacked: m('unpacked'), signIn: m('signIn'), search: m('search') });
    }
  } finally {
    await browser.close();
    await product.stop();
  }
  const base = results[results.length - 1];
  console.log(`customer list, keyword "${KEYWORD}", median of ${RUNS} runs`);
  console.log('setup                 script+style KB (wire / unpacked)   sign-in→first card ms (×desktop)   search→cards ms (×desktop)');
  for (const r of results) {
    console.log(`${r.setup.padEnd(20)} ${kb(r.wire)} / ${kb(r.unpacked)}                 ${ms(r.signIn)} (${(r.signIn / base.signIn).toFixed(2)}×)` +
      `                   ${ms(r.search)} (${(r.search / base.search).toFixed(2)}×)`);
  }
})().catch(e => {
  console.error(e);
  process.exit(1);
});
