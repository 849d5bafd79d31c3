// The product on an emulated phone and tablet (touch on). A salesperson's
// day on a phone, with a salesperson's rights only: sign in remembering the
// password, find a customer by a fragment of his mobile, see the number as a
// tel: link on his card, write a follow-up with its next date and see it as
// his latest, and send him an SMS through the stand-in gateway. Then the
// main screens open on a phone and on a tablet with no control drawn over
// another and no sideways scrolling; long press ticks a card.
const { test, expect, devices } = require('@playwright/test');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { startFreshProduct, startSmsGateway, open, ctl, settled, messageBox, answer } = require('./helpers');
const { sql } = require('./product');
const { layoutFaults } = require('./layoutcheck');

const SHOTS = path.join(__dirname, 'test-results');
const ADMIN_PASSWORD = 'e2e-Phone#32';
const ADMIN = { user: 'admin', password: ADMIN_PASSWORD };
// A salesperson: his customers and their follow-ups, texts to them.
const SALES = { user: 'xiao', password: 'pw-Xiao#1' };
const md5 = text => crypto.createHash('md5').update(text, 'utf8').digest('hex').toUpperCase();
// The descriptors without their browser choice: the journeys run in Chromium.
const { defaultBrowserType: _p, ...PHONE } = devices['iPhone 15'];
const { defaultBrowserType: _t, ...TABLET } = devices['iPad (gen 7)'];

let product;
let gateway;
let gatewayLog;

test.beforeAll(async ({ browser }) => {
  product = await startFreshProduct(browser, { adminPassword: ADMIN_PASSWORD });
  let port;
  ({ gateway, port, log: gatewayLog } = await startSmsGateway(['--products', 'P1,1000,标准通道']));
  sql(`replace into SystemParams (ParamName, ParamValue) values ('ServerIp', '127.0.0.1:${port}')`);
  sql("insert into SystemCodeInfo (Type, Code, Name, Note) values (5, '1', 'acct01', 'Gw&pw=1'), " +
    "(1, '1', '电话', ''), (1, '2', '拜访', '')");
  sql(`insert into UserInfo (UserCode, RealName, UserPass, SmsAccount) values ('xiao', '小王', '${md5(SALES.password)}', 'acct01')`);
  const rights = [[1, 1000], [1, 1001], [1, 1002], [1, 2001], [4, 1000], [4, 1001], [4, 1002], [15, 1000]];
  sql('insert into UserFunctionActionInfo (UserCode, FunctionCode, ActionCode) values ' +
    rights.map(([f, a]) => `('xiao', '${f}', '${a}')`).join(', '));
  sql("insert into CustomerInfo (Name, LinkMan1, LinkPhone1, UserCode, CreateUserCode, CreateTime) values " +
    "('甲公司', '赵一', '13800000001', 'xiao', 'admin', '2024-03-03 10:00:00'), " +
    "('乙公司', '钱二', '13800000002', 'xiao', 'admin', '2024-03-02 10:00:00'), " +
    "('王五商行', '王五', '13912345678', 'xiao', 'admin', '2024-03-01 10:00:00'), " +
    "('丙公司', '孙三', '13800000003', 'xiao', 'admin', '2024-02-28 10:00:00'), " +
    "('丁公司', '李四', '13800000004', 'xiao', 'admin', '2024-02-27 10:00:00')");
});

test.afterAll(async () => {
  if (gateway) await gateway.stop();
  if (product) await product.stop();
});

const customerGrid = page => ctl(page, 'FrameCustomerList').locator('[data-name="UniDBGrid1"]').first();
const cards = page => customerGrid(page).locator('.t-card');
const inList = (page, list, name) => ctl(page, list).locator(`[data-name="${name}"]`).first();

async function tap(page, locator) {
  await locator.tap();
  await settled(page);
}

// Dialog buttons: the dialogs are not laid out for a phone yet and may
// reach past the screen's edge, where no finger gets.
async function pressInDialog(page, locator) {
  await locator.evaluate(b => b.click());
  await settled(page);
}

async function signIn(page, { user, password }, { remember = false, shot = null } = {}) {
  await open(page, product.url + '/');
  if (shot) await expectTidy(page, shot);
  await ctl(page, 'edtUserId').locator('input').fill(user);
  await ctl(page, 'edtUserPass').locator('input').fill(password);
  if (remember) await tap(page, ctl(page, 'chkRemenberPass').locator('input'));
  await tap(page, ctl(page, 'FormSysLogin').locator('[data-name="btnOK"]'));
  await expect(ctl(page, 'MainForm')).toBeVisible();
}

async function expectTidy(page, shot) {
  await settled(page);
  await page.screenshot({ path: path.join(SHOTS, shot) });
  expect(await layoutFaults(page)).toEqual([]);
}

