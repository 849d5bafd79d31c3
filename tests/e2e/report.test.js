// The follow-up statistics report in Chromium: the administrator opens
// 统计报表 → 员工客户跟进统计表, computes it for a range of follow-up dates,
// reads the grid and its totals, and exports it; the workbook is read back
// by openpyxl.
const { test, expect } = require('@playwright/test');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startFreshProduct, open, ctl, settled, columnTexts, signInAt } = require('./helpers');
const { sql } = require('./product');

const SHOTS = path.join(__dirname, 'test-results');
const ADMIN_PASSWORD = 'e2e-Report#8';
const FRAME = 'FrameSumReportFlowupCustomerCount24';

let product;

test.beforeAll(async ({ browser }) => {
  product = await startFreshProduct(browser, { adminPassword: ADMIN_PASSWORD });
  // Two departments; 王四 has left. In March: 张一 two calls (one without an
  // amount) and a visit, 李三 a call; 王四's call and a call in April stay out.
  sql("insert into DepartmentInfo (ID, Name, OrderId) values (1, '销售一部', 1), (2, '销售二部', 2);" +
      "insert into UserInfo (UserCode, RealName, DepartmentId, Deleted) values " +
      "('u1', '张一', 1, 0), ('u3', '李三', 2, 0), ('u4', '王四', 1, 1);" +
      "insert into SystemCodeInfo (Type, Code, Name) values (1, '1', '电话'), (1, '2', '上门');" +
      "insert into CustomerInfo (ID, Name, UserCode) values (1, '甲公司', 'u1'), (2, '丙公司', 'u3'), (3, '丁公司', 'u4');" +
      'insert into CustomerFlowupInfo (CustomerId, FlowupTime, FlowupType, PlanBuyMoney, SaleMoney) values ' +
      "(1, '2024-03-01 00:00:00', '1', '1000.4', 10.5), (1, '2024-03-31 23:59:59', '1', '', NULL)," +
      "(1, '2024-03-15 10:00:00', '2', '12.6', 2), (2, '2024-03-20 10:00:00', '1', '2500', 1200)," +
      "(3, '2024-03-20 10:00:00', '1', '99', 99), (2, '2024-04-01 00:00:00', '1', '7', 7);");
});

test.afterAll(async () => {
  if (product) await product.stop();
});

async function signInAsAdmin(page) {
  await signInAt(page, product.url + '/', 'admin', ADMIN_PASSWORD);
}

// The sheet's rows as openpyxl reads them (cell values, None as null).
function readWorkbook(file) {
  const script = 'import json,sys,openpyxl\n' +
    'ws=openpyxl.load_workbook(sys.argv[1]).active\n' +
    'print(json.dumps([[c for c in r] for r in ws.iter_rows(values_only=True)], ensure_ascii=False))';
  return JSON.parse(execFileSync('/usr/bin/python3', ['-c', script, file]).toString());
}

test('a month of follow-ups per employee and kind, and its export', async ({ page }) => {
  await signInAsAdmin(page);
  await ctl(page, 'MainMenuBar3').hover();
  await page.locator('[data-name="PopupMenuSumReport"] .t-menu-item', { hasText: '员工客户跟进统计表' }).click();
  await settled(page);
  const frame = ctl(page, FRAME);
  await expect(frame).toBeVisible();
  await expect(ctl(page, 'UniPageControlClient').locator('.t-tab', { hasText: '员工客户跟进统计表' })).toBeVisible();
  // Shown at once: every follow-up of current staff, April's included.
  expect(await columnTexts(page, `${FRAME}.UniDBGrid1`, '客户数量')).toEqual(['2', '1', '2']);

  await ctl(page, `${FRAME}.dtFlowupTimeStart`).locator('input').fill('2024-03-01');
  await ctl(page, `${FRAME}.dtFlowupTimeEnd`).locator('input').fill('2024-03-31');
  await ctl(page, `${FRAME}.btnSearch`).click();
  await settled(page);
  const grid = `${FRAME}.UniDBGrid1`;
  expect(await columnTexts(page, grid, '部门')).toEqual(['销售一部', '销售一部', '销售二部']);
  expect(await columnTexts(page, grid, '员工')).toEqual(['张一', '张一', '李三']);
  expect(await columnTexts(page, grid, '跟进类别')).toEqual(['电话', '上门', '电话']);
  expect(await columnTexts(page, grid, '客户数量')).toEqual(['2', '1', '1']);
  expect(await columnTexts(page, grid, '成交金额')).toEqual(['1,000.00', '13.00', '2,500.00']);
  expect(await columnTexts(page, grid, '营销费用')).toEqual(['10.50', '2.00', '1,200.00']);
  const totals = ctl(page, grid).locator('.t-grid-totals td');
  await expect(totals.filter({ hasText: '客户总数' })).toHaveText('客户总数: 4');
  await expect(totals.filter({ hasText: '成交总金额' })).toHaveText('成交总金额: 3,513.00');
  await expect(totals.filter({ hasText: '营销总费用' })).toHaveText('营销总费用: 1,212.50');
  await expect(totals.filter({ hasText: '客户总数' })).toHaveCSS('font-style', 'italic');
  await page.screenshot({ path: path.join(SHOTS, 'report-month.png') });

  const waiting = page.waitForEvent('download');
  await ctl(page, `${FRAME}.btnExportToExcel`).click();
  const download = await waiting;
  expect(download.suggestedFilename()).toBe('员工客户跟进统计表.xlsx');
  // openpyxl goes by the file's extension.
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'tavrin-report-')), download.suggestedFilename());
  await download.saveAs(file);
  const rows = readWorkbook(file);
  fs.rmSync(path.dirname(file), { recursive: true, force: true });
  expect(rows).toEqual([
    ['部门', '员工', '跟进类别', '客户数量', '成交金额', '营销费用'],
    ['销售一部', '张一', '电话', 2, 1000, 10.5],
    ['销售一部', '张一', '上门', 1, 13, 2],
    ['销售二部', '李三', '电话', 1, 2500, 1200],
    ['合计', null, null, '4', '3,513.00', '1,212.50'],
  ]);
  await settled(page);
});
