// Signing in to the real product in Chromium: the administrator, refusals,
// Enter, a remembered sign-in across a browser restart and the sign-in link.
const { test, expect } = require('@playwright/test');
const crypto = require('node:crypto');
const path = require('node:path');
const { startProduct, open, ctl, click, settled, messageBox, answer } = require('./helpers');
const { resetDatabase, sql, scramble } = require('./product');

const SHOTS = path.join(__dirname, 'test-results');
const ADMIN_PASSWORD = 'e2e-Admin#1';

let product;

const md5 = text => crypto.createHash('md5').update(text, 'utf8').digest('hex').toUpperCase();

test.beforeAll(async () => {
  resetDatabase();
  product = await startProduct({ adminPassword: ADMIN_PASSWORD });
});

test.afterAll(async () => {
  if (product) await product.stop();
});

const field = (page, name) => ctl(page, name).locator('input');

async function signIn(page, user, password, { remember = false } = {}) {
  await field(page, 'edtUserId').fill(user);
  await field(page, 'edtUserPass').fill(password);
  if (remember) await field(page, 'chkRemenberPass').check();
  await click(page, 'btnOK');
}

async function expectMessage(page, text, kind) {
  await expect(messageBox(page)).toBeVisible();
  await expect(messageBox(page).locator('.t-msgbox-text')).toHaveText(text);
  await expect(messageBox(page)).toHaveClass(new RegExp(`t-msgbox-${kind}`));
}

test('the administrator signs in; the audit log has the browser\'s address', async ({ page }) => {
  await open(page, product.url + '/');
  const form = ctl(page, 'FormSysLogin');
  await expect(form).toBeVisible();
  await expect(ctl(page, 'lblTitle')).toHaveText('Tavrin营销CRM - 登录');
  await expect(field(page, 'edtUserId')).toHaveAttribute('placeholder', '用户名或姓名');
  await expect(field(page, 'edtUserPass')).toHaveAttribute('type', 'password');
  // Chromium's User-Agent says Chrome: no browser notice, a lower form.
  await expect(ctl(page, 'UniHTMLFrame1')).toBeHidden();
  expect((await form.boundingBox()).height).toBe(242);
  await page.screenshot({ path: path.join(SHOTS, 'login.png') });

  await signIn(page, 'admin', ADMIN_PASSWORD);
  await expect(ctl(page, 'MainForm')).toBeVisible();
  await expect(ctl(page, 'FormSysLogin')).toHaveCount(0);
  await expect(ctl(page, 'lblUserName')).toHaveText('管理员');
  const rows = sql("select UserCode, FunctionCode, Note, IP from UserLogs where FunctionCode='27'");
  expect(rows).toEqual([['admin', '27', '登录', '127.0.0.1']]);
  expect(sql('select count(*) from UserInfo')).toEqual([['1']]);
});

test('the functions the server names run on a page that allows no eval', async ({ page }) => {
  const violations = [];
  page.on('console', m => {
    if (/Content Security Policy/i.test(m.text())) violations.push(m.text());
  });
  const sizes = [];
  page.on('request', r => {
    if (!r.url().endsWith('/api/event')) return;
    const { params } = r.postDataJSON().event;
    if (params && params.event === 'PostWindowSize') sizes.push([Number(params.width), Number(params.height)]);
  });
  const shell = await page.goto(product.url + '/');
  expect(shell.headers()['content-security-policy']).not.toContain('unsafe-eval');
  await settled(page);
  // The sign-in panel reports the page size once it stands.
  const viewport = page.viewportSize();
  expect(sizes).toEqual([[viewport.width, viewport.height]]);

  await signIn(page, 'admin', ADMIN_PASSWORD);
  await expect(ctl(page, 'MainForm')).toBeVisible();
  // The tab area is painted by a client function, and the clipboard flag is set.
  expect(await ctl(page, 'UniPageControlClient').evaluate(e => e.style.background)).toContain('rgb(21, 127, 204)');
  expect(await page.evaluate(() => window.enableClipboardListener)).toBe(true);
  expect(violations).toEqual([]);
});

