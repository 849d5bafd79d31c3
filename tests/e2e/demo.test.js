// The journey through the web-layer demo form: controls, message boxes, a
// modal dialog with its close callback, the paged grid with ticks, links,
// sorting and totals, a download, and how the page looks.
const { test, expect } = require('@playwright/test');
const fs = require('node:fs');
const path = require('node:path');
const {
  startDemo, open, ctl, click, settled, messageBox, answer, columnTexts, gridRow, expectResult,
} = require('./helpers');

const SHOTS = path.join(__dirname, 'test-results');

let demo;

test.beforeAll(async () => {
  demo = await startDemo();
});

test.afterAll(async () => {
  if (demo) await demo.stop();
});

test.beforeEach(async ({ page }) => {
  await open(page, demo.url + '/');
  await expect(ctl(page, 'DemoForm')).toBeVisible();
});

test('page shell: title, icon font, look of the main form', async ({ page }) => {
  await expect(page).toHaveTitle('Tavrin营销CRM');
  // Button captions carry an icon of the icon font in front of the text.
  const icon = ctl(page, 'btnHello').locator('i.fa');
  await expect(icon).toHaveClass(/fa-check/);
  expect(await icon.evaluate(i => getComputedStyle(i).fontFamily)).toContain('FontAwesome');
  expect(await ctl(page, 'btnHello').evaluate(b => getComputedStyle(b).fontSize)).toBe('13px');
  // Controls the server hid or disabled are not usable in the browser.
  await expect(ctl(page, 'btnHidden')).toBeHidden();
  await expect(ctl(page, 'btnDisabled')).toBeDisabled();
  await expect(ctl(page, 'edtName').locator('input')).toHaveAttribute('placeholder', '姓名');
  // The main form fills the page and follows its size.
  await page.setViewportSize({ width: 1000, height: 640 });
  await settled(page);
  const box = await ctl(page, 'DemoForm').boundingBox();
  expect([box.width, box.height]).toEqual([1000, 640]);
});

test('greeting: typed text comes back in an information box, as text', async ({ page }) => {
  await ctl(page, 'edtName').locator('input').fill('张三');
  await click(page, 'btnHello');
  await expect(messageBox(page)).toBeVisible();
  await expect(messageBox(page).locator('.t-msgbox-text')).toHaveText('你好，张三');
  await expect(messageBox(page).getByRole('button')).toHaveText(['确定']);
  // Enter answers the box.
  await page.keyboard.press('Enter');
  await expect(messageBox(page)).toHaveCount(0);

  const markup = '<img src=x onerror="window.hacked=1"><b>粗</b>';
  await ctl(page, 'edtName').locator('input').fill(markup);
  await click(page, 'btnHello');
  await expect(messageBox(page).locator('.t-msgbox-text')).toHaveText('你好，' + markup);
  await expect(messageBox(page).locator('b, img')).toHaveCount(0);
  expect(await page.evaluate(() => window.hacked)).toBeUndefined();
  await answer(page, '确定');
});

test('confirmation: yes and no reach the callback; Esc means no', async ({ page }) => {
  for (const [act, result] of [['是', '已确认'], ['否', '已取消'], ['Escape', '已取消'], ['Enter', '已确认']]) {
    await click(page, 'btnConfirm');
    await expect(messageBox(page).locator('.t-msgbox-text')).toHaveText('确定要删除吗？');
    await expect(messageBox(page).getByRole('button')).toHaveText(['是', '否']);
    if (act === 'Escape' || act === 'Enter') {
      await page.keyboard.press(act);
      await settled(page);
    } else {
      await answer(page, act);
    }
    await expect(messageBox(page)).toHaveCount(0);
    await expectResult(page, result);
  }
});

