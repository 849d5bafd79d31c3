// The product past one machine: two app instances behind HAProxy on a
// three-node Galera cluster, all started by scripts/cluster. Two users land
// on different instances and see each other's saves; a custom field added
// on one instance works on the other; the database node that takes the
// writes is stopped and both users go on saving; the writer is frozen and
// the writes stay away from it after it thaws; a crashed node catches up by
// increment; an app instance is stopped and its user signs in again on the
// other, nothing saved lost.
//
// Opt-in (it installs packages and takes minutes): TAVRIN_CLUSTER_TESTS=1.
// TAVRIN_CLUSTER_DB_PORT / TAVRIN_CLUSTER_WEB_PORT choose the port blocks.
const { test, expect } = require('@playwright/test');
const { execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { REPO, open, ctl, settled, messageBox, answer, signInAt } = require('./helpers');

const SHOTS = path.join(__dirname, 'test-results');
const ADMIN_PASSWORD = 'e2e-Cluster#20';
const FIELDS_CHANGED = '字段已改变，需要重新登录！';
const DB_FAILED = '操作数据库失败！';
const md5 = text => crypto.createHash('md5').update(text, 'utf8').digest('hex').toUpperCase();

test.skip(process.env.TAVRIN_CLUSTER_TESTS !== '1', 'the cluster journey runs with TAVRIN_CLUSTER_TESTS=1');
test.describe.configure({ mode: 'serial', timeout: 300_000 });

const DB_PORT = Number(process.env.TAVRIN_CLUSTER_DB_PORT || 3400);
const WEB_PORT = Number(process.env.TAVRIN_CLUSTER_WEB_PORT || 8400);
const URL = `http://127.0.0.1:${WEB_PORT}`;
let clusterDir;

function cluster(...args) {
  return execFileSync(path.join(REPO, 'scripts/cluster'), args, {
    env: {
      ...process.env,
      TAVRIN_CLUSTER_DIR: clusterDir,
      TAVRIN_CLUSTER_DB_PORT: String(DB_PORT),
      TAVRIN_CLUSTER_WEB_PORT: String(WEB_PORT),
      TAVRIN_ADMIN_PASSWORD: ADMIN_PASSWORD,
    },
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'inherit'],
  });
}

// Rows of a statement, read through the database front end as the apps
// read (the other journeys' test database is left alone).
function sql(statement) {
  const out = execFileSync('mariadb', ['--no-defaults', '--default-character-set=utf8mb4', '-N', '-B',
    '-h', '127.0.0.1', '-P', String(DB_PORT), '-u', 'tavrin', 'tavrincrm'], {
    input: statement,
    env: { ...process.env, MYSQL_PWD: fs.readFileSync(path.join(clusterDir, 'db-password'), 'utf8').trim() },
    encoding: 'utf8',
  });
  return out.split('\n').filter(l => l !== '').map(l => l.split('\t'));
}

// The node that takes the writes: the one the database front end connects to.
function writerNode() {
  return sql('select @@wsrep_node_name')[0][0];
}

// Rows of a statement run on one node as its root, over the node's socket.
function nodeSql(node, statement) {
  const out = execFileSync('mariadb', ['--no-defaults', '--default-character-set=utf8mb4', '-N', '-B',
    '--socket', path.join(clusterDir, node, 'mysqld.sock'), '-uroot', 'tavrincrm'], { input: statement, encoding: 'utf8' });
  return out.split('\n').filter(l => l !== '').map(l => l.split('\t'));
}

const nodePid = node => Number(fs.readFileSync(path.join(clusterDir, node, 'mysqld.pid'), 'utf8').trim());
const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));

// What a node's error log gained since `offset` (a byte count).
function logSince(file, offset) {
  return fs.readFileSync(file).subarray(offset).toString('utf8');
}

