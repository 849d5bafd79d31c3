// Staff administration in Chromium: the administrator creates a department,
// a post and a salesperson who may only see and add customers of his own;
// the salesperson sees only those menus, buttons and customers; the
// administrator hands him three customers of a colleague, which he sees
// after 刷新; a salesperson marked departed takes his customers out of the
// lists.
const { test, expect } = require('@playwright/test');
const path = require('node:path');
const { startFreshProduct, open, ctl, settled, answer, signInAt } = require('./helpers');
const { sql } = require('./product');

const SHOTS = path.join(__dirname, 'test-results');
const ADMIN_PASSWORD = 'e2e-Staff#14';
const SALES_PASSWORD = '销售Pw#1';

let product;

test.beforeAll(async ({ browser }) => {
  product = await startFreshProduct(browser, { adminPassword: ADMIN_PASSWORD });
  // A colleague with five customers, all of them visible to the administrator.
  sql("insert into UserInfo (UserCode, RealName, UserPass, Deleted) values ('old', '老销售', md5('x'), 0)");
  for (let i = 1; i <= 5; i++) {
    sql(`insert into CustomerInfo (Name, UserCode, CreateUserCode, CreateTime) values ('老客户${i}', 'old', 'old', '2024-01-0${i} 10:00:00')`);
  }
});

test.afterAll(async () => {
  if (product) await product.stop();
});

async function signIn(page, user, password) {
  await signInAt(page, product.url + '/', user, password);
}

const menu = (page, caption) => ctl(page, 'PanelTitle').locator('[data-name^="MainMenuBar"]', { hasText: caption });
const field = (page, form, name) => ctl(page, form).locator(`[data-name="${name}"]`).locator('input, select').first();
const customerRows = page =>
  ctl(page, 'FrameCustomerList').locator('[data-name="UniDBGrid1"]').first().locator('tbody tr.t-grid-row');
const staffRows = page => ctl(page, 'FrameUserInfo7.FrameUserList').locator('[data-name="UniDBGrid1"]').first().locator('tbody tr.t-grid-row');

async function nameDialog(page, icon, form, name) {
  await ctl(page, icon).click();
  await settled(page);
  await expect(ctl(page, form)).toBeVisible();
  await field(page, form, 'edtName').fill(name);
  await ctl(page, form).locator('[data-name="btnOK"]').click();
  await settled(page);
  await expect(ctl(page, form)).toBeHidden();
}

