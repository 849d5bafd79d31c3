// The main window of the real product in Chromium: the menu, the system
// menu with switch of user, exit and the password change, and a user who
// may not see customers.
const { test, expect } = require('@playwright/test');
const crypto = require('node:crypto');
const path = require('node:path');
const { startFreshProduct, open, ctl, settled, messageBox, answer } = require('./helpers');
const { sql } = require('./product');

const SHOTS = path.join(__dirname, 'test-results');
const ADMIN_PASSWORD = 'e2e-Admin#2';

let product;

const md5 = text => crypto.createHash('md5').update(text, 'utf8').digest('hex').toUpperCase();

test.beforeAll(async ({ browser }) => {
  product = await startFreshProduct(browser, { adminPassword: ADMIN_PASSWORD });
});

test.afterAll(async () => {
  if (product) await product.stop();
});

const field = (page, name) => ctl(page, name).locator('input');
// The hidden password dialog keeps its own "btnOK" in the page.
async function pressLogin(page) {
  await ctl(page, 'FormSysLogin').locator('[data-name="btnOK"]').click();
  await settled(page);
}

function addUser(code, name, password, grants) {
  sql(`insert into UserInfo (UserCode, RealName, UserPass) values ('${code}', '${name}', '${md5(password)}')`);
  for (const g of grants) {
    sql(`insert into UserFunctionActionInfo (UserCode, FunctionCode, ActionCode) values ('${code}', '${g[0]}', '${g[1]}')`);
  }
}

async function signIn(page, user, password) {
  await open(page, product.url + '/');
  await field(page, 'edtUserId').fill(user);
  await field(page, 'edtUserPass').fill(password);
  await pressLogin(page);
}

// Chooses an entry of the system menu by its caption.
async function systemMenu(page, caption) {
  await ctl(page, 'LabelSystemMenu').hover();
  const entry = page.locator('[data-name="PopupMenuSystem"] .t-menu-item', { hasText: caption });
  await expect(entry).toBeVisible();
  await entry.click();
  await settled(page);
}

function menuLabels(page) {
  return ctl(page, 'PanelTitle').locator('[data-name^="MainMenuBar"]').evaluateAll(els => els.map(e => e.textContent));
}

test.describe.configure({ mode: 'serial' });

test('the administrator sees the whole menu and the system menu', async ({ page }) => {
  await signIn(page, 'admin', ADMIN_PASSWORD);
  await expect(ctl(page, 'MainForm')).toBeVisible();
  expect(await menuLabels(page)).toEqual(['客户管理', '业务查询', '统计报表', '员工管理', '知识管理',
    '客户字段', '跟进字段', '员工字段', '系统设置', '操作日志']);
  await expect(ctl(page, 'MainMenuBar1').locator('i.fa-trophy')).toHaveCount(1);
  const bar = await ctl(page, 'PanelTitle').boundingBox();
  expect(bar.height).toBe(33);
  await page.screenshot({ path: path.join(SHOTS, 'main.png') });

  await ctl(page, 'MainMenuBar3').hover();
  await expect(page.locator('[data-name="PopupMenuSumReport"] .t-menu-item')).toHaveText(['员工客户跟进统计表']);
  await ctl(page, 'LabelSystemMenu').hover();
  await expect(page.locator('[data-name="PopupMenuSystem"] .t-menu-item')).toHaveText(['修改密码', '切换用户', '退出']);
  await page.screenshot({ path: path.join(SHOTS, 'main-menu.png') });
});

test('a user who may not view customers starts on an empty tab control', async ({ page }) => {
  addUser('reader', '读者', 'pw-r', [['10', '1000']]);
  await signIn(page, 'reader', 'pw-r');
  await expect(ctl(page, 'MainForm')).toBeVisible();
  expect(await menuLabels(page)).toEqual(['知识管理']);
  const tabs = ctl(page, 'UniPageControlClient');
  await expect(tabs).toBeVisible();
  await expect(tabs.locator('.t-tab')).toHaveCount(0);
});

test('switch user goes back to the sign-in form; exit ends the session', async ({ page }) => {
  addUser('zhang', '张三', 'pw-z', [['1', '1000'], ['4', '1000']]);
  await signIn(page, 'zhang', 'pw-z');
  await expect(ctl(page, 'lblUserName')).toHaveText('张三');
  expect(await menuLabels(page)).toEqual(['客户管理', '业务查询', '统计报表']);
  await systemMenu(page, '切换用户');
  await expect(ctl(page, 'FormSysLogin')).toBeVisible();
  await expect(ctl(page, 'MainForm')).toHaveCount(0);

  await field(page, 'edtUserId').fill('admin');
  await field(page, 'edtUserPass').fill(ADMIN_PASSWORD);
  await pressLogin(page);
  await expect(ctl(page, 'lblUserName')).toHaveText('管理员');
  await systemMenu(page, '退出');
  await expect(messageBox(page).locator('.t-msgbox-text')).toHaveText('程序已退出.');
  await messageBox(page).getByRole('button', { name: '确定' }).click();
  await page.waitForURL(/\/ended$/);
  await expect(page.locator('#state')).toHaveText('程序已退出.');

  expect(sql("select UserCode, FunctionCode, Note, IP from UserLogs where FunctionCode in ('28','29') order by ID"))
    .toEqual([['zhang', '28', '切换用户', '127.0.0.1'], ['admin', '29', '退出', '127.0.0.1']]);
});

test('a changed password signs in; the old one no longer does', async ({ page }) => {
  addUser('wang', '王五', 'old-pw', [['10', '1000']]);
  await signIn(page, 'wang', 'old-pw');
  await systemMenu(page, '修改密码');
  const dialog = ctl(page, 'DlgModifyPassword');
  await expect(dialog).toBeVisible();
  await expect(dialog.locator('.t-window-title')).toHaveText('密码修改');
  await expect(field(page, 'EditUserId')).toHaveValue('wang');
  await expect(field(page, 'EditOldPass')).toBeFocused();

  await field(page, 'EditOldPass').fill('not it');
  await field(page, 'EditNewPass').fill('new-pw');
  await field(page, 'EditConfirmPass').fill('new-pw');
  await dialog.locator('[data-name="btnOK"]').click();
  await settled(page);
  await expect(messageBox(page).locator('.t-msgbox-text')).toHaveText('旧密码错误！');
  await answer(page, '确定');

  await field(page, 'EditOldPass').fill('old-pw');
  await field(page, 'EditConfirmPass').fill('new-pw?');
  await field(page, 'EditConfirmPass').press('Enter');
  await settled(page);
  await expect(messageBox(page).locator('.t-msgbox-text')).toHaveText('请再次确认密码！');
  await answer(page, '确定');

  await field(page, 'EditConfirmPass').fill('new-pw');
  await dialog.locator('[data-name="btnOK"]').click();
  await settled(page);
  await expect(messageBox(page).locator('.t-msgbox-text')).toHaveText('修改成功！');
  await answer(page, '确定');
  await expect(dialog).toBeHidden();

  await systemMenu(page, '切换用户');
  await field(page, 'edtUserId').fill('wang');
  await field(page, 'edtUserPass').fill('old-pw');
  await pressLogin(page);
  await expect(messageBox(page).locator('.t-msgbox-text')).toHaveText('无效的用户名或密码！');
  await answer(page, '确定');
  await field(page, 'edtUserPass').fill('new-pw');
  await pressLogin(page);
  await expect(ctl(page, 'lblUserName')).toHaveText('王五');
});
