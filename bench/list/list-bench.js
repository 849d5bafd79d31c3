// The customer list in a desktop browser against the database's own time
// for the same work, side by side in one run: reloading the list (刷新: one
// page plus the count), a sort by name and a page turn, each from the click
// until the rows are painted and the page is idle, next to one page plus the
// count run bare in one database session.
// Prints medians and the ratios; passes or fails nothing.
//
//   node bench/list/list-bench.js [--fill 100000] [--runs 5]
//
// Needs a build (TAVRIN_BUILD_DIR, default build/), the e2e node packages
// (tests/e2e/run installs them) and TAVRIN_TEST_DB_* of a server whose
// database "tavrincrm" it fills (--fill 0 keeps what is there; the
// administrator's password is then the one of the earlier fill).
const path = require('node:path');

const REPO = path.resolve(__dirname, '../..');
const E2E = path.join(REPO, 'tests/e2e');
const { chromium } = require(path.join(E2E, 'node_modules/playwright-core'));
const { startProduct } = require(path.join(E2E, 'helpers'));
const { sql } = require(path.join(E2E, 'product'));
const { option, fillCustomers } = require(path.join(REPO, 'bench/support/browser-bench'));

const ADMIN_PASSWORD = 'bench-Admin#1';

const RUNS = Math.max(1, Number(option('--runs', 5)));
const median = xs => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];


// The list's statements as it runs them for the administrator: the keys of
// one page in the list's order, the page's rows, the count with the rows'
// fingerprint.
const FROM = 'CustomerInfo left join UserInfo on UserInfo.UserCode=CustomerInfo.UserCode';
const WHERE = 'coalesce(UserInfo.Deleted,-1)>=0';
const pageSql = (order, offset) =>
  'select CustomerInfo.*,CustomerFlowupInfo.*,UserInfo.RealName from ' + FROM +
  ' left join tmpCustomerFlowupInfo as CustomerFlowupInfo on CustomerFlowupInfo.CustomerId=CustomerInfo.ID' +
  ` where CustomerInfo.ID in (select PageKey from (select CustomerInfo.ID as PageKey from ${FROM} where ${WHERE}` +
  ` order by ${order} limit 20 offset ${offset}) PageKeys) order by ${order}`;
const COUNT_SQL = 'select count(*),max(CustomerInfo.ID),bit_xor(crc32(concat_ws(char(31),CustomerInfo.ID,' +
  `CustomerInfo.ModifyTime))) from ${FROM} where ${WHERE}`;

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

async function timed(page, act) {
  const start = Date.now();
  await act();
  await painted(page);
  return Date.now() - start;
}

(async () => {
  const fillCount = Number(option('--fill', 100000));
  if (fillCount > 0) fillCustomers(fillCount, { followUps: true });
  const product = await startProduct({ adminPassword: ADMIN_PASSWORD });
  const browser = await chromium.launch({
    executablePath: process.env.TAVRIN_CHROMIUM || '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic'],
  });
  const browserMs = { reload: [], sort: [], page: [] };
  try {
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
    // One round first to warm the server's and the database's caches.
    for (let i = 0; i <= RUNS; i++) {
      const reload = await timed(page, () => list.locator('[data-name="btnRefresh"]').first().click());
      const sort = await timed(page, () => grid.locator('th.t-grid-header[data-field="Name"]').click());
      const turn = await timed(page, () => grid.locator('.t-pager-button[data-page="next"]').click());
      if (i === 0) continue;
      browserMs.reload.push(reload);
      browserMs.sort.push(sort);
      browserMs.page.push(turn);
    }
    await context.close();
  } finally {
    await browser.close();
    await product.stop();
  }
  const byDate = 'CustomerInfo.CreateTime desc,CustomerInfo.ID desc';
  const byName = 'CustomerInfo.Name asc,CustomerInfo.ID asc';
  const rows = [
    ['reload (刷新)', median(browserMs.reload), bare([pageSql(byDate, 0), COUNT_SQL])],
    ['sort by name', median(browserMs.sort), bare([pageSql(byName, 0), COUNT_SQL])],
    ['next page', median(browserMs.page), bare([pageSql(byName, 20), COUNT_SQL])],
  ];
  const total = sql('select count(*) from CustomerInfo')[0][0];
  console.log(`customer list of ${total} customers, desktop browser, median of ${RUNS} runs`);
  console.log('step             browser ms   one page + count in SQL ms   ratio');
  for (const [what, ms, db] of rows) {
    console.log(`${what.padEnd(16)} ${ms.toFixed(0).padStart(10)}   ${db.toFixed(1).padStart(26)}   ${(ms / db).toFixed(2)}×`);
  }
})().catch(e => {
  console.error(e);
  process.exit(1);
});
