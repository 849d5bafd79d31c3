// The customer list in a desktop browser against the database's own time
// for the same work, side by side in one run: reloading the list (刷新: one
// page plus the count), a sort by name and a page turn, next to one page plus
// the count run bare in one database session.
//
// The browser's time is the user's wait: from the press of the mouse button
// in the page to the first frame painted after the answer is applied. The
// bench also prints what the driver sees (its click until the page is idle
// and two frames passed) and that driver's own cost, a click on the pager's
// text, which sends nothing: the driver delivers a click some 40 ms after it
// is asked to, which no user waits for.
// Prints medians and the ratios; passes or fails nothing.
//
//   node bench/list/list-bench.js [--fill 100000] [--runs 5] [--base-web DIR]
//
// --base-web: another build's web/ folder (e.g. `git archive` of main's),
// measured beside this one in the same run, the runs alternating.
//
// Needs a build (TAVRIN_BUILD_DIR, default build/), the e2e node packages
// (tests/e2e/run installs them) and TAVRIN_TEST_DB_* of a server whose
// database "tavrincrm" it fills (--fill 0 keeps what is there; the
// administrator's password is then the one of the earlier fill). It waits
// until the server's start-up checks of the database have ended.
const path = require('node:path');

const REPO = path.resolve(__dirname, '../..');
const E2E = path.join(REPO, 'tests/e2e');
const { chromium } = require(path.join(E2E, 'node_modules/playwright-core'));
const { startProduct } = require(path.join(E2E, 'helpers'));
const { sql } = require(path.join(E2E, 'product'));
const { option, fillCustomers, waitForQuietDatabase } = require(path.join(REPO, 'bench/support/browser-bench'));

const ADMIN_PASSWORD = 'bench-Admin#1';

const RUNS = Math.max(1, Number(option('--runs', 5)));
const median = xs => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];


// The list's statements as it runs them for the administrator: the keys of
// one page in the list's order, the page's rows, the count with the rows'
// fingerprint (their keys, modify times and owners).
const FROM = 'CustomerInfo left join UserInfo on UserInfo.UserCode=CustomerInfo.UserCode';
const WHERE = 'coalesce(UserInfo.Deleted,-1)>=0';
const pageSql = (order, offset) =>
  'select CustomerInfo.*,CustomerFlowupInfo.*,UserInfo.RealName from ' + FROM +
  ' left join tmpCustomerFlowupInfo as CustomerFlowupInfo on CustomerFlowupInfo.CustomerId=CustomerInfo.ID' +
  ` where CustomerInfo.ID in (select PageKey from (select CustomerInfo.ID as PageKey from ${FROM} where ${WHERE}` +
  ` order by ${order} limit 20 offset ${offset}) PageKeys) order by ${order}`;
const COUNT_SQL = 'select count(*),max(CustomerInfo.ID),bit_xor(crc32(concat_ws(char(31),CustomerInfo.ID,' +
  `CustomerInfo.ModifyTime,CustomerInfo.UserCode))) from ${FROM} where ${WHERE}`;

// Median ms of `statements` run together, RUNS times, in one session.
function bare(statements) {
  let script = '';
  for (let i = 0; i < RUNS; i++) {
    script += 'set @t0=now(6);\n' + statements.map(s => s + ';\n').join('') +
      "select 'T', timestampdiff(microsecond, @t0, now(6));\n";
  }
  const times = sql(script).filter(r => r[0] === 'T').map(r => Number(r[1]) / 1000);
  return median(times);
}

async function painted(page) {
  await page.waitForFunction(() => window.tavrin && window.tavrin.idle());
  await page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))));
}

// Arms the page for one step: the press of the mouse button, and the first
// frame that starts once the click's request is answered and applied (its
// paint is done when a task queued from that frame runs).
function arm(page) {
  return page.evaluate(() => {
    const t = window.benchStep = { down: 0, painted: 0 };
    performance.clearResourceTimings();
    let clicked = false;
    window.addEventListener('click', () => { clicked = true; }, { capture: true, once: true });
    window.addEventListener('pointerdown', () => {
      t.down = performance.now();
      const frame = () => requestAnimationFrame(() => {
        if (clicked && window.tavrin.idle()) setTimeout(() => { t.painted = performance.now(); }, 0);
        else frame();
      });
      frame();
    }, { capture: true, once: true });
  });
}

// One step: the user's wait, the server's part of it (request sent until
// its answer starts), and the driver's view of the same step.
async function step(page, act) {
  await arm(page);
  const start = Date.now();
  await act();
  await page.waitForFunction(() => window.benchStep.painted > 0);
  await painted(page);
  const driver = Date.now() - start;
  return page.evaluate(driverMs => {
    const t = window.benchStep;
    const event = performance.getEntriesByType('resource').find(e => e.name.endsWith('/api/event'));
    return { user: t.painted - t.down, server: event ? event.responseStart - event.requestStart : NaN, driver: driverMs };
  }, driver);
}

