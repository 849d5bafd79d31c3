// SMS in Chromium through the stand-in gateway: the administrator keeps an
// SMS account (its password stored encrypted), ticks two customers with
// three numbers between them, sends with batches of two while the gateway
// rejects the second batch, and reads the warning, the summary, what the
// gateway received, the records and the customer's 短信发送记录 tab. Then a
// send whose second batch the gateway holds a while: the progress shows,
// and 发送 pressed twice with Enter sends once.
const { test, expect } = require('@playwright/test');
const fs = require('node:fs');
const path = require('node:path');
const { startFreshProduct, startSmsGateway, open, ctl, settled, messageBox, answer, signInAt } = require('./helpers');
const { sql } = require('./product');

const SHOTS = path.join(__dirname, 'test-results');
const ADMIN_PASSWORD = 'e2e-Sms#15';
const TEXT = '您好，周末优惠 a&b "引号" 1+1 😀\n第二行';

let product;
let gateway;
let gatewayLog;

test.beforeAll(async ({ browser }) => {
  product = await startFreshProduct(browser, { adminPassword: ADMIN_PASSWORD });
  let port;
  ({ gateway, port, log: gatewayLog } = await startSmsGateway([
    '--products', 'P1,1000,标准通道;P2,50,营销通道', '--reject-send', '2:107', '--delay-send', '4:2500',
  ]));
  sql(`replace into SystemParams (ParamName, ParamValue) values ('ServerIp', '127.0.0.1:${port}'), ('SmsSendNumberCountNormal', '2')`);
  sql("insert into CustomerInfo (Name, UserCode, CreateUserCode, CreateTime, LinkPhone1, LinkPhone2) values " +
    "('甲公司', 'admin', 'admin', '2024-03-03 10:00:00', '13800000001', '13800000002'), " +
    "('乙公司', 'admin', 'admin', '2024-03-02 10:00:00', '13800000003', '010-1234'), " +
    "('丙公司', 'admin', 'admin', '2024-03-01 10:00:00', '13800000004', '')");
});

test.afterAll(async () => {
  if (gateway) await gateway.stop();
  if (product) await product.stop();
});

async function signIn(page) {
  await signInAt(page, product.url + '/', 'admin', ADMIN_PASSWORD);
}

const menu = (page, caption) => ctl(page, 'PanelTitle').locator('[data-name^="MainMenuBar"]', { hasText: caption });
const customerRows = page =>
  ctl(page, 'FrameCustomerList').locator('[data-name="UniDBGrid1"]').first().locator('tbody tr.t-grid-row');

// The customer list with the named customers ticked, and 短信 pressed.
async function smsDialogFor(page, names) {
  await menu(page, '客户管理').click();
  await settled(page);
  await expect(customerRows(page)).toHaveCount(3);
  for (const name of names) {
    await customerRows(page).filter({ hasText: name }).locator('.t-grid-tick input').check();
    await settled(page);
  }
  await ctl(page, 'FrameCustomerList').locator('[data-name="btnSendSms"]').first().click();
  await settled(page);
  const dlg = ctl(page, 'DialogSendSms');
  await expect(dlg).toBeVisible();
  return dlg;
}
const received = () => fs.readFileSync(gatewayLog, 'utf8').split('\n').filter(l => l).map(l => JSON.parse(l));