test('refusals: empty fields warn, bad credentials inform, the form stays', async ({ page }) => {
  await open(page, product.url + '/');
  await click(page, 'btnOK');
  await expectMessage(page, '无效的用户名或密码！', 'warning');
  await answer(page, '确定');

  await signIn(page, 'admin', '');
  await expectMessage(page, '无效的用户名或密码！', 'warning');
  await answer(page, '确定');

  await signIn(page, 'admin', 'wrong password');
  await expectMessage(page, '无效的用户名或密码！', 'info');
  await answer(page, '确定');
  await expect(ctl(page, 'FormSysLogin')).toBeVisible();
  await expect(field(page, 'edtUserId')).toHaveValue('admin');
  await expect(ctl(page, 'MainForm')).toHaveCount(0);
});

test('Enter in the password box signs in', async ({ page }) => {
  await open(page, product.url + '/');
  await field(page, 'edtUserId').fill('管理员');
  await field(page, 'edtUserPass').fill(ADMIN_PASSWORD);
  await field(page, 'edtUserPass').press('Enter');
  await settled(page);
  await expect(ctl(page, 'MainForm')).toBeVisible();
});

test('a remembered sign-in survives a browser restart without keeping the password', async ({ browser }) => {
  sql(`insert into UserInfo (UserCode, RealName, UserPass) values ('zhang', '张三', '${md5('pw-z')}')`);
  const first = await browser.newContext();
  const page1 = await first.newPage();
  await open(page1, product.url + '/');
  await signIn(page1, 'zhang', 'pw-z', { remember: true });
  await expect(ctl(page1, 'MainForm')).toBeVisible();
  // Only what outlives the browser: the session cookie goes.
  const kept = (await first.cookies()).filter(c => c.expires > 0);
  await first.close();
  const names = kept.map(c => c.name).sort();
  expect(names).toEqual(['CKTAVRINCRMLoginSavePass', 'CKTAVRINCRMLoginUserId', 'CKTAVRINCRMLoginUserPass']);
  for (const c of kept) {
    expect(c.value).not.toContain('pw-z');
    expect(c.value).not.toContain(md5('pw-z'));
  }
  expect(kept.find(c => c.name === 'CKTAVRINCRMLoginUserPass').httpOnly).toBe(true);

  const second = await browser.newContext();
  await second.addCookies(kept);
  const page2 = await second.newPage();
  await open(page2, product.url + '/');
  await expect(field(page2, 'edtUserId')).toHaveValue('zhang');
  await expect(field(page2, 'chkRemenberPass')).toBeChecked();
  const shown = await field(page2, 'edtUserPass').inputValue();
  expect(shown.length).toBeGreaterThan(0);
  expect(shown).not.toBe('pw-z');
  await click(page2, 'btnOK');
  await expect(ctl(page2, 'MainForm')).toBeVisible();
  await expect(ctl(page2, 'lblUserName')).toHaveText('张三');
  await second.close();
});