test('modal dialog: empty value is refused, OK and Cancel run the close callback', async ({ page }) => {
  const dialog = ctl(page, 'DemoDialog');
  await click(page, 'btnDialog');
  await expect(dialog).toBeVisible();
  await expect(dialog.locator('.t-window-title')).toHaveText('演示对话框');
  // A dim layer lies between the dialog and the main form.
  await expect(page.locator('.t-dim-top')).toBeVisible();
  const box = await dialog.boundingBox();
  expect(Math.round(box.width)).toBeGreaterThanOrEqual(320);
  expect(Math.round(box.width)).toBeLessThanOrEqual(324);
  await page.screenshot({ path: path.join(SHOTS, 'demo-dialog.png') });

  await click(page, 'btnOK');
  await expect(messageBox(page).locator('.t-msgbox-text')).toHaveText('请输入内容！');
  await answer(page, '确定');
  await expect(dialog).toBeVisible();

  await ctl(page, 'edtValue').locator('input').fill('好的<b>');
  await click(page, 'btnOK');
  await expect(dialog).toBeHidden();
  await expect(page.locator('.t-dim-top')).toHaveCount(0);
  await expectResult(page, '对话框：好的<b>');

  // Enter in the dialog's field presses its default button.
  await click(page, 'btnDialog');
  await expect(dialog).toBeVisible();
  await ctl(page, 'edtValue').locator('input').fill('回车');
  await page.keyboard.press('Enter');
  await settled(page);
  await expect(dialog).toBeHidden();
  await expectResult(page, '对话框：回车');

  await click(page, 'btnDialog');
  await expect(dialog).toBeVisible();
  await click(page, 'btnCancel');
  await expect(dialog).toBeHidden();
  await expectResult(page, '对话框取消');

  // The header's close box and Esc also close it with Cancel.
  await click(page, 'btnDialog');
  await dialog.locator('.t-window-close').click();
  await settled(page);
  await expect(dialog).toBeHidden();
  await click(page, 'btnDialog');
  await page.keyboard.press('Escape');
  await settled(page);
  await expect(dialog).toBeHidden();
  await expectResult(page, '对话框取消');
});

test('grid: paging, row 7 as text, totals over all pages', async ({ page }) => {
  const grid = ctl(page, 'grdDemo');
  const pager = grid.locator('.t-grid-paging');
  let names = await columnTexts(page, 'grdDemo', '名称');
  expect(names).toHaveLength(20);
  expect(names[0]).toBe('客户01');
  // Row 7's name is markup and must show as the very text.
  expect(names[6]).toBe('<b>x</b>');
  await expect(grid.locator('tbody b')).toHaveCount(0);
  await expect(gridRow(page, 'grdDemo', '7').locator('td[title="<b>x</b>"]')).toHaveCount(1);

  const amounts = [];
  const readAmounts = async () => amounts.push(...(await columnTexts(page, 'grdDemo', '金额')));
  await readAmounts();

  await pager.locator('[data-page="next"]').click();
  await settled(page);
  names = await columnTexts(page, 'grdDemo', '名称');
  expect(names[0]).toBe('客户21');
  expect(names).toHaveLength(20);
  await readAmounts();

  await pager.locator('[data-page="last"]').click();
  await settled(page);
  names = await columnTexts(page, 'grdDemo', '名称');
  expect(names).toEqual(['客户41', '客户42', '客户43', '客户44', '客户45']);
  await expect(pager.locator('[data-page="next"]')).toBeDisabled();
  await readAmounts();

  await pager.locator('[data-page="first"]').click();
  await settled(page);
  expect((await columnTexts(page, 'grdDemo', '名称'))[0]).toBe('客户01');

  // Totals: "合计" under the first column, the sum of every amount.
  const totals = grid.locator('tfoot tr.t-grid-totals td:not(:empty)');
  await expect(totals.first()).toHaveText('合计');
  const sum = amounts.map(a => Number(a.replace(/,/g, ''))).reduce((t, a) => t + a, 0);
  const shown = await grid.locator('tfoot tr.t-grid-totals td').allTextContents();
  expect(shown.map(t => Number(t.replace(/,/g, ''))).some(v => Math.abs(v - sum) < 0.005)).toBe(true);
});

test('grid: ticks of rows and of a whole page are read back in key order', async ({ page }) => {
  const grid = ctl(page, 'grdDemo');
  await gridRow(page, 'grdDemo', '5').locator('.t-grid-tick input').check();
  await gridRow(page, 'grdDemo', '3').locator('.t-grid-tick input').check();
  await settled(page);
  await click(page, 'btnTicked');
  await expectResult(page, '已选 3,5');

  await gridRow(page, 'grdDemo', '5').locator('.t-grid-tick input').uncheck();
  await settled(page);
  // A tick on another page adds to the ticks of the first.
  await grid.locator('[data-page="next"]').click();
  await settled(page);
  await gridRow(page, 'grdDemo', '22').locator('.t-grid-tick input').check();
  await settled(page);
  await click(page, 'btnTicked');
  await expectResult(page, '已选 3,22');

  await grid.locator('[data-page="first"]').click();
  await settled(page);
  await expect(gridRow(page, 'grdDemo', '3').locator('.t-grid-tick input')).toBeChecked();
  await grid.locator('thead .t-grid-tick input').check();
  await settled(page);
  await expect(grid.locator('tbody .t-grid-tick input:checked')).toHaveCount(20);
  await click(page, 'btnTicked');
  const all = Array.from({ length: 20 }, (_, i) => i + 1).concat([22]).join(',');
  await expectResult(page, '已选 ' + all);
  await page.screenshot({ path: path.join(SHOTS, 'demo.png') });

  await grid.locator('thead .t-grid-tick input').uncheck();
  await settled(page);
  await click(page, 'btnTicked');
  await expectResult(page, '已选 22');
});