test('two ticked customers, three numbers, the second batch rejected', async ({ page }) => {
  await signIn(page);

  // The SMS account, kept through the staff dialog: its password is stored encrypted.
  await menu(page, '员工管理').click();
  await settled(page);
  await ctl(page, 'FrameUserInfo7.FrameUserList').locator('[data-name="btnAdd"]').first().click();
  await settled(page);
  await expect(ctl(page, 'DialogUserInfo')).toBeVisible();
  await ctl(page, 'DialogUserInfo').locator('[data-name="btnAddSmsAccount"]').click();
  await settled(page);
  const code = ctl(page, 'DialogSystemCodeInfo');
  await expect(code).toBeVisible();
  await code.locator('[data-name="edtName"] input').fill('acct01');
  await code.locator('[data-name="edtNote"] input').fill('Gw&pw=1');
  await code.locator('[data-name="btnOK"]').click();
  await settled(page);
  await expect(code).toBeHidden();
  await ctl(page, 'DialogUserInfo').locator('[data-name="btnCancel"]').click();
  await settled(page);
  const [[note]] = sql("select Note from SystemCodeInfo where Type=5 and Name='acct01'");
  expect(note.startsWith('enc1:')).toBe(true);
  expect(note).not.toContain('Gw&pw');
  expect(fs.readFileSync(path.join(product.folder, 'tavrin-crm.log'), 'utf8')).not.toContain('Gw&pw');

  // Two ticked customers: 甲 with two numbers, 乙 with one valid of two.
  const dlg = await smsDialogFor(page, ['甲公司', '乙公司']);
  await expect(dlg.locator('[data-name="cmbSmsAccount"] select option')).toHaveText(['acct01']);
  await expect(dlg.locator('[data-name="cmbSmsProduct"] select option')).toHaveText(['标准通道', '营销通道']);
  await expect(dlg.locator('[data-name="cmbSelectType"] select')).toHaveValue('0');
  await dlg.locator('[data-name="chkLinkPhone2"] input').check();
  await settled(page);
  // The cost follows the typing (the text keeps the focus); the clear button empties it.
  await dlg.locator('[data-name="memSmsNote"] textarea').fill('x'.repeat(71));
  await expect(ctl(page, 'lblWordsNormal')).toHaveText('当前短信共71字，按2条计费');
  await dlg.locator('[data-name="memSmsNote"] .t-memo-clear').click();
  await expect(dlg.locator('[data-name="memSmsNote"] textarea')).toHaveValue('');
  await expect(ctl(page, 'lblWordsNormal')).toHaveText('当前短信共0字，按0条计费');
  await dlg.locator('[data-name="memSmsNote"] textarea').fill(TEXT);
  await expect(ctl(page, 'lblWordsNormal')).toHaveText('当前短信共27字，按1条计费');
  await settled(page);
  await page.screenshot({ path: path.join(SHOTS, 'sms-dialog.png') });

  await dlg.locator('[data-name="btnOK"]').click();
  await settled(page);
  await expect(messageBox(page)).toContainText('发送短信失败>>包含错误的手机号码(errno: 107)');
  await answer(page, '确定');
  await expect(messageBox(page)).toContainText('共提交3条，成功2条，失败1条。');
  await page.screenshot({ path: path.join(SHOTS, 'sms-summary.png') });
  await answer(page, '确定');
  await expect(dlg).toBeVisible();

  // What the gateway received: the balance queries, then two batches.
  const sends = received().filter(r => r.path === '/msg/HttpBatchSendSM');
  expect(sends.map(r => Object.fromEntries(r.params).mobile)).toEqual(['13800000001,13800000002', '13800000003']);
  for (const s of sends) {
    const p = Object.fromEntries(s.params);
    expect(s.params.map(x => x[0])).toEqual(['account', 'pswd', 'mobile', 'msg', 'needstatus', 'product']);
    expect(p.pswd).toBe('Gw&pw=1');
    expect(p.msg).toBe(TEXT);
    expect(s.body).toContain('&msg=%E6%82%A8%E5%A5%BD%EF%BC%8C%E5%91%A8%E6%9C%AB%E4%BC%98%E6%83%A0+a%26b+%22%E5%BC%95%E5%8F%B7%22+1%2B1+%F0%9F%98%80%0A%E7%AC%AC%E4%BA%8C%E8%A1%8C&');
  }
  expect(received().filter(r => r.path === '/msg/QueryBalanceNew').length).toBeGreaterThanOrEqual(3);

  // The records.
  expect(sql('select TotalCount, SendCount, SmsNote from SmsRecords')).toEqual([['3', '2', TEXT.replace('\n', '\\n')]]);
  expect(sql('select c.Name, d.MobileNumber, d.Success, d.ErrCode from SmsRecordDetails d join CustomerInfo c on c.ID=d.CustomerId order by d.ID'))
    .toEqual([['甲公司', '13800000001', '1', ''], ['甲公司', '13800000002', '1', ''],
      ['乙公司', '13800000003', '0', '包含错误的手机号码(errno: 107)']]);

  // The tab of 甲 (the current customer), and of 乙 after moving the cursor.
  await dlg.locator('[data-name="btnCancel"]').click();
  await settled(page);
  await expect(dlg).toBeHidden();
  await ctl(page, 'UniPageControl1').getByText('短信发送记录', { exact: true }).click();
  await settled(page);
  const smsRows = ctl(page, 'FrameSmsRecords').locator('tbody tr.t-grid-row');
  await expect(smsRows).toHaveCount(2);
  await expect(smsRows.first()).toContainText('发送成功');
  await customerRows(page).filter({ hasText: '乙公司' }).locator('td').nth(3).click();
  await settled(page);
  await expect(smsRows).toHaveCount(1);
  await expect(smsRows.first()).toContainText('发送失败');
  await expect(smsRows.first()).toContainText('包含错误的手机号码(errno: 107)');
  await page.screenshot({ path: path.join(SHOTS, 'sms-records.png') });

  // 复制短信内容 from the row's context menu.
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: product.url });
  await smsRows.first().click({ button: 'right' });
  await settled(page);
  await page.getByText('复制短信内容', { exact: true }).click();
  await settled(page);
  expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(TEXT);
});

test('a long send shows its progress, and 发送 pressed twice sends once', async ({ page }) => {
  await signIn(page);
  const dlg = await smsDialogFor(page, ['甲公司', '丙公司']);
  await dlg.locator('[data-name="chkLinkPhone2"] input').check();
  await settled(page);
  await dlg.locator('[data-name="memSmsNote"] textarea').fill('第二次发送');
  await settled(page);
  const sendsBefore = received().filter(r => r.path === '/msg/HttpBatchSendSM').length;
  const [[recordsBefore]] = sql('select count(*) from SmsRecords');

  // Three numbers in batches of two; the gateway holds the second batch.
  await dlg.locator('[data-name="btnOK"]').focus();
  await page.keyboard.press('Enter');
  await page.keyboard.press('Enter');
  const progress = page.locator('.t-mask-page .t-mask-text', { hasText: '正在发送短信' });
  await expect(progress).toHaveText('正在发送短信，第2批，共2批...');
  await page.screenshot({ path: path.join(SHOTS, 'sms-progress.png') });
  await expect(messageBox(page)).toContainText('共提交3条，成功3条，失败0条。', { timeout: 15_000 });
  await answer(page, '确定');
  await settled(page);
  await expect(messageBox(page)).toHaveCount(0);
  await expect(progress).toHaveCount(0);

  const sends = received().filter(r => r.path === '/msg/HttpBatchSendSM').slice(sendsBefore);
  expect(sends.map(r => Object.fromEntries(r.params).mobile)).toEqual(['13800000001,13800000002', '13800000004']);
  expect(sql('select count(*) from SmsRecords')).toEqual([[String(Number(recordsBefore) + 1)]]);
  expect(sql("select TotalCount, SendCount from SmsRecords where SmsNote='第二次发送'")).toEqual([['3', '3']]);
});
