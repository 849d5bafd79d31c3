// What a user could lose data to, tried in Chromium against the real
// product: a follow-up saved without a change keeps its time, a multi-edit
// changes only the field the user changed, a whole-query deletion says how
// many records go, a bad amount is named before anything is written, and a
// password cannot be changed to nothing.
const { test, expect } = require('@playwright/test');
const crypto = require('node:crypto');
const path = require('node:path');
const { startFreshProduct, open, ctl, settled, messageBox, answer, gridRow, signInAt } = require('./helpers');
const { sql } = require('./product');

const SHOTS = path.join(__dirname, 'test-results');
const ADMIN_PASSWORD = 'e2e-Safety#3';
const md5 = text => crypto.createHash('md5').update(text, 'utf8').digest('hex').toUpperCase();

let product;

test.beforeAll(async ({ browser }) => {
  product = await startFreshProduct(browser, { adminPassword: ADMIN_PASSWORD });
  sql("insert into SystemCodeInfo (Type, Code, Name) values (1, '1', '电话'), (1, '2', '成交'), " +
      "(2, '1', '大客户'), (2, '2', '小客户'), (3, '1', '制造'), (3, '2', '贸易')");
  sql("insert into CustomerInfo (ID, Name, UserCode, CustomerClass, IndustryClass, CreateTime) values " +
      "(1, '甲公司', 'admin', '1', '1', '2024-01-03 00:00:00'), (2, '乙公司', 'admin', '1', '2', '2024-01-02 00:00:00'), " +
      "(3, '丙公司', 'admin', '1', '2', '2024-01-01 00:00:00')");
  sql("insert into CustomerFlowupInfo (ID, CustomerId, FlowupTime, FlowupType, NextFlowupTime, FlowupMemo) values " +
      "(11, 1, '2024-03-05 08:00:00', '1', '2024-04-01 09:30:00', '早上的电话'), " +
      "(12, 1, '2024-03-05 12:00:00', '2', '1899-12-30 00:00:00', '中午成交')");
});

test.afterAll(async () => {
  if (product) await product.stop();
});

test.describe.configure({ mode: 'serial' });

const input = (page, form, name) => ctl(page, `${form}.${name}`).locator('input, textarea').first();

async function signIn(page, user, password) {
  await signInAt(page, product.url + '/', user, password);
}

test('a follow-up saved without a change keeps its time, and a bad amount is named', async ({ page }) => {
  await signIn(page, 'admin', ADMIN_PASSWORD);
  await ctl(page, 'UniPageControl1').getByText('跟进详情', { exact: true }).click();
  await settled(page);
  await gridRow(page, 'FrameFlowupList.UniDBGrid1', '11').getByText('修改', { exact: true }).click();
  await settled(page);
  await expect(ctl(page, 'DialogCustomerFlowupInfo')).toBeVisible();
  await ctl(page, 'DialogCustomerFlowupInfo').locator('[data-name="btnOK"]').click();
  await settled(page);
  await expect(ctl(page, 'DialogCustomerFlowupInfo')).toBeHidden();
  expect(sql('select FlowupTime, NextFlowupTime from CustomerFlowupInfo where ID=11'))
    .toEqual([['2024-03-05 08:00:00', '2024-04-01 09:30:00']]);
  // The 12:00 deal stays the customer's latest follow-up.
  expect(sql('select ID from tmpCustomerFlowupInfo where CustomerId=1')).toEqual([['12']]);

  await gridRow(page, 'FrameFlowupList.UniDBGrid1', '11').getByText('修改', { exact: true }).click();
  await settled(page);
  // A date field opens its calendar when clicked, not when it merely gets the focus.
  const openCalendars = page.locator('.flatpickr-calendar.open');
  await input(page, 'DialogCustomerFlowupInfo', 'fldNextFlowupTime').focus();
  await expect(openCalendars).toHaveCount(0);
  await input(page, 'DialogCustomerFlowupInfo', 'fldNextFlowupTime').click();
  await expect(openCalendars).toHaveCount(1);
  await input(page, 'DialogCustomerFlowupInfo', 'fldSaleMoney').fill('1,234');
  await ctl(page, 'DialogCustomerFlowupInfo').locator('[data-name="btnOK"]').click();
  await settled(page);
  await expect(messageBox(page).locator('.t-msgbox-text')).toHaveText('营销费用必须是数字！');
  await page.screenshot({ path: path.join(SHOTS, 'bad-amount.png') });
  await answer(page, '确定');
  await expect(ctl(page, 'DialogCustomerFlowupInfo')).toBeVisible();
  expect(sql('select SaleMoney is null from CustomerFlowupInfo where ID=11')).toEqual([['1']]);
  await input(page, 'DialogCustomerFlowupInfo', 'fldSaleMoney').fill('1234');
  await ctl(page, 'DialogCustomerFlowupInfo').locator('[data-name="btnOK"]').click();
  await settled(page);
  await expect(ctl(page, 'DialogCustomerFlowupInfo')).toBeHidden();
  expect(sql('select SaleMoney, FlowupTime from CustomerFlowupInfo where ID=11'))
    .toEqual([['1234.00', '2024-03-05 08:00:00']]);
});

