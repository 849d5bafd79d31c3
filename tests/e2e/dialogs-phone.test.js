// Record dialogs on a phone: the customer dialog, the follow-up dialog and a
// message box take the whole narrow screen, show one column of label over
// field with the buttons at the bottom, use the phone's own date input, and
// no two controls cover each other. On a desktop the same dialogs keep their
// design: label beside field, centred window of the design width.
const { test, expect, devices } = require('@playwright/test');
const path = require('node:path');
const { startProduct, ctl, settled, messageBox, answer, signInAt } = require('./helpers');
const { resetDatabase, sql } = require('./product');

const SHOTS = path.join(__dirname, 'test-results');
const ADMIN_PASSWORD = 'e2e-Phone#5';
const { viewport, userAgent, deviceScaleFactor, isMobile, hasTouch } = devices['iPhone 13'];
const PHONE = { viewport, userAgent, deviceScaleFactor, isMobile, hasTouch };

let product;

test.beforeAll(async () => {
  resetDatabase();
  sql("insert into SystemCodeInfo (Type, Code, Name) values (1, '1', '电话'), (1, '2', '拜访')");
  product = await startProduct({ adminPassword: ADMIN_PASSWORD });
});

test.afterAll(async () => {
  if (product) await product.stop();
});

// What the page shows of a dialog: its box, the page's scroll width, its
// footer, and every pair of visible controls whose boxes intersect.
function dialogGeometry(page, formName) {
  return ctl(page, formName).evaluate(form => {
    const containers = new Set(['form', 'panel', 'frame', 'scrollbox', 'tabsheet', 'pagecontrol']);
    const box = e => e.getBoundingClientRect();
    // A control scrolled out of its scroll box's view is not on screen.
    const inView = e => {
      const scroller = e.parentElement.closest('.t-scroll');
      if (!scroller) return true;
      const r = box(e), v = box(scroller);
      return r.bottom > v.top + 1 && r.top < v.bottom - 1;
    };
    const controls = [...form.querySelectorAll('.t-ctl')]
      .filter(e => !containers.has(e.dataset.kind) && e.getClientRects().length > 0 && inView(e))
      .map(e => ({ name: e.dataset.name || e.dataset.kind, r: box(e) }))
      .filter(c => c.r.width > 0 && c.r.height > 0);
    const overlaps = [];
    for (let i = 0; i < controls.length; i++) {
      for (let j = i + 1; j < controls.length; j++) {
        const a = controls[i].r, b = controls[j].r;
        const w = Math.min(a.right, b.right) - Math.max(a.left, b.left);
        const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
        if (w > 1 && h > 1) overlaps.push(`${controls[i].name} / ${controls[j].name}`);
      }
    }
    const footer = form.querySelector('[data-name="pnlBottom"]');
    const f = box(form);
    return {
      form: { left: f.left, top: f.top, width: f.width, height: f.height },
      footerBottom: footer ? box(footer).bottom : null,
      outside: controls.filter(c => c.r.left < -0.5 || c.r.right > window.innerWidth + 0.5).map(c => c.name),
      overlaps,
      scrollWidth: document.documentElement.scrollWidth,
      width: window.innerWidth,
      height: window.innerHeight,
    };
  });
}

async function expectFitsPhone(page, formName) {
  const g = await dialogGeometry(page, formName);
  expect(g.overlaps).toEqual([]);
  expect(g.outside).toEqual([]);
  expect(g.scrollWidth).toBe(g.width);
  expect(g.form).toEqual({ left: 0, top: 0, width: g.width, height: g.height });
  expect(Math.round(g.footerBottom)).toBe(g.height);
}

// The label's box relative to its field's: beside it (desktop) or over it.
function labelAndField(page, formName, field) {
  return ctl(page, formName).evaluate((form, name) => {
    const r = n => form.querySelector(`[data-name="${n}"]`).getBoundingClientRect();
    const label = r('lbl' + name), control = r('fld' + name);
    return { beside: label.right <= control.left && Math.abs(label.top - control.top) < 2,
      over: label.bottom <= control.top + 1 && Math.abs(label.left - control.left) < 2 };
  }, field);
}

// The list toolbars of a phone are laid out by the main window's own narrow
// layout; the button is pressed as the page's script would.
async function press(page, list, name) {
  await ctl(page, list).locator(`[data-name="${name}"]`).first().dispatchEvent('click');
  await settled(page);
}