test.beforeAll(async ({ browser }) => {
  test.setTimeout(900_000);
  clusterDir = fs.mkdtempSync(path.join(os.tmpdir(), 'tavrin-cluster-'));
  fs.chmodSync(clusterDir, 0o755);
  cluster('up');
  // The first sign-in creates the administrator while no staff exist.
  const page = await browser.newPage();
  await signInAt(page, URL + '/', 'admin', ADMIN_PASSWORD);
  await page.close();
  sql("insert into UserInfo (UserCode, RealName, UserPass) values ('li', '李销售', '" + md5('pw-li') + "');" +
    "insert into UserFunctionActionInfo (UserCode, FunctionCode, ActionCode) values " +
    "('li', '1', '1000'), ('li', '1', '1001'), ('li', '1', '1002')");
});

test.afterAll(async () => {
  if (!clusterDir) return;
  try {
    cluster('down');
  } finally {
    fs.rmSync(clusterDir, { recursive: true, force: true });
  }
});

const users = {};

// A browser of its own per user: the balancer's cookie keeps all of its
// tabs on one instance.
async function landOnAnInstance(browser) {
  const context = await browser.newContext();
  const page = await context.newPage();
  page.on('dialog', d => d.dismiss());
  await open(page, URL + '/');
  await expect(ctl(page, 'FormSysLogin')).toBeVisible();
  const srv = (await context.cookies()).find(c => c.name === 'SRV');
  expect(srv).toBeTruthy();
  return { context, page, instance: srv.value };
}

async function signIn(page, user, password) {
  await ctl(page, 'edtUserId').locator('input').fill(user);
  await ctl(page, 'edtUserPass').locator('input').fill(password);
  await ctl(page, 'FormSysLogin').locator('[data-name="btnOK"]').click();
  await settled(page);
  await expect(ctl(page, 'MainForm')).toBeVisible();
  await expect(ctl(page, 'FrameCustomerList')).toBeVisible();
}

const customerList = page => ctl(page, 'FrameCustomerList').locator('[data-name="UniDBGrid1"]').first();
const customerRow = (page, name) => customerList(page).locator('tbody tr.t-grid-row', { hasText: name });
const dialog = page => ctl(page, 'DialogCustomerInfo');
const field = (page, name) => dialog(page).locator(`[data-name="${name}"]`).locator('input, textarea').first();

async function refresh(page) {
  await ctl(page, 'FrameCustomerList').locator('[data-name="btnRefresh"]').first().click();
  await settled(page);
}

// Presses 确定 of the customer dialog. A save that meets the loss of the
// database node may be refused once with the product's message; the dialog
// stays open and the same 确定 saves then. Gives the number of refusals.
async function saveCustomerDialog(page) {
  let refusals = 0;
  for (;;) {
    await dialog(page).locator('[data-name="btnOK"]').click();
    await settled(page);
    if (await messageBox(page).count() === 0) break;
    await expect(messageBox(page).locator('.t-msgbox-text')).toHaveText(DB_FAILED);
    await answer(page, '确定');
    refusals += 1;
    expect(refusals).toBeLessThan(2);
  }
  await expect(dialog(page)).toBeHidden();
  return refusals;
}

// Opens the customer dialog with `opener` until `fieldName` shows. When the
// database node is lost while the dialog reads its fields, the product says
// so over a dialog without fields; the user closes it and tries again once.
// Gives the number of refusals.
async function openCustomerDialog(page, opener, fieldName) {
  let refusals = 0;
  for (;;) {
    await opener().click();
    await Promise.race([field(page, fieldName).waitFor(), messageBox(page).first().waitFor()]);
    if (await messageBox(page).count() === 0) return refusals;
    await expect(messageBox(page).locator('.t-msgbox-text')).toHaveText(DB_FAILED);
    await messageBox(page).getByRole('button', { name: '确定' }).click();
    await expect(messageBox(page)).toHaveCount(0);
    if (await dialog(page).isVisible()) await dialog(page).locator('[data-name="btnCancel"]').click();
    await expect(dialog(page)).toBeHidden();
    refusals += 1;
    expect(refusals).toBeLessThan(2);
  }
}