test('grid: the link in a row raises its event; a row click makes it current', async ({ page }) => {
  const row = gridRow(page, 'grdDemo', '4');
  await row.getByText('修改', { exact: true }).click();
  await settled(page);
  await expectResult(page, '修改 4');
  await expect(row).toHaveClass(/t-current/);
  await gridRow(page, 'grdDemo', '9').locator('td').nth(2).click();
  await settled(page);
  await expect(gridRow(page, 'grdDemo', '9')).toHaveClass(/t-current/);
  await expect(row).not.toHaveClass(/t-current/);
});

test('grid: sorting by a column header, both directions', async ({ page }) => {
  const grid = ctl(page, 'grdDemo');
  const header = grid.locator('thead th', { hasText: '金额' });
  const numbers = async () => (await columnTexts(page, 'grdDemo', '金额')).map(a => Number(a.replace(/,/g, '')));
  const sorted = (list, dir) => list.every((v, i) => i === 0 || (dir === 'asc' ? list[i - 1] <= v : list[i - 1] >= v));

  await header.click();
  await settled(page);
  await expect(header.locator('.t-sort-mark')).toHaveClass(/fa-caret-up/);
  expect(sorted(await numbers(), 'asc')).toBe(true);

  await header.click();
  await settled(page);
  await expect(header.locator('.t-sort-mark')).toHaveClass(/fa-caret-down/);
  const desc = await numbers();
  expect(sorted(desc, 'desc')).toBe(true);
  expect(desc[0]).toBeGreaterThan(desc[19]);

  const idHeader = grid.locator('thead th', { hasText: /^ID$/ });
  await idHeader.click();
  await settled(page);
  await idHeader.click();
  await settled(page);
  expect((await columnTexts(page, 'grdDemo', 'ID'))[0]).toBe('45');
});

test('download arrives under its name with its content', async ({ page }) => {
  const waiting = page.waitForEvent('download');
  await ctl(page, 'btnDownload').click();
  const download = await waiting;
  expect(download.suggestedFilename()).toBe('演示.txt');
  const file = await download.path();
  expect(fs.readFileSync(file, 'utf8')).toBe('Tavrin demo\n');
});

test('combo change reaches its handler; other fields keep their values', async ({ page }) => {
  await ctl(page, 'cmbKind').locator('select').selectOption({ label: '乙' });
  await settled(page);
  await expectResult(page, '选择：乙');
  await ctl(page, 'cmbKind').locator('select').selectOption({ label: '丙' });
  await settled(page);
  await expectResult(page, '选择：丙');
  await ctl(page, 'chkFlag').locator('input').check();
  await expect(ctl(page, 'chkFlag').locator('input')).toBeChecked();
  await ctl(page, 'dtDate').locator('input').fill('2016-07-16');
  await expect(ctl(page, 'dtDate').locator('input')).toHaveValue('2016-07-16');
});

// Events the page sent, in order, as {id, name}.
function recordEvents(page) {
  const events = [];
  page.on('request', r => {
    if (!r.url().endsWith('/api/event')) return;
    const { id, name } = r.postDataJSON().event;
    events.push({ id, name });
  });
  return events;
}

