// The list machinery in Chromium: the administrator opens 操作日志 from the
// menu, filters by keyword, pages, sorts, deletes ticked rows and one row by
// its link, and exports the list; 业务查询 opens as a list too.
const { test, expect } = require('@playwright/test');
const path = require('node:path');
const { startProduct, open, ctl, settled, messageBox, answer, columnTexts, gridRow, signInAt } = require('./helpers');
const { resetDatabase, sql } = require('./product');

const SHOTS = path.join(__dirname, 'test-results');
const ADMIN_PASSWORD = 'e2e-Lists#5';

let product;

function today() {
  const d = new Date();
  const p = n => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`;
}

test.beforeAll(async () => {
  resetDatabase();
  // 30 audit rows of today, "测试记录01".."测试记录30" (IDs 1001..1030), and
  // a row whose note looks like a like-pattern.
  const rows = [];
  for (let i = 1; i <= 30; i++) {
    const n = String(i).padStart(2, '0');
    rows.push(`(${1000 + i}, 'admin', '1', '测试记录${n}', '${today()} 00:${n}:00', '10.0.0.${i}')`);
  }
  rows.push(`(1099, 'admin', '1', '折扣50%<b>粗</b>', '${today()} 00:59:00', '10.0.0.99')`);
  sql('insert into UserLogs (ID, UserCode, FunctionCode, Note, OpDate, IP) values ' + rows.join(',') + ';');
  product = await startProduct({ adminPassword: ADMIN_PASSWORD });
});

test.afterAll(async () => {
  if (product) await product.stop();
});

const input = (page, name) => ctl(page, name).locator('input');

async function signInAsAdmin(page) {
  await signInAt(page, product.url + '/', 'admin', ADMIN_PASSWORD);
}

async function openMenu(page, caption) {
  await ctl(page, 'PanelTitle').locator('[data-name^="MainMenuBar"]', { hasText: caption }).click();
  await settled(page);
}

function auditCount() {
  return Number(sql(`select count(*) from UserLogs where OpDate >= '${today()} 00:00:00'`)[0][0]);
}

test('操作日志: filter, page, sort, delete and export', async ({ page }) => {
  await signInAsAdmin(page);
  await openMenu(page, '操作日志');
  const frame = ctl(page, 'FrameFunctionTemplate17');
  await expect(frame).toBeVisible();
  const grid = frame.locator('[data-name="UniDBGrid1"]');
  const pager = grid.locator('.t-grid-paging');
  const info = pager.locator('.t-pager-info');

  // Today's rows, newest first, 20 a page; the sign-in itself is among them.
  await expect(info).toHaveText(`每页20行，记录总数：${auditCount()}`);
  await expect(grid.locator('tbody tr.t-grid-row')).toHaveCount(20);
  const firstNotes = (await columnTexts(page, 'FrameFunctionTemplate17.UniDBGrid1', '操作内容')).filter(n => n !== '登录');
  expect(firstNotes.slice(0, 2)).toEqual(['折扣50%<b>粗</b>', '测试记录30']);
  await expect(grid.locator('tbody b')).toHaveCount(0);
  // The audit log can be deleted from, not edited.
  await expect(gridRow(page, 'FrameFunctionTemplate17.UniDBGrid1', '1030').getByText('修改', { exact: true })).toHaveCount(0);
  await expect(gridRow(page, 'FrameFunctionTemplate17.UniDBGrid1', '1030').getByText('删除', { exact: true })).toHaveCount(1);
  await page.screenshot({ path: path.join(SHOTS, 'list-audit-log.png') });

  // Keyword: "记录1" finds 10..19; "50%" finds the percent row only.
  await input(page, 'FrameFunctionTemplate17.edtSearchText').fill('记录1');
  await ctl(page, 'FrameFunctionTemplate17.btnSearch').click();
  await settled(page);
  await expect(info).toHaveText('每页20行，记录总数：10');
  await input(page, 'FrameFunctionTemplate17.edtSearchText').fill('50%');
  await ctl(page, 'FrameFunctionTemplate17.btnSearch').click();
  await settled(page);
  await expect(info).toHaveText('每页20行，记录总数：1');
  expect(await columnTexts(page, 'FrameFunctionTemplate17.UniDBGrid1', '操作内容')).toEqual(['折扣50%<b>粗</b>']);

  // Folding the filter area shows the caption in the header line.
  const header = ctl(page, 'FrameFunctionTemplate17.PanelFilterTitleHeader');
  await header.locator('.t-panel-tool').click();
  await settled(page);
  await expect(header.locator('.t-panel-title')).toHaveText('查询条件>关键字：50%');
  await expect(ctl(page, 'FrameFunctionTemplate17.btnSearch')).toBeHidden();
  await header.locator('.t-panel-tool').click();
  await settled(page);
  await expect(ctl(page, 'FrameFunctionTemplate17.btnSearch')).toBeVisible();

  await ctl(page, 'FrameFunctionTemplate17.btnReset').click();
  await settled(page);
  await expect(input(page, 'FrameFunctionTemplate17.edtSearchText')).toHaveValue('');
  await expect(info).toHaveText(`每页20行，记录总数：${auditCount()}`);

  // Paging.
  await pager.locator('[data-page="next"]').click();
  await settled(page);
  const second = await columnTexts(page, 'FrameFunctionTemplate17.UniDBGrid1', '操作内容');
  expect(second[0]).toMatch(/^测试记录/);
  expect(second).not.toContain('测试记录30');

  // The page number keeps the focus across turns: a user types one page
  // after another, and each turn shows that page's rows.
  const pageInput = pager.locator('.t-pager-input');
  await pageInput.fill('1');
  await pageInput.press('Enter');
  await settled(page);
  await expect(pageInput).toBeFocused();
  const againFirst = await columnTexts(page, 'FrameFunctionTemplate17.UniDBGrid1', '操作内容');
  expect(againFirst.filter(n => n !== '登录').slice(0, 2)).toEqual(firstNotes.slice(0, 2));
  await page.keyboard.press('Control+A');
  await page.keyboard.type('2');
  await page.keyboard.press('Enter');
  await settled(page);
  await expect(pageInput).toHaveValue('2');
  expect(await columnTexts(page, 'FrameFunctionTemplate17.UniDBGrid1', '操作内容')).toEqual(second);

  // Sorting by the note, ascending: 测试记录01 before 02 and 03; a new order
  // starts on the first page.
  await grid.locator('thead th', { hasText: '操作内容' }).click();
  await settled(page);
  await expect(pager.locator('.t-pager-input')).toHaveValue('1');
  const sortedNotes = await columnTexts(page, 'FrameFunctionTemplate17.UniDBGrid1', '操作内容');
  const testNotes = sortedNotes.filter(n => n.startsWith('测试记录'));
  expect(testNotes.slice(0, 3)).toEqual(['测试记录01', '测试记录02', '测试记录03']);

  // Ticked rows go through the confirmation dialog.
  await gridRow(page, 'FrameFunctionTemplate17.UniDBGrid1', '1001').locator('.t-grid-tick input').check();
  await gridRow(page, 'FrameFunctionTemplate17.UniDBGrid1', '1002').locator('.t-grid-tick input').check();
  await settled(page);
  await ctl(page, 'FrameFunctionTemplate17.btnDelete').click();
  await settled(page);
  const dialog = ctl(page, 'DialogConfirmDelete');
  await expect(dialog).toBeVisible();
  await expect(dialog.locator('.t-window-title')).toHaveText('确认删除');
  await expect(dialog).toContainText('确认要删除以下记录吗？');
  await dialog.locator('[data-name="btnOK"]').click();
  await settled(page);
  await expect(dialog).toBeHidden();
  expect(sql('select count(*) from UserLogs where ID in (1001, 1002)')[0][0]).toBe('0');
  expect(sql("select count(*) from UserLogs where Note in ('删除 UserLogs[1001]', '删除 UserLogs[1002]')")[0][0]).toBe('2');
  await expect(gridRow(page, 'FrameFunctionTemplate17.UniDBGrid1', '1001')).toHaveCount(0);

  // One row by its link, after the confirmation box.
  await gridRow(page, 'FrameFunctionTemplate17.UniDBGrid1', '1003').getByText('删除', { exact: true }).click();
  await settled(page);
  await expect(messageBox(page).locator('.t-msgbox-text')).toHaveText('确认要删除吗？');
  await answer(page, '是');
  expect(sql('select count(*) from UserLogs where ID=1003')[0][0]).toBe('0');
  await expect(gridRow(page, 'FrameFunctionTemplate17.UniDBGrid1', '1003')).toHaveCount(0);

  // Export: the whole list as 导出数据.xlsx.
  const waiting = page.waitForEvent('download');
  await ctl(page, 'FrameFunctionTemplate17.btnExportToExcel').click();
  const download = await waiting;
  expect(download.suggestedFilename()).toBe('导出数据.xlsx');
  await settled(page);
  await page.screenshot({ path: path.join(SHOTS, 'list-audit-log-after.png') });
});

test('业务查询 opens as a list with its filter', async ({ page }) => {
  // Signed in first: the administrator is only created on an empty staff table.
  await signInAsAdmin(page);
  sql("insert into UserInfo (UserCode, RealName, DepartmentId) values ('u1', '张一', 0);" +
      "insert into CustomerInfo (ID, Name, UserCode, CreateTime) values (1, '甲公司', 'u1', now());" +
      "insert into CustomerFlowupInfo (CustomerId, FlowupTime, PlanBuyMoney, SaleMoney, BuyDate) values " +
      "(1, now(), '1234.5', 10, '1899-12-30');");
  await openMenu(page, '业务查询');
  const frame = ctl(page, 'FrameFunctionTemplate21');
  await expect(frame).toBeVisible();
  await expect(frame.locator('.t-pager-info')).toHaveText('每页20行，记录总数：1，总金额：1,234.50，营销费用：10.00');
  expect(await columnTexts(page, 'FrameFunctionTemplate21.UniDBGrid1', '客户名称')).toEqual(['甲公司']);
  expect(await columnTexts(page, 'FrameFunctionTemplate21.UniDBGrid1', '购买日期')).toEqual(['']);
  await expect(ctl(page, 'FrameFunctionTemplate21.edtCustomerName').locator('input')).toHaveAttribute('placeholder', '请输入关键字');
  await page.screenshot({ path: path.join(SHOTS, 'list-flowup-query.png') });
});