async function addCustomer(page, name, extra = {}) {
  const refusals = await openCustomerDialog(page,
    () => ctl(page, 'FrameCustomerList').locator('[data-name="btnAdd"]').first(), 'fldName');
  await field(page, 'fldName').fill(name);
  for (const [fieldName, value] of Object.entries(extra)) await field(page, fieldName).fill(value);
  return refusals + await saveCustomerDialog(page);
}

async function editPhone(page, name, phone) {
  const refusals = await openCustomerDialog(page, () => customerRow(page, name).getByText('修改', { exact: true }),
    'fldLinkPhone1');
  await field(page, 'fldLinkPhone1').fill(phone);
  return refusals + await saveCustomerDialog(page);
}

test('two users on different instances see each other\'s saves', async ({ browser }) => {
  users.admin = await landOnAnInstance(browser);
  users.li = await landOnAnInstance(browser);
  expect(users.admin.instance).not.toBe(users.li.instance);
  await signIn(users.admin.page, 'admin', ADMIN_PASSWORD);
  await signIn(users.li.page, 'li', 'pw-li');

  await addCustomer(users.li.page, '乙公司');
  await refresh(users.admin.page);
  await expect(customerRow(users.admin.page, '乙公司')).toHaveCount(1);

  await editPhone(users.admin.page, '乙公司', '13900000001');
  await refresh(users.li.page);
  await expect(customerRow(users.li.page, '乙公司')).toContainText('13900000001');
  await users.li.page.screenshot({ path: path.join(SHOTS, 'cluster-li.png') });
});

test('a custom field added on one instance works on the other after sign-in', async () => {
  const { page } = users.admin;
  await ctl(page, 'PanelTitle').locator('[data-name^="MainMenuBar"]', { hasText: '客户字段' }).click();
  await settled(page);
  const fields = ctl(page, 'DlgCustomFields');
  await expect(fields).toBeVisible();
  await fields.locator('.t-tab', { hasText: '自定义字段' }).click();
  await settled(page);
  await fields.locator('[data-name="btnAdd"]').click();
  await settled(page);
  const add = ctl(page, 'DialogAddCustomField');
  await add.locator('[data-name="edtName"] input').fill('微信号');
  await add.locator('[data-name="edtName"] input').press('Enter');
  await settled(page);
  await expect(add).toBeHidden();
  await fields.locator('[data-name="btnCancel"]').click();
  await settled(page);
  await expect(messageBox(page).locator('.t-msgbox-text')).toHaveText(FIELDS_CHANGED);
  await answer(page, '确定');
  await signIn(page, 'admin', ADMIN_PASSWORD);
  const column = sql("select FieldName from FieldDefines where TableName='CustomerInfo' and Title='微信号'")[0][0];

  // li, on the other instance, signs in again in a new tab of the same
  // browser (so on the same instance) and fills the new field.
  const tab = await users.li.context.newPage();
  await open(tab, URL + '/');
  await signIn(tab, 'li', 'pw-li');
  await addCustomer(tab, '丙公司', { [`fld${column}`]: 'wx_li' });
  await expect(customerRow(tab, '丙公司').locator(`td[data-field="${column}"]`)).toHaveText('wx_li');
  expect(sql(`select ${column} from CustomerInfo where Name='丙公司'`)).toEqual([['wx_li']]);
  await users.li.page.close();
  users.li.page = tab;
});

test('both users go on saving when the writing database node stops', async () => {
  await refresh(users.admin.page);
  await expect(customerRow(users.admin.page, '丙公司')).toHaveCount(1);
  const writer = writerNode();
  cluster('stop-node', writer.replace('node', ''));
  const refusals = await addCustomer(users.li.page, '丁公司');
  const more = await editPhone(users.admin.page, '丙公司', '13900000002');
  // Neither was sent back to the sign-in form.
  await expect(ctl(users.li.page, 'MainForm')).toBeVisible();
  await expect(ctl(users.admin.page, 'MainForm')).toBeVisible();
  expect(writerNode()).not.toBe(writer);
  expect(sql("select Name, ifnull(LinkPhone1, '') from CustomerInfo order by Name")).toEqual([
    ['丁公司', ''], ['丙公司', '13900000002'], ['乙公司', '13900000001']]);
  console.log(`writer ${writer} stopped; saves refused once: ${refusals + more}`);
  // The node comes back and catches up.
  cluster('start-node', writer.replace('node', ''));
  expect(cluster('status')).toMatch(new RegExp(`${writer} .*running.*wsrep_local_state=4 wsrep_cluster_status=Primary`));
});