test('nothing is sent from under a wait mask or a message box', async ({ page }) => {
  const events = recordEvents(page);
  const id = name => ctl(page, name).getAttribute('data-cid');
  const clicksOf = async name => {
    const cid = await id(name);
    return events.filter(e => e.id === cid && e.name === 'click').length;
  };

  // The download's answer is held: its wait mask stays while the user keeps
  // pressing Enter and Space on the button that still has the focus.
  let release;
  const held = new Promise(resolve => { release = resolve; });
  await page.route('**/api/event', async route => {
    await held;
    await route.continue();
  }, { times: 1 });
  const waiting = page.waitForEvent('download');
  await ctl(page, 'btnDownload').focus();
  await page.keyboard.press('Enter');
  await expect(page.locator('.t-mask-page')).toHaveText('正在处理中...');
  await expect(ctl(page, 'btnDownload')).toBeFocused();
  await page.keyboard.press('Enter');
  await page.keyboard.press('Space');
  release();
  await waiting;
  await settled(page);
  await expect(page.locator('.t-mask-page')).toHaveCount(0);
  expect(await clicksOf('btnDownload')).toBe(1);

  // While a confirmation shows, a button underneath that gets activated
  // anyway (a focused button, a script) sends nothing; the answer goes.
  await click(page, 'btnConfirm');
  await expect(messageBox(page)).toBeVisible();
  for (const name of ['btnConfirm', 'btnDialog', 'btnHello']) {
    await ctl(page, name).evaluate(b => b.click());
  }
  await settled(page);
  expect(await clicksOf('btnConfirm')).toBe(1);
  expect(await clicksOf('btnDialog')).toBe(0);
  expect(await clicksOf('btnHello')).toBe(0);
  await answer(page, '是');
  await expectResult(page, '已确认');
  await expect(ctl(page, 'DemoDialog')).toBeHidden();
});

test('a request the server refuses ends on the invalid-session page', async ({ page }) => {
  // The request names a session the server does not know.
  await page.route('**/api/event', route =>
    route.continue({ headers: { ...route.request().headers(), 'x-tavrin-session': '0'.repeat(32) } }));
  await ctl(page, 'btnHello').click();
  await expect(messageBox(page).locator('.t-msgbox-text')).toHaveText('无效连接或连接服务器超时.');
  await messageBox(page).getByRole('button', { name: '确定' }).click();
  await page.waitForURL(/\/invalid$/);
  await expect(page.getByRole('link', { name: '重新登录' })).toHaveAttribute('href', '/');
  await expect(page.locator('body')).toContainText('Tavrin营销CRM');
});

test('a request that cannot reach the server is retried as it was', async ({ page }) => {
  const bodies = [];
  let failures = 2;
  await page.route('**/api/event', async route => {
    bodies.push(route.request().postDataJSON());
    if (failures-- > 0) await route.abort('connectionrefused');
    else await route.continue();
  });
  await ctl(page, 'edtName').locator('input').fill('王五');
  await ctl(page, 'btnHello').click();
  await expect(page.locator('.t-retry')).toHaveText('连接服务器失败，重试。。。');
  await expect(messageBox(page).locator('.t-msgbox-text')).toHaveText('你好，王五');
  await expect(page.locator('.t-retry')).toHaveCount(0);
  // Every attempt carried the same sequence number and the typed value.
  expect(bodies.length).toBe(3);
  expect(new Set(bodies.map(b => b.seq)).size).toBe(1);
  for (const b of bodies) expect(Object.values(b.values)).toContain('王五');
  await page.unroute('**/api/event');
  await answer(page, '确定');
});

// Needs a menu label "lblMenu" whose popup menu "PopupMenuDemo" has an item
// captioned "菜单一" that writes its caption into lblResult.
test('menu label: opens on hover, stays while the pointer moves into the menu, closes after leaving', async ({ page }) => {
  const label = ctl(page, 'lblMenu');
  test.skip(await label.count() === 0, 'the demo form has no menu label');
  const menu = page.locator('.t-menu[data-name="PopupMenuDemo"]');
  await label.hover();
  await expect(menu).toBeVisible();
  const l = await label.boundingBox();
  const m = await menu.boundingBox();
  expect(Math.round(m.x)).toBe(Math.round(l.x));
  expect(Math.round(m.y)).toBe(Math.round(l.y + l.height - 2));
  // From the label straight down into the menu: it stays open.
  await page.mouse.move(l.x + 5, l.y + l.height - 1);
  await page.mouse.move(m.x + 10, m.y + 10, { steps: 3 });
  await page.waitForTimeout(200);
  await expect(menu).toBeVisible();
  // Away from both: closed shortly after.
  await page.mouse.move(m.x + m.width + 200, m.y + m.height + 200);
  await expect(menu).toHaveCount(0, { timeout: 1000 });

  await label.click();
  await menu.getByText('菜单一', { exact: true }).click();
  await settled(page);
  await expect(menu).toHaveCount(0);
  await expect(ctl(page, 'lblResult')).toContainText('菜单一');
});