test.describe('on a phone', () => {
  test.use(PHONE);

  test('the customer and follow-up dialogs fill the screen in one column', async ({ page }) => {
    await signInAt(page, product.url + '/', 'admin', ADMIN_PASSWORD);

    await press(page, 'FrameCustomerList', 'btnAdd');
    await expect(ctl(page, 'DialogCustomerInfo')).toBeVisible();
    await expectFitsPhone(page, 'DialogCustomerInfo');
    expect(await labelAndField(page, 'DialogCustomerInfo', 'Name')).toEqual({ beside: false, over: true });
    await page.screenshot({ path: path.join(SHOTS, 'phone-customer-dialog.png') });

    // A message box fits the screen too.
    await ctl(page, 'DialogCustomerInfo').locator('[data-name="btnOK"]').tap();
    await settled(page);
    await expect(messageBox(page)).toContainText('为必填项');
    const boxRect = await messageBox(page).boundingBox();
    expect(boxRect.x).toBeGreaterThanOrEqual(0);
    expect(boxRect.x + boxRect.width).toBeLessThanOrEqual(viewport.width);
    await page.screenshot({ path: path.join(SHOTS, 'phone-message.png') });
    await answer(page, '确定');

    await ctl(page, 'DialogCustomerInfo').locator('[data-name="fldName"] input').fill('手机上加的客户');
    await ctl(page, 'DialogCustomerInfo').locator('[data-name="btnOK"]').tap();
    await settled(page);
    await expect(ctl(page, 'DialogCustomerInfo')).toHaveCount(0);
    expect(sql("select count(*) from CustomerInfo where Name='手机上加的客户'")).toEqual([['1']]);

    // A follow-up of that customer, its dates on the phone's own picker.
    // On a phone the list shows cards; tapping a card's title chooses its row.
    await ctl(page, 'FrameCustomerList').locator('.t-card').filter({ hasText: '手机上加的客户' })
      .locator('.t-card-title').dispatchEvent('click');
    await settled(page);
    await ctl(page, 'UniPageControl1').getByText('跟进详情', { exact: true }).dispatchEvent('click');
    await settled(page);
    await press(page, 'FrameFlowupList', 'btnAdd');
    await expect(ctl(page, 'DialogCustomerFlowupInfo')).toBeVisible();
    await expectFitsPhone(page, 'DialogCustomerFlowupInfo');
    const dates = ctl(page, 'DialogCustomerFlowupInfo').locator('input[type="date"], input[type="datetime-local"]');
    expect(await dates.count()).toBeGreaterThan(0);
    await expect(dates.first()).toHaveValue(/^\d{4}-\d\d-\d\d/);
    await page.screenshot({ path: path.join(SHOTS, 'phone-flowup-dialog.png') });

    await ctl(page, 'DialogCustomerFlowupInfo').locator('[data-name="fldFlowupMemo"] textarea').fill('路上回的电话');
    await ctl(page, 'DialogCustomerFlowupInfo').locator('[data-name="btnOK"]').tap();
    await settled(page);
    await expect(ctl(page, 'DialogCustomerFlowupInfo')).toHaveCount(0);
    expect(sql("select FlowupMemo from CustomerFlowupInfo")).toEqual([['路上回的电话']]);
  });
});

test('on a desktop the customer dialog keeps its design', async ({ page }) => {
  await signInAt(page, product.url + '/', 'admin', ADMIN_PASSWORD);
  await ctl(page, 'FrameCustomerList').locator('[data-name="btnAdd"]').first().click();
  await settled(page);
  await expect(ctl(page, 'DialogCustomerInfo')).toBeVisible();
  const g = await dialogGeometry(page, 'DialogCustomerInfo');
  expect(g.overlaps).toEqual([]);
  expect(Math.round(g.form.width)).toBe(520 + 2);  // the design width and the border
  expect(g.form.left).toBeGreaterThan(0);
  expect(await labelAndField(page, 'DialogCustomerInfo', 'Name')).toEqual({ beside: true, over: false });
  expect(await ctl(page, 'DialogCustomerInfo').locator('input[type="date"]').count()).toBe(0);
  await page.screenshot({ path: path.join(SHOTS, 'desktop-customer-dialog.png') });
});