test('administrator sets up a salesperson who then sees only his own', async ({ browser }) => {
  const admin = await browser.newPage();
  await signIn(admin, 'admin', ADMIN_PASSWORD);
  await menu(admin, '员工管理').click();
  await settled(admin);
  await expect(ctl(admin, 'FrameUserList')).toBeVisible();

  await nameDialog(admin, 'btnAddDepartment', 'DialogAddDepartment', '华东销售部');
  await nameDialog(admin, 'btnAddPost', 'DialogAddPost', '销售代表');
  await expect(ctl(admin, 'lstDepartment').locator('option')).toHaveText(['全部', '华东销售部']);
  await expect(ctl(admin, 'lstPost').locator('option')).toHaveText(['全部', '销售代表']);

  // Renaming opens with the whole name selected: typing replaces it.
  await ctl(admin, 'lstDepartment').locator('select').selectOption({ label: '华东销售部' });
  await settled(admin);
  await ctl(admin, 'btnEditDepartment').click();
  await settled(admin);
  const nameBox = field(admin, 'DialogAddDepartment', 'edtName');
  await expect(nameBox).toBeFocused();
  expect(await nameBox.evaluate(e => [e.selectionStart, e.selectionEnd, e.value.length])).toEqual([0, 5, 5]);
  await admin.keyboard.type('华南销售部');
  await expect(nameBox).toHaveValue('华南销售部');
  await ctl(admin, 'DialogAddDepartment').locator('[data-name="btnOK"]').click();
  await settled(admin);
  await expect(ctl(admin, 'lstDepartment').locator('option')).toHaveText(['全部', '华南销售部']);
  await ctl(admin, 'lstDepartment').locator('select').selectOption({ label: '全部' });
  await settled(admin);
  await nameDialog(admin, 'btnAddDepartment', 'DialogAddDepartment', '华东销售部');

  // The new salesperson: customer view and add only, his own records.
  await ctl(admin, 'FrameUserInfo7.FrameUserList').locator('[data-name="btnAdd"]').first().click();
  await settled(admin);
  const dlg = 'DialogUserInfo';
  await expect(ctl(admin, dlg)).toBeVisible();
  await field(admin, dlg, 'edtUserCode').fill('zhang');
  await field(admin, dlg, 'edtRealName').fill('张销售');
  await field(admin, dlg, 'edtUserPass').fill(SALES_PASSWORD);
  await field(admin, dlg, 'edtUserPassConfirm').fill(SALES_PASSWORD);
  await field(admin, dlg, 'cmbDepartment').selectOption({ label: '华东销售部' });
  await field(admin, dlg, 'cmbPost').selectOption({ label: '销售代表' });
  const wanted = new Set(sql(
    "select ID from FunctionActionInfo where FunctionCode='1' and ActionCode in ('1000','1001')").map(r => r[0]));
  const rightsGrid = ctl(admin, dlg).locator('[data-name="UniDBGrid1"]');
  const rows = rightsGrid.locator('tbody tr.t-grid-row');
  for (let i = 0; i < await rows.count(); i++) {
    const row = rows.nth(i);
    const box = row.locator('input.t-cell-check');
    const on = wanted.has(await row.getAttribute('data-key'));
    if ((await box.isChecked()) !== on) {
      await box.click();
      await settled(admin);
    }
  }
  await admin.screenshot({ path: path.join(SHOTS, 'staff-dialog.png') });
  await ctl(admin, dlg).locator('[data-name="btnOK"]').click();
  await settled(admin);
  await expect(ctl(admin, dlg)).toBeHidden();
  await expect(staffRows(admin)).toHaveCount(2);
  expect(sql("select concat(FunctionCode, ':', ActionCode) from UserFunctionActionInfo where UserCode='zhang' order by ActionCode"))
    .toEqual([['1:1000'], ['1:1001']]);
  await admin.screenshot({ path: path.join(SHOTS, 'staff-screen.png') });

  // The salesperson: the customer menu only, 增加 but no other writing button, no customers yet.
  const sales = await browser.newPage();
  await signIn(sales, 'zhang', SALES_PASSWORD);
  await expect(ctl(sales, 'PanelTitle').locator('[data-name^="MainMenuBar"]')).toHaveCount(1);
  await expect(menu(sales, '客户管理')).toBeVisible();
  const tool = name => ctl(sales, 'FrameCustomerList').locator(`[data-name="${name}"]`).first();
  await expect(tool('btnAdd')).toBeVisible();
  for (const hidden of ['btnEdit', 'btnDelete', 'btnAlert', 'btnSendSms', 'btnImport', 'btnExportToExcel']) {
    await expect(tool(hidden)).toBeHidden();
  }
  await expect(customerRows(sales)).toHaveCount(0);

  // The administrator hands him three of the colleague's customers.
  await menu(admin, '客户管理').click();
  await settled(admin);
  await expect(customerRows(admin)).toHaveCount(5);
  for (const name of ['老客户1', '老客户2', '老客户3']) {
    await customerRows(admin).filter({ hasText: name }).locator('.t-grid-tick input').check();
    await settled(admin);
  }
  await ctl(admin, 'FrameCustomerList').locator('[data-name="btnAlert"]').first().click();
  await settled(admin);
  const assign = ctl(admin, 'DialogAlertCustomer');
  await expect(assign).toBeVisible();
  await assign.locator('tbody tr.t-grid-row', { hasText: '张销售' }).locator('.t-grid-tick input').check();
  await settled(admin);
  await admin.screenshot({ path: path.join(SHOTS, 'assign-dialog.png') });
  await assign.locator('[data-name="btnOK"]').click();
  await settled(admin);
  await expect(assign).toBeHidden();
  expect(sql("select Name, FromUserCode from CustomerInfo where UserCode='zhang' order by Name"))
    .toEqual([['老客户1', 'old'], ['老客户2', 'old'], ['老客户3', 'old']]);

  await tool('btnRefresh').click();
  await settled(sales);
  await expect(customerRows(sales)).toHaveCount(3);
  await expect(customerRows(sales).filter({ hasText: '老客户4' })).toHaveCount(0);
  await sales.screenshot({ path: path.join(SHOTS, 'sales-customers.png') });

  // The colleague leaves: his remaining customers disappear from the lists.
  await menu(admin, '员工管理').click();
  await settled(admin);
  await staffRows(admin).filter({ hasText: '老销售' }).getByText('修改', { exact: true }).click();
  await settled(admin);
  // He was never given a department or a right: the dialog asks for both.
  await field(admin, dlg, 'cmbDepartment').selectOption({ label: '华东销售部' });
  const viewRight = sql("select ID from FunctionActionInfo where FunctionCode='1' and ActionCode='1000'")[0][0];
  await ctl(admin, dlg).locator(`tbody tr.t-grid-row[data-key="${viewRight}"] input.t-cell-check`).check();
  await settled(admin);
  await ctl(admin, dlg).locator('[data-name="chkDeleted"]').locator('input').check();
  await ctl(admin, dlg).locator('[data-name="btnOK"]').click();
  await settled(admin);
  await expect(ctl(admin, dlg)).toBeHidden();
  await expect(staffRows(admin)).toHaveCount(1);
  await ctl(admin, 'FrameUserInfo7.FrameFilterUserInfo').locator('[data-name="chkDeleted"]').locator('input').check();
  await settled(admin);
  await expect(staffRows(admin)).toHaveCount(2);
  await menu(admin, '客户管理').click();
  await settled(admin);
  await ctl(admin, 'FrameCustomerList').locator('[data-name="btnRefresh"]').first().click();
  await settled(admin);
  await expect(customerRows(admin)).toHaveCount(3);
  await expect(customerRows(admin).filter({ hasText: '老客户4' })).toHaveCount(0);
});