test.describe('on a phone', () => {
  test.use({ ...PHONE });

  test("a salesperson's day: find, call, follow up, text", async ({ page, context }) => {
    await signIn(page, SALES, { remember: true, shot: 'phone-signin.png' });
    const kept = (await context.cookies()).filter(c => c.expires > 0).map(c => c.name);
    expect(kept).toContain('CKTAVRINCRMLoginSavePass');

    // The drawer offers his functions only.
    await tap(page, ctl(page, 'btnDrawer'));
    await expect(page.locator('.t-drawer')).toContainText('客户管理');
    await expect(page.locator('.t-drawer')).not.toContainText('员工管理');
    await page.locator('.t-drawer-dim').click({ position: { x: 370, y: 300 } });
    await expect(page.locator('.t-drawer')).toHaveCount(0);

    // The list shows cards; the criteria wait folded behind their title and
    // the customer's details behind their tabs, so that the cards get the
    // screen.
    await expect(cards(page)).toHaveCount(5);
    await expect(customerGrid(page).locator('table')).toBeHidden();
    const criteria = ctl(page, 'FrameCustomerList').locator('[data-name="edtSearchText"] input');
    await expect(criteria).toBeHidden();
    await expect(ctl(page, 'sbCustomerDetail')).toBeHidden();
    const listBox = await customerGrid(page).boundingBox();
    expect(listBox.height).toBeGreaterThan(page.viewportSize().height * 0.55);
    await expectTidy(page, 'phone-customers.png');

    // A fragment of his mobile finds him; 查询 and 增加 stay in view, 重置
    // waits in 更多; after the search the criteria fold away.
    await tap(page, ctl(page, 'FrameCustomerList').locator('[data-name="PanelFilterTitleHeader"] .t-panel-tool'));
    await expect(criteria).toBeVisible();
    await expect(inList(page, 'FrameCustomerList', 'btnSearch')).toBeVisible();
    await expect(inList(page, 'FrameCustomerList', 'btnReset')).toBeHidden();
    await expectTidy(page, 'phone-criteria.png');
    await tap(page, inList(page, 'FrameCustomerList', 'btnMore'));
    await expect(page.locator('.t-more-menu [data-item="btnReset"]')).toBeVisible();
    await tap(page, inList(page, 'FrameCustomerList', 'btnMore'));
    await expect(page.locator('.t-more-menu')).toHaveCount(0);
    await criteria.fill('5678');
    await tap(page, inList(page, 'FrameCustomerList', 'btnSearch'));
    await expect(criteria).toBeHidden();
    await expect(cards(page)).toHaveCount(1);
    const card = cards(page).first();
    await expect(card).toBeInViewport();
    await expect(card.locator('.t-card-title')).toHaveText('王五商行');
    await expect(card).toContainText('王五');
    await expectTidy(page, 'phone-found.png');

    // His number is a link the phone dials, big enough for a thumb.
    const tel = card.locator('a.t-tel');
    await expect(tel).toHaveAttribute('href', 'tel:13912345678');
    expect((await tel.boundingBox()).height).toBeGreaterThanOrEqual(24);

    // After the call: a follow-up with its next date.
    await tap(page, card.locator('.t-card-title'));
    // A tab opens the folded details.
    await tap(page, ctl(page, 'UniPageControl1').getByText('跟进详情', { exact: true }));
    await expectTidy(page, 'phone-details.png');
    await tap(page, inList(page, 'FrameFlowupList', 'btnAdd'));
    const dialog = ctl(page, 'DialogCustomerFlowupInfo');
    await expect(dialog).toBeVisible();
    await dialog.locator('[data-name="fldFlowupMemo"]').locator('input, textarea').first().fill('电话沟通，下周再约');
    await dialog.locator('[data-name="fldFlowupType"] select').selectOption({ label: '电话' });
    await dialog.locator('[data-name="fldNextFlowupTime"] input').fill('2027-01-05');
    await page.screenshot({ path: path.join(SHOTS, 'phone-flowup.png') });
    await pressInDialog(page, dialog.locator('[data-name="btnOK"]'));
    await expect(dialog).toBeHidden();
    // The card now carries it as his latest follow-up.
    await expect(card.locator('[data-field="FlowupTypeName"]')).toContainText('电话');
    await expect(card.locator('[data-field="NextFlowupTime"]')).toContainText('2027-01-05');
    await expect(card.locator('[data-field="FlowupTime"] .t-card-value')).not.toHaveText('');
    await expectTidy(page, 'phone-followed-up.png');

    // A text from his card: tick it, 更多 › 短信.
    await tap(page, card.locator('.t-card-tick'));
    await expect(card).toHaveClass(/t-ticked/);
    await tap(page, inList(page, 'FrameCustomerList', 'btnMore'));
    await tap(page, page.locator('.t-more-menu [data-item="btnSendSms"]'));
    const sms = ctl(page, 'DialogSendSms');
    await expect(sms).toBeVisible();
    await sms.locator('[data-name="memSmsNote"] textarea').fill('王总您好，资料已发您邮箱。');
    await pressInDialog(page, sms.locator('[data-name="btnOK"]'));
    await expect(messageBox(page)).toContainText('成功1条');
    await answer(page, '确定');
    const sends = fs.readFileSync(gatewayLog, 'utf8').split('\n').filter(l => l).map(l => JSON.parse(l))
      .filter(r => r.path === '/msg/HttpBatchSendSM');
    expect(sends.map(r => Object.fromEntries(r.params).mobile)).toEqual(['13912345678']);
  });

  test('the drawer opens the screens; none overlaps or scrolls sideways', async ({ page }) => {
    await signIn(page, ADMIN);
    const drawerButton = ctl(page, 'btnDrawer');
    await expect(drawerButton).toBeVisible();
    await expect(ctl(page, 'PanelTitle').locator('[data-name^="MainMenuBar"]').first()).toBeHidden();
    for (const [entry, shot] of [['员工管理', 'staff'], ['知识管理', 'articles'], ['员工客户跟进统计表', 'report']]) {
      await tap(page, drawerButton);
      await expect(page.locator('.t-drawer')).toBeVisible();
      if (shot === 'staff') await page.screenshot({ path: path.join(SHOTS, 'phone-drawer.png') });
      await tap(page, page.locator('.t-drawer [role="menuitem"]', { hasText: entry }));
      await expect(page.locator('.t-drawer')).toHaveCount(0);
      await expect(ctl(page, 'UniPageControlClient').locator(':scope > .t-tabbar .t-tab.t-active')).toContainText(entry);
      await expectTidy(page, `phone-${shot}.png`);
    }
  });

  test('the side lists of staff and articles stand folded above the list; a tap opens them', async ({ page }) => {
    await signIn(page, ADMIN);
    for (const [entry, title, list, shot] of [
      ['员工管理', 'pnlDeportmentTitleCaption', 'lstDepartment', 'staff'],
      ['知识管理', 'lblTypeTitle', 'lstArticleType', 'articles'],
    ]) {
      await tap(page, ctl(page, 'btnDrawer'));
      await tap(page, page.locator('.t-drawer [role="menuitem"]', { hasText: entry }));
      await expect(ctl(page, list)).toBeHidden();
      await tap(page, ctl(page, title));
      await expect(ctl(page, list)).toBeVisible();
      await expectTidy(page, `phone-${shot}-open.png`);
      await tap(page, ctl(page, title));
      await expect(ctl(page, list)).toBeHidden();
    }
  });

  // Open: the emulated touch press does not tick the card yet (the ticking
  // box on the card does, as the day's journey shows).
  test('a long press ticks a card; a tap after it still chooses', async ({ page }) => {
    await signIn(page, SALES);
    const second = cards(page).nth(1);
    // The pressed card is brought into view first.
    await second.locator('.t-card-title').scrollIntoViewIfNeeded();
    const box = await second.locator('.t-card-title').boundingBox();
    const touch = { x: box.x + 5, y: box.y + 5 };
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [touch] });
    await page.waitForTimeout(800);
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    await settled(page);
    await expect(second).toHaveClass(/t-ticked/);
    await expect(second.locator('.t-card-tick')).toBeChecked();
    await tap(page, cards(page).nth(2).locator('.t-card-title'));
    await expect(cards(page).nth(2)).toHaveClass(/t-current/);
    await expect(second).toHaveClass(/t-ticked/);
  });
});

test.describe('on a tablet', () => {
  test.use({ ...TABLET });

  test('the screens open with wrapped rows, nothing overlapping', async ({ page }) => {
    await signIn(page, ADMIN, { shot: 'tablet-signin.png' });
    // The table stays; the menu labels and buttons wrap.
    await expect(customerGrid(page).locator('table')).toBeVisible();
    await expect(ctl(page, 'btnDrawer')).toBeHidden();
    await expectTidy(page, 'tablet-customers.png');
    const menu = caption => ctl(page, 'PanelTitle').locator('[data-name^="MainMenuBar"]', { hasText: caption });
    for (const [caption, shot] of [['员工管理', 'staff'], ['知识管理', 'articles']]) {
      await tap(page, menu(caption));
      await expectTidy(page, `tablet-${shot}.png`);
    }
    await tap(page, menu('统计报表'));
    await tap(page, page.locator('.t-menu .t-menu-item', { hasText: '员工客户跟进统计表' }));
    await expectTidy(page, 'tablet-report.png');
  });
});