test('every tab is a session of its own; a remembered sign-in works on two devices', async ({ browser }) => {
  sql(`insert into UserInfo (UserCode, RealName, UserPass) values ('wang', '王五', '${md5('pw-w')}')`);
  const laptop = await browser.newContext();
  const tab1 = await laptop.newPage();
  await open(tab1, product.url + '/');
  await signIn(tab1, 'wang', 'pw-w', { remember: true });
  await expect(ctl(tab1, 'MainForm')).toBeVisible();

  // A second tab of the same browser signs in too; the first goes on.
  const tab2 = await laptop.newPage();
  await open(tab2, product.url + '/');
  await click(tab2, 'btnOK');
  await expect(ctl(tab2, 'MainForm')).toBeVisible();
  await tab1.bringToFront();
  await ctl(tab1, 'LabelSystemMenu').click();
  await tab1.getByText('切换用户').click();
  await expect(field(tab1, 'edtUserId')).toBeVisible();
  await expect(tab1).not.toHaveURL(/ended|invalid/);
  await expect(ctl(tab2, 'MainForm')).toBeVisible();

  // Another device remembers its own sign-in; the laptop's still works.
  const phone = await browser.newContext();
  const p = await phone.newPage();
  await open(p, product.url + '/');
  await signIn(p, 'wang', 'pw-w', { remember: true });
  await expect(ctl(p, 'MainForm')).toBeVisible();
  await phone.close();
  // (Each remembered sign-in renews the browser's token: take the latest.)
  const laptopCookies = (await laptop.cookies()).filter(c => c.expires > 0);
  await laptop.close();

  const laptopAgain = await browser.newContext();
  await laptopAgain.addCookies(laptopCookies);
  const back = await laptopAgain.newPage();
  await open(back, product.url + '/');
  await click(back, 'btnOK');
  await expect(ctl(back, 'MainForm')).toBeVisible();
  await expect(ctl(back, 'lblUserName')).toHaveText('王五');
  await laptopAgain.close();
});

test('a sign-in link signs in by itself', async ({ page }) => {
  sql(`insert into UserInfo (UserCode, RealName, UserPass) values ('li', '李四', '${md5('pw-l')}')`);
  const url = `${product.url}/?UserId=${encodeURIComponent('李四')}&UserPass=${scramble('pw-l')}`;
  await page.goto(url);
  await expect(ctl(page, 'MainForm')).toBeVisible();
  await settled(page);
  await expect(ctl(page, 'lblUserName')).toHaveText('李四');
});

// Every answer of the server arrives late, as on a slow mobile link: the
// user types while requests are still under way.
async function slowLink(page, ms = 800) {
  await page.route('**/api/event', async route => {
    const response = await route.fetch();
    await new Promise(r => setTimeout(r, ms));
    await route.fulfill({ response });
  });
}

test.describe('on a slow link', () => {
  test.beforeAll(() => {
    sql(`insert into UserInfo (UserCode, RealName, UserPass) values ('zhao', '赵六', '${md5('pw-zhao')}')`);
  });

  test('typing at once keeps what is typed: the late answers do not overwrite it', async ({ browser }) => {
    const context = await browser.newContext();
    // Another user id remembered by this browser: the first answers fill it in.
    await context.addCookies([{ name: 'CKTAVRINCRMLoginUserId', value: Buffer.from('wang').toString('base64'),
      url: product.url }]);
    const page = await context.newPage();
    await slowLink(page);
    await page.goto(product.url + '/');
    const user = field(page, 'edtUserId');
    await user.waitFor();
    await user.fill('');
    await user.pressSequentially('zhao', { delay: 30 });
    // Leaving the user id raises its change (which empties the password on
    // the server) while the password is being typed.
    await field(page, 'edtUserPass').click();
    await field(page, 'edtUserPass').pressSequentially('pw-zhao', { delay: 30 });
    await ctl(page, 'btnOK').click();
    await settled(page);
    await expect(messageBox(page)).toHaveCount(0);
    await expect(ctl(page, 'MainForm')).toBeVisible();
    await expect(ctl(page, 'lblUserName')).toHaveText('赵六');
    await context.close();
  });

  test("the server's own change still applies to a field the user left alone", async ({ page }) => {
    await slowLink(page);
    await open(page, product.url + '/');
    await field(page, 'edtUserId').fill('zhao');
    await field(page, 'edtUserPass').fill('pw-zhao');
    await field(page, 'edtUserId').click();
    await settled(page);
    // Another user id: the password typed for the first one goes.
    await field(page, 'edtUserId').fill('wang');
    await field(page, 'edtUserPass').focus();
    await settled(page);
    await expect(field(page, 'edtUserPass')).toHaveValue('');
    await expect(field(page, 'edtUserId')).toHaveValue('wang');
  });
});
