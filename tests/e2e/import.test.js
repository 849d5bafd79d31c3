// The customer import in Chromium: the administrator uploads a workbook with
// Chinese headers, a date column, a code column and a repeated name (made
// here by openpyxl), checks the automatic mapping and the preview, imports,
// and finds the customers in the list, the repeated name merged into one.
const { test, expect } = require('@playwright/test');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startProduct, open, ctl, settled, messageBox, answer, columnTexts } = require('./helpers');
const { resetDatabase, sql } = require('./product');

const SHOTS = path.join(__dirname, 'test-results');
const ADMIN_PASSWORD = 'e2e-Import#17';

let product;
let workbook;

test.beforeAll(async () => {
  resetDatabase();
  // A date field of the users' own and a customer class the code column names.
  sql("alter table CustomerInfo add column CF20240102000000000 datetime DEFAULT '1899-12-30 00:00:00'");
  sql("insert into FieldDefines (TableName, OrderId, Title, FieldName, UpdateFieldName, IsCustom, IsDate, ColWidth) " +
      "values ('CustomerInfo', 30, '签约日期', 'CF20240102000000000', 'CF20240102000000000', 1, '1', 100)");
  sql("insert into SystemCodeInfo (Type, Code, Name, Note) values (2, '7', '重点客户', '')");
  workbook = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'tavrin-import-')), 'leads.xlsx');
  execFileSync('/usr/bin/python3', ['-c', `
import datetime, sys, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "线索"
ws.append(["客户名称", "手机", "客户分类", "签约日期", "联系人"])
ws.append(["杭州甲公司", "13800000001", "重点客户", datetime.date(2024, 3, 5), "张经理"])
ws.append(["苏州乙公司", "13900000002", "普通", datetime.date(2024, 4, 1), "李经理"])
ws.append(["杭州甲公司", "13800000009", "", None, ""])
for row in ws.iter_rows(min_row=2):
    row[3].number_format = "yyyy-mm-dd"
wb.create_sheet("备用")
wb.save(sys.argv[1])
`, workbook]);
  product = await startProduct({ adminPassword: ADMIN_PASSWORD });
});

test.afterAll(async () => {
  if (product) await product.stop();
});

const inDialog = (page, name) => ctl(page, 'DialogImportCustomer').locator(`[data-name="${name}"]`).first();

test('a workbook with Chinese headers becomes customers in the list', async ({ page }) => {
  const errors = [];
  page.on('pageerror', e => errors.push(String(e)));
  await open(page, product.url + '/');
  await ctl(page, 'edtUserId').locator('input').fill('admin');
  await ctl(page, 'edtUserPass').locator('input').fill(ADMIN_PASSWORD);
  await ctl(page, 'FormSysLogin').locator('[data-name="btnOK"]').click();
  await settled(page);
  await expect(ctl(page, 'FrameCustomerList')).toBeVisible();

  await ctl(page, 'FrameCustomerList').locator('[data-name="btnImport"]').first().click();
  await settled(page);
  await expect(ctl(page, 'DialogImportCustomer')).toBeVisible();

  // Upload through the upload dialog; a second upload works as the first.
  const upload = ctl(page, 'UniFileUpload');
  for (const name of ['first.xlsx', 'leads.xlsx']) {
    await inDialog(page, 'btnUpload').click();
    await settled(page);
    await expect(upload).toBeVisible();
    await expect(upload.locator('input[type=text]')).toHaveValue('');
    await expect(upload.locator('input[type=text]')).toHaveAttribute('placeholder', '请选择要上传的文件');
    await upload.locator('input[type=file]').setInputFiles({ name, mimeType: 'application/octet-stream',
      buffer: fs.readFileSync(workbook) });
    await expect(upload.locator('input[type=text]')).toHaveValue(name);
    if (name === 'first.xlsx') await page.screenshot({ path: path.join(SHOTS, 'import-upload.png') });
    await upload.getByRole('button', { name: '上传', exact: true }).click();
    await settled(page);
    await expect(upload).toBeHidden();
    await expect(messageBox(page)).toHaveCount(0);
    await expect(inDialog(page, 'edtFileName').locator('input')).toHaveValue(name);
  }

  // The workbook's sheets, the mapping by caption, the preview.
  await expect(inDialog(page, 'edtFileName').locator('input')).toHaveValue('leads.xlsx');
  await expect(inDialog(page, 'cmbWorkSheets').locator('option')).toHaveText(['线索', '备用']);
  const mapping = name => inDialog(page, name).locator('select');
  const chosen = name => mapping(name).evaluate(s => s.options[s.selectedIndex] ? s.options[s.selectedIndex].text : '');
  expect(await chosen('cmbName')).toBe('A(客户名称)');
  expect(await chosen('cmbLinkPhone1')).toBe('B(手机)');
  expect(await chosen('cmbCustomerClass')).toBe('C(客户分类)');
  expect(await chosen('cmbCF20240102000000000')).toBe('D(签约日期)');
  expect(await columnTexts(page, 'DialogImportCustomer.UniDBGrid2', '客户名称'))
    .toEqual(['杭州甲公司', '苏州乙公司', '杭州甲公司']);
  expect(await columnTexts(page, 'DialogImportCustomer.UniDBGrid2', '签约日期')).toEqual(['2024-03-05', '2024-04-01', '']);

  // The contact column is mapped by hand.
  await mapping('cmbLinkMan1').selectOption({ label: 'E(联系人)' });
  await settled(page);
  expect(await columnTexts(page, 'DialogImportCustomer.UniDBGrid2', '联系人')).toEqual(['张经理', '李经理', '']);
  await page.screenshot({ path: path.join(SHOTS, 'import-dialog.png') });

  await inDialog(page, 'btnOK').click();
  await settled(page);
  await expect(ctl(page, 'DialogImportCustomer')).toBeHidden();
  // One box says what the run did, and which cell it could not read.
  await expect(messageBox(page).locator('.t-msgbox-text')).toHaveText(
    '导入完成：新增客户2个，按客户名称合并到同名客户1行，客户名称为空而跳过0行。\n' +
    '以下单元格无法识别为日期或数字，共1个：第3行“客户分类”（普通）。');
  await page.screenshot({ path: path.join(SHOTS, 'import-summary.png') });
  await answer(page, '确定');
  await settled(page);
  await expect(messageBox(page)).toHaveCount(0);

  // The list shows both customers; the repeated name is one customer.
  const names = await columnTexts(page, 'FrameCustomerList.UniDBGrid1', '客户名称');
  expect(names.sort()).toEqual(['杭州甲公司', '苏州乙公司']);
  await page.screenshot({ path: path.join(SHOTS, 'import-list.png') });
  expect(sql("select LinkPhone1, LinkPhone2, CustomerClass, date(CF20240102000000000), LinkMan1 from CustomerInfo " +
             "where Name='杭州甲公司'"))
    .toEqual([['13800000001', '13800000009', '7', '2024-03-05', '张经理']]);
  expect(sql("select CustomerClass from CustomerInfo where Name='苏州乙公司'")).toEqual([['普通']]);
  expect(errors).toEqual([]);
});