test('a frozen writer is not handed the writes back while it is still cut off', async () => {
  const writer = writerNode();
  const pid = nodePid(writer);
  process.kill(pid, 'SIGSTOP');
  let refusals;
  try {
    refusals = await editPhone(users.li.page, '丁公司', '13900000003');
    expect(writerNode()).not.toBe(writer);
  } finally {
    process.kill(pid, 'SIGCONT');
  }
  // Thawed, it reports itself synced for a few seconds before it learns
  // that the others dropped it; the writes must not go back meanwhile.
  const seen = new Set();
  for (let i = 0; i < 12; i += 1) {
    seen.add(writerNode());
    await sleep(1000);
  }
  expect(seen.has(writer)).toBe(false);
  await refresh(users.admin.page);
  refusals += await editPhone(users.admin.page, '丁公司', '13900000004');
  for (const node of ['node1', 'node2', 'node3']) {
    expect(nodeSql(node, "select LinkPhone1 from CustomerInfo where Name='丁公司'")).toEqual([['13900000004']]);
  }
  expect(cluster('status')).toMatch(new RegExp(`Server database/${writer} is DOWN`));
  console.log(`writer ${writer} frozen; saves refused once: ${refusals}`);
});

test('a crashed node catches up by increment, and the balancer\'s check has its own account', async () => {
  const writer = writerNode();
  const node = ['node3', 'node2'].find(n => n !== writer);
  const errorLog = path.join(clusterDir, node, 'error.log');
  const offset = fs.statSync(errorLog).size;
  process.kill(nodePid(node), 'SIGKILL');
  await addCustomer(users.li.page, '己公司');
  cluster('start-node', node.replace('node', ''));
  const joined = logSince(errorLog, offset);
  expect(joined).toContain('IST completed on joiner');
  expect(joined).not.toContain('SST completed on joiner');
  expect(nodeSql(node, "select count(*) from CustomerInfo where Name='己公司'")).toEqual([['1']]);

  const secret = name => fs.readFileSync(path.join(clusterDir, name), 'utf8').trim();
  expect(secret('check-password')).not.toBe(secret('db-password'));
  const grants = nodeSql(node, "show grants for 'tavrin_check'@'127.0.0.1'");
  expect(grants).toHaveLength(1);
  expect(grants[0][0]).toMatch(/^GRANT USAGE ON \*\.\* TO `tavrin_check`@`127\.0\.0\.1`/);
});

test('an app instance stops; its user gets the ended page and signs in on the other', async () => {
  const { page, instance } = users.admin;
  cluster('stop-app', instance.replace('app', ''));
  // The next action reaches the other instance, which does not know the
  // session: the page says so and moves on to the ended page.
  await ctl(page, 'FrameCustomerList').locator('[data-name="btnRefresh"]').first().click();
  await expect(messageBox(page).locator('.t-msgbox-text')).toHaveText('无效连接或连接服务器超时.');
  await messageBox(page).getByRole('button', { name: '确定' }).click();
  await page.waitForURL(/\/(ended|invalid)$/);
  await page.screenshot({ path: path.join(SHOTS, 'cluster-ended.png') });
  await open(page, URL + '/');
  const srv = (await users.admin.context.cookies()).find(c => c.name === 'SRV');
  expect(srv.value).not.toBe(instance);
  await signIn(page, 'admin', ADMIN_PASSWORD);
  for (const name of ['乙公司', '丙公司', '丁公司', '己公司']) await expect(customerRow(page, name)).toHaveCount(1);
  // The other user, on the instance that kept running, goes on.
  await addCustomer(users.li.page, '戊公司');
  expect(sql('select count(*) from CustomerInfo')).toEqual([['5']]);
  await page.screenshot({ path: path.join(SHOTS, 'cluster-after.png') });
});
