// Custom fields in Chromium: the administrator adds a text and a date field
// to customers through 客户字段, is sent back to the sign-in form, finds the
// fields in the customer dialog, list and details, and deletes one again.
const { test, expect } = require('@playwright/test');
const path = require('node:path');
const { startFreshProduct, open, ctl, settled, messageBox, answer } = require('./helpers');
const { sql } = require('./product');

const SHOTS = path.join(__dirname, 'test-results');
const ADMIN_PASSWORD = 'e2e-Fields#6';
const FIELDS_CHANGED = '字段已改变，需要重新登录！';

let product;

test.beforeAll(async ({ browser }) => {
  product = await startFreshProduct(browser, { adminPassword: ADMIN_PASSWORD });
});

test.afterAll(async () => {
  if (product) await product.stop();
});

test.describe.configure({ mode: 'serial' });

const input = (page, name) => ctl(page, name).locator('input');

async function signInAsAdmin(page) {
  await input(page, 'edtUserId').fill('admin');
  await input(page, 'edtUserPass').fill(ADMIN_PASSWORD);
  await ctl(page, 'FormSysLogin').locator('[data-name="btnOK"]').click();
  await settled(page);
  await expect(ctl(page, 'MainForm')).toBeVisible();
}

async function openCustomerFields(page) {
  await ctl(page, 'PanelTitle').locator('[data-name^="MainMenuBar"]', { hasText: '客户字段' }).click();
  await settled(page);
  const dialog = ctl(page, 'DlgCustomFields');
  await expect(dialog).toBeVisible();
  await expect(dialog.locator('.t-window-title')).toHaveText('客户字段设置');
  return dialog;
}

async function chooseCustomTab(page, dialog) {
  await dialog.locator('.t-tab', { hasText: '自定义字段' }).click();
  await settled(page);
  await expect(dialog.locator('[data-name="btnAdd"]')).toBeVisible();
}

async function addField(page, dialog, name, date) {
  await dialog.locator('[data-name="btnAdd"]').click();
  await settled(page);
  const add = ctl(page, 'DialogAddCustomField');
  await expect(add).toBeVisible();
  await expect(add.locator('.t-window-title')).toHaveText('添加 - 自定义字段');
  await add.locator('[data-name="edtName"] input').fill(name);
  if (date) await add.locator('[data-name="optDate"] input').check();
  // Enter in the name box saves, as 确定 does.
  await add.locator('[data-name="edtName"] input').press('Enter');
  await settled(page);
  await expect(add).toBeHidden();
}

// Closes the field dialog after a change: the main window says so and the
// sign-in form comes back.
async function closeAfterChange(page, dialog) {
  await dialog.locator('[data-name="btnCancel"]').click();
  await settled(page);
  await expect(messageBox(page).locator('.t-msgbox-text')).toHaveText(FIELDS_CHANGED);
  await answer(page, '确定');
  await expect(ctl(page, 'FormSysLogin')).toBeVisible();
  await expect(ctl(page, 'MainForm')).toHaveCount(0);
}

function customFields() {
  return sql("select Title, FieldName, IsDate from FieldDefines where TableName='CustomerInfo' and IsCustom=1 " +
    'order by OrderId');
}

test('the administrator adds a text and a date field and signs in again', async ({ page }) => {
  await open(page, product.url + '/');
  await signInAsAdmin(page);
  const dialog = await openCustomerFields(page);
  await chooseCustomTab(page, dialog);
  await addField(page, dialog, '微信号', false);
  await addField(page, dialog, '签约日期', true);
  await expect(dialog.locator('tbody tr.t-grid-row td[data-field="Title"]')).toHaveText(['微信号', '签约日期']);
  await page.screenshot({ path: path.join(SHOTS, 'customfields.png') });

  const fields = customFields();
  expect(fields.map(f => [f[0], f[2]])).toEqual([['微信号', '0'], ['签约日期', '1']]);
  for (const f of fields) expect(f[1]).toMatch(/^CF\d{17}$/);
  expect(sql(`select data_type from information_schema.columns where table_schema='tavrincrm' and ` +
    `column_name in ('${fields[0][1]}','${fields[1][1]}') order by column_name`).flat().sort())
    .toEqual(['datetime', 'text']);

  await closeAfterChange(page, dialog);
  await signInAsAdmin(page);
});