async function driverOnly(page, act) {
  const start = Date.now();
  await act();
  await painted(page);
  return Date.now() - start;
}

// Signs in on a page of its own; returns what the steps click.
async function openList(browser, product) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: 'zh-CN' });
  const page = await context.newPage();
  await page.goto(product.url + '/');
  await page.locator('[data-name="edtUserId"] input').waitFor();
  await page.waitForFunction(() => window.tavrin && window.tavrin.idle());
  await page.locator('[data-name="edtUserId"] input').fill('admin');
  await page.locator('[data-name="edtUserPass"] input').fill(ADMIN_PASSWORD);
  await page.locator('[data-name="FormSysLogin"] [data-name="btnOK"]').click();
  const list = page.locator('[data-name="FrameCustomerList"]').first();
  const grid = list.locator('[data-name="UniDBGrid1"]').first();
  await grid.locator('tr.t-grid-row').first().waitFor();
  await painted(page);
  return { page, list, grid, steps: { reload: [], sort: [], page: [] }, floor: [] };
}

// One round of the three steps and the driver's own cost.
async function round(c, keep) {
  const reload = await step(c.page, () => c.list.locator('[data-name="btnRefresh"]').first().click());
  const sort = await step(c.page, () => c.grid.locator('th.t-grid-header[data-field="Name"]').click());
  const turn = await step(c.page, () => c.grid.locator('.t-pager-button[data-page="next"]').click());
  const nothing = await driverOnly(c.page, () => c.grid.locator('.t-pager-info').click());
  if (!keep) return;
  c.steps.reload.push(reload);
  c.steps.sort.push(sort);
  c.steps.page.push(turn);
  c.floor.push(nothing);
}

(async () => {
  const fillCount = Number(option('--fill', 100000));
  if (fillCount > 0) fillCustomers(fillCount, { followUps: true });
  const baseWeb = option('--base-web', '');
  const builds = [{ name: 'this build', webRoot: undefined }];
  if (baseWeb) builds.unshift({ name: 'base', webRoot: path.resolve(baseWeb) });
  for (const b of builds) b.product = await startProduct({ adminPassword: ADMIN_PASSWORD, webRoot: b.webRoot });
  console.log(`waited ${((await waitForQuietDatabase()) / 1000).toFixed(1)} s for the server's start-up checks`);
  const browser = await chromium.launch({
    executablePath: process.env.TAVRIN_CHROMIUM || '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic'],
  });
  try {
    for (const b of builds) b.client = await openList(browser, b.product);
    // One round first to warm the server's and the database's caches.
    for (let i = 0; i <= RUNS; i++) {
      for (const b of builds) await round(b.client, i > 0);
    }
  } finally {
    await browser.close();
    for (const b of builds) await b.product.stop();
  }
  const byDate = 'CustomerInfo.CreateTime desc,CustomerInfo.ID desc';
  const byName = 'CustomerInfo.Name asc,CustomerInfo.ID asc';
  const bareMs = {
    reload: bare([pageSql(byDate, 0), COUNT_SQL]),
    sort: bare([pageSql(byName, 0), COUNT_SQL]),
    page: bare([pageSql(byName, 20), COUNT_SQL]),
  };
  const names = { reload: 'reload (刷新)', sort: 'sort by name', page: 'next page' };
  const total = sql('select count(*) from CustomerInfo')[0][0];
  const of = (list, key) => median(list.map(s => s[key]));
  console.log(`customer list of ${total} customers, desktop browser, median of ${RUNS} runs (ms)`);
  for (const b of builds) {
    if (builds.length > 1) console.log(`-- ${b.name}`);
    console.log('step             user\'s wait  of it server   SQL page+count   ratio   driver\'s view');
    for (const [key, what] of Object.entries(names)) {
      const list = b.client.steps[key];
      const user = of(list, 'user');
      const db = bareMs[key];
      console.log(`${what.padEnd(16)} ${user.toFixed(1).padStart(11)}  ${of(list, 'server').toFixed(1).padStart(12)}` +
        `   ${db.toFixed(1).padStart(14)}   ${(user / db).toFixed(2)}×   ${of(list, 'driver').toFixed(0).padStart(13)}`);
    }
    console.log(`the driver's own cost (a click that sends nothing): ${median(b.client.floor).toFixed(0)} ms`);
  }
})().catch(e => {
  console.error(e);
  process.exit(1);
});
