// The customer screen of the real product in Chromium: the administrator
// adds, edits and deletes a customer and adds a follow-up that the customer
// list then shows as the latest one. Markup typed into a name stays text.
const { test, expect } = require('@playwright/test');
const path = require('node:path');
const { startProduct, open, ctl, settled, messageBox, answer, signInAt } = require('./helpers');
const { resetDatabase, sql } = require('./product');

const SHOTS = path.join(__dirname, 'test-results');
const ADMIN_PASSWORD = 'e2e-Customers#7';
const NAME = `O'Neil <b>粗</b><img src=x onerror="window.__pwned=1"> 😀`;

let product;

test.beforeAll(async () => {
  resetDatabase();
  sql("insert into SystemCodeInfo (Type, Code, Name) values (1, '1', '电话'), (1, '2', '拜访')");
  product = await startProduct({ adminPassword: ADMIN_PASSWORD });
});

test.afterAll(async () => {
  if (product) await product.stop();
});

// The controls of one list of the screen (three lists share button names).
const inList = (page, list, name) => ctl(page, list).locator(`[data-name="${name}"]`).first();
const dialog = (page, name) => ctl(page, name);
const input = (page, form, name) => dialog(page, form).locator(`[data-name="${name}"]`).locator('input, textarea').first();

async function signIn(page) {
  await signInAt(page, product.url + '/', 'admin', ADMIN_PASSWORD);
}

function customerRows(page) {
  return ctl(page, 'FrameCustomerList').locator('[data-name="UniDBGrid1"]').first().locator('tbody tr.t-grid-row');
}

test('admin adds, edits and deletes a customer and adds a follow-up', async ({ page }) => {
  await signIn(page);
  await expect(ctl(page, 'FrameCustomerList')).toBeVisible();

  // Add.
  await inList(page, 'FrameCustomerList', 'btnAdd').click();
  await settled(page);
  await expect(dialog(page, 'DialogCustomerInfo')).toBeVisible();
  await input(page, 'DialogCustomerInfo', 'fldName').fill(NAME);
  await input(page, 'DialogCustomerInfo', 'fldLinkPhone1').fill('13800000007');
  await page.screenshot({ path: path.join(SHOTS, 'customer-dialog.png') });
  await dialog(page, 'DialogCustomerInfo').locator('[data-name="btnOK"]').click();
  await settled(page);
  await expect(dialog(page, 'DialogCustomerInfo')).toBeHidden();
  await expect(customerRows(page)).toHaveCount(1);
  await expect(customerRows(page).first()).toContainText(NAME);
  expect(await page.evaluate(() => window.__pwned)).toBeUndefined();
  expect(sql('select Name from CustomerInfo')).toEqual([[NAME]]);
  // The read-only detail panel shows the name as typed.
  await expect(ctl(page, 'sbCustomerDetail').locator('[data-name="fldName"]').locator('input, textarea').first())
    .toHaveValue(NAME);
  await page.screenshot({ path: path.join(SHOTS, 'customers-details.png') });

  // Edit through the row link.
  await customerRows(page).first().getByText('修改', { exact: true }).click();
  await settled(page);
  await expect(dialog(page, 'DialogCustomerInfo')).toBeVisible();
  await expect(input(page, 'DialogCustomerInfo', 'fldName')).toHaveValue(NAME);
  await input(page, 'DialogCustomerInfo', 'fldName').fill('改过的客户');
  await dialog(page, 'DialogCustomerInfo').locator('[data-name="btnOK"]').click();
  await settled(page);
  await expect(customerRows(page).first()).toContainText('改过的客户');

  // A follow-up, then the customer list shows it as the latest.
  await ctl(page, 'UniPageControl1').getByText('跟进详情', { exact: true }).click();
  await settled(page);
  await inList(page, 'FrameFlowupList', 'btnAdd').click();
  await settled(page);
  await expect(dialog(page, 'DialogCustomerFlowupInfo')).toBeVisible();
  await input(page, 'DialogCustomerFlowupInfo', 'fldFlowupMemo').fill('电话约了周五 <i>见面</i>');
  await dialog(page, 'DialogCustomerFlowupInfo').locator('[data-name="btnOK"]').click();
  await settled(page);
  await expect(dialog(page, 'DialogCustomerFlowupInfo')).toBeHidden();
  await expect(customerRows(page).first()).toContainText('电话约了周五 <i>见面</i>');
  await expect(ctl(page, 'FrameFlowupList').locator('tbody tr.t-grid-row')).toHaveCount(1);
  await page.screenshot({ path: path.join(SHOTS, 'customers.png') });

  // Delete through the row link.
  await customerRows(page).first().getByText('删除', { exact: true }).click();
  await settled(page);
  await expect(messageBox(page)).toContainText('确认要删除吗？');
  await answer(page, '是');
  await expect(customerRows(page)).toHaveCount(0);
  expect(sql('select count(*) from CustomerInfo')).toEqual([['0']]);
});