test('the new fields show in the customer dialog, the customer list and the details', async ({ page }) => {
  await open(page, product.url + '/');
  await signInAsAdmin(page);
  const [text, date] = customFields();
  const screen = ctl(page, 'FrameCustomerList');
  await expect(screen).toBeVisible();
  const grid = screen.locator('[data-name="UniDBGrid1"]');
  const titles = await grid.locator('thead th[data-field]').evaluateAll(ths => ths.map(th => th.textContent.trim()));
  expect(titles).toContain('微信号');
  expect(titles).toContain('签约日期');

  await screen.locator('[data-name="btnAdd"]').click();
  await settled(page);
  const dialog = ctl(page, 'DialogCustomerInfo');
  await expect(dialog).toBeVisible();
  await expect(dialog.locator(`[data-name="lbl${text[1]}"]`)).toHaveText('微信号');
  await expect(dialog.locator(`[data-name="lbl${date[1]}"]`)).toHaveText('签约日期');
  // A new date field starts empty.
  await expect(dialog.locator(`[data-name="fld${date[1]}"] input`)).toHaveValue('');
  await dialog.locator('[data-name="fldName"] input').fill('甲公司');
  await dialog.locator(`[data-name="fld${text[1]}"] input`).fill('wx_001');
  await dialog.locator(`[data-name="fld${date[1]}"] input`).fill('2024-05-06');
  await dialog.locator(`[data-name="fld${date[1]}"] input`).press('Tab');
  await page.screenshot({ path: path.join(SHOTS, 'customfields-customer.png') });
  await dialog.locator('[data-name="btnOK"]').click();
  await settled(page);
  await expect(dialog).toBeHidden();

  const row = grid.locator('tbody tr.t-grid-row').first();
  await expect(row.locator(`td[data-field="${text[1]}"]`)).toHaveText('wx_001');
  await expect(row.locator(`td[data-field="${date[1]}"]`)).toHaveText(/^2024-05-06/);
  const stored = sql(`select Name, ${text[1]}, left(${date[1]}, 10) from CustomerInfo`);
  expect(stored).toEqual([['甲公司', 'wx_001', '2024-05-06']]);
  // The read-only details of the current customer show the fields too.
  const details = ctl(page, 'sbCustomerDetail');
  await expect(details.locator(`[data-name="fld${text[1]}"] input`)).toHaveValue('wx_001');
});

test('the administrator deletes the text field again', async ({ page }) => {
  await open(page, product.url + '/');
  await signInAsAdmin(page);
  const dialog = await openCustomerFields(page);
  await chooseCustomTab(page, dialog);
  const [text, date] = customFields();
  const id = sql(`select ID from FieldDefines where FieldName='${text[1]}'`)[0][0];

  await dialog.locator('[data-name="btnDelete"]').click();
  await settled(page);
  await expect(messageBox(page).locator('.t-msgbox-text')).toHaveText('请选择要删除记录！');
  await answer(page, '确定');

  await dialog.locator(`tr.t-grid-row[data-key="${id}"]`).locator('.t-grid-tick input').check();
  await settled(page);
  await dialog.locator('[data-name="btnDelete"]').click();
  await settled(page);
  await expect(messageBox(page).locator('.t-msgbox-text')).toHaveText('确认要删除吗？');
  await answer(page, '是');
  await expect(dialog.locator('tbody tr.t-grid-row td[data-field="Title"]')).toHaveText(['签约日期']);

  expect(customFields().map(f => f[0])).toEqual(['签约日期']);
  expect(sql(`select count(*) from information_schema.columns where table_schema='tavrincrm' and ` +
    `column_name='${text[1]}'`)).toEqual([['0']]);
  expect(sql(`select count(*) from information_schema.columns where table_schema='tavrincrm' and ` +
    `column_name='${date[1]}'`)).toEqual([['1']]);

  await closeAfterChange(page, dialog);
  // Signed in again, the customer list loads without the deleted field.
  await signInAsAdmin(page);
  const grid = ctl(page, 'FrameCustomerList').locator('[data-name="UniDBGrid1"]');
  await expect(grid.locator('tbody tr.t-grid-row')).toHaveCount(1);
  const titles = await grid.locator('thead th[data-field]').evaluateAll(ths => ths.map(th => th.textContent.trim()));
  expect(titles).not.toContain('微信号');
  expect(titles).toContain('签约日期');
});