test('multi-edit changes only the changed field; a whole-query deletion says how many go', async ({ page }) => {
  await signIn(page, 'admin', ADMIN_PASSWORD);
  const grid = 'FrameCustomerList.UniDBGrid1';
  await gridRow(page, grid, '2').locator('.t-grid-tick input').check();
  await gridRow(page, grid, '3').locator('.t-grid-tick input').check();
  await settled(page);
  await gridRow(page, grid, '1').getByText('修改', { exact: true }).click();
  await settled(page);
  const form = 'DialogCustomerInfo';
  await expect(ctl(page, `${form}.lblMultiEditNote`)).toHaveText('只改写改动过的字段');
  await ctl(page, `${form}.chkMultiEdit`).locator('input').check();
  await settled(page);
  await ctl(page, `${form}.fldCustomerClass`).locator('select').selectOption({ label: '小客户' });
  await page.screenshot({ path: path.join(SHOTS, 'multi-edit.png') });
  await ctl(page, form).locator('[data-name="btnOK"]').click();
  await settled(page);
  await expect(ctl(page, form)).toBeHidden();
  expect(sql('select ID, CustomerClass, IndustryClass from CustomerInfo order by ID'))
    .toEqual([['1', '1', '1'], ['2', '2', '2'], ['3', '2', '2']]);

  await gridRow(page, grid, '1').locator('.t-grid-tick input').check();
  await gridRow(page, grid, '2').locator('.t-grid-tick input').check();
  await gridRow(page, grid, '3').locator('.t-grid-tick input').check();
  await settled(page);
  await ctl(page, 'FrameCustomerList').locator('[data-name="btnDelete"]').first().click();
  await settled(page);
  const confirm = ctl(page, 'DialogConfirmDelete');
  await expect(confirm).toBeVisible();
  await expect(ctl(page, 'DialogConfirmDelete.LabelCount')).toHaveText('将删除3条记录');
  await page.screenshot({ path: path.join(SHOTS, 'delete-count.png') });
  await confirm.locator('[data-name="btnCancel"]').click();
  await settled(page);
  expect(sql('select count(*) from CustomerInfo')).toEqual([['3']]);
});

test('a password cannot be changed to nothing', async ({ page }) => {
  sql(`insert into UserInfo (UserCode, RealName, UserPass) values ('zhao', '赵六', '${md5('old-pw')}')`);
  sql("insert into UserFunctionActionInfo (UserCode, FunctionCode, ActionCode) values ('zhao', '10', '1000')");
  await signIn(page, 'zhao', 'old-pw');
  await ctl(page, 'LabelSystemMenu').hover();
  await page.locator('[data-name="PopupMenuSystem"] .t-menu-item', { hasText: '修改密码' }).click();
  await settled(page);
  const dialog = ctl(page, 'DlgModifyPassword');
  await expect(dialog).toBeVisible();
  await ctl(page, 'EditOldPass').locator('input').fill('old-pw');
  await dialog.locator('[data-name="btnOK"]').click();
  await settled(page);
  await expect(messageBox(page).locator('.t-msgbox-text')).toHaveText('新密码不能为空！');
  await answer(page, '确定');
  expect(sql("select UserPass from UserInfo where UserCode='zhao'")).toEqual([[md5('old-pw')]]);
});

test('a 1024-pixel window shows the whole menu and every filter row', async ({ page }) => {
  await page.setViewportSize({ width: 1024, height: 700 });
  await signIn(page, 'admin', ADMIN_PASSWORD);
  const last = await ctl(page, 'MainMenuBar10').boundingBox();
  const title = ctl(page, 'lblSoftTitle');
  if (await title.isVisible()) expect((await title.boundingBox()).x).toBeGreaterThan(last.x + last.width);
  const keyword = await ctl(page, 'FrameCustomerList.edtSearchText').boundingBox();
  const grid = await ctl(page, 'FrameCustomerList.UniDBGrid1').first().boundingBox();
  expect(keyword.y + keyword.height).toBeLessThanOrEqual(grid.y);
  await page.screenshot({ path: path.join(SHOTS, 'narrow-window.png') });
});

test('a caption keeps its icon but never a style of its own', async ({ page }) => {
  const title = '<i class="icon-plus" style="position:fixed;inset:0;background:red"></i>客户名称';
  sql(`update FieldDefines set Title='${title}' where TableName='CustomerInfo' and FieldName='Name'`);
  try {
    await signIn(page, 'admin', ADMIN_PASSWORD);
    const icon = ctl(page, 'sbCustomerDetail.lblName').locator('i');
    await expect(icon).toHaveCount(1);
    await expect(icon).toHaveClass(/fa-plus/);
    expect(await icon.getAttribute('style')).toBeNull();
    await expect(ctl(page, 'sbCustomerDetail.lblName')).toContainText('客户名称');
  } finally {
    sql("update FieldDefines set Title='客户名称' where TableName='CustomerInfo' and FieldName='Name'");
  }
});

test.describe('on a touch screen', () => {
  test.use({ hasTouch: true });
  test('menus stay open after a tap and close at a tap elsewhere', async ({ page }) => {
    await signIn(page, 'admin', ADMIN_PASSWORD);
    for (const [label, menu] of [['LabelSystemMenu', 'PopupMenuSystem'], ['MainMenuBar3', 'PopupMenuSumReport']]) {
      await ctl(page, label).tap();
      await page.waitForTimeout(200);  // longer than the mouse's closing delay
      await expect(page.locator(`.t-menu[data-name="${menu}"]`)).toBeVisible();
      await ctl(page, 'sbCustomerDetail').tap();
      await expect(page.locator(`.t-menu[data-name="${menu}"]`)).toBeHidden();
    }
  });
});
