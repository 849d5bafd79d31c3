// The settings dialog of the real product in Chromium: the administrator
// backs the database up, deletes a customer, restores the backup and finds
// the customer again; a port that is no number is refused.
const { test, expect } = require('@playwright/test');
const fs = require('node:fs');
const path = require('node:path');
const { startFreshProduct, open, ctl, settled, messageBox, answer, signInAt } = require('./helpers');
const { sql } = require('./product');

const SHOTS = path.join(__dirname, 'test-results');
const ADMIN_PASSWORD = 'e2e-Settings#19';

let product;

test.beforeAll(async ({ browser }) => {
  product = await startFreshProduct(browser, { adminPassword: ADMIN_PASSWORD });
  sql("insert into CustomerInfo (ID, Name, UserCode, CreateTime) values " +
      "(1, '甲公司', 'admin', '2024-01-02 00:00:00'), (2, '乙公司', 'admin', '2024-01-01 00:00:00')");
  sql("insert into CustomerFlowupInfo (ID, CustomerId, FlowupTime, FlowupMemo) values " +
      "(11, 2, '2024-03-05 08:00:00', '乙的电话')");
});

test.afterAll(async () => {
  if (product) await product.stop();
});

async function signIn(page) {
  await signInAt(page, product.url + '/', 'admin', ADMIN_PASSWORD);
}

function customerRows(page) {
  return ctl(page, 'FrameCustomerList').locator('[data-name="UniDBGrid1"]').first().locator('tbody tr.t-grid-row');
}

const settings = page => ctl(page, 'DialogSystemSet');
const backupList = page => ctl(page, 'DialogSystemSet.lstBackups').locator('select');

async function openSettings(page, tab) {
  await ctl(page, 'PanelTitle').locator('[data-name^="MainMenuBar"]', { hasText: '系统设置' }).click();
  await settled(page);
  await expect(settings(page)).toBeVisible();
  if (tab) {
    await settings(page).getByText(tab, { exact: true }).click();
    await settled(page);
  }
}

async function expectMessage(page, text) {
  await expect(messageBox(page).locator('.t-msgbox-text')).toHaveText(text, { timeout: 60_000 });
}

// Remembers every wait-mask text the page shows from now on, however briefly.
async function watchMasks(page) {
  await page.evaluate(() => {
    window.__masks = [];
    new MutationObserver(records => {
      for (const r of records) {
        for (const n of r.addedNodes) {
          const t = n.querySelector && n.querySelector('.t-mask-text');
          if (t) window.__masks.push(t.textContent);
        }
      }
    }).observe(document.body, { childList: true, subtree: true });
  });
}
const masksShown = page => page.evaluate(() => window.__masks);

async function closeSettings(page) {
  await settings(page).locator('.t-window-close').first().click();
  await settled(page);
  await expect(settings(page)).toBeHidden();
}

test('back up, delete a customer, restore, and the customer is back', async ({ page }) => {
  await signIn(page);
  await expect(customerRows(page)).toHaveCount(2);

  await openSettings(page, '数据库备份与恢复');
  await expect(backupList(page).locator('option')).toHaveCount(0);
  await watchMasks(page);
  await settings(page).locator('[data-name="btnBackup"]').click();
  await settled(page);
  await expectMessage(page, '备份完成！');
  await answer(page, '确定');
  await expect(backupList(page).locator('option')).toHaveCount(1);
  const name = await backupList(page).locator('option').first().textContent();
  expect(name).toMatch(/^\d{17}\.dbb$/);
  const file = path.join(product.folder, 'mysqltavrin', 'backups', name);
  expect(fs.statSync(file).mode & 0o777).toBe(0o600);
  await page.screenshot({ path: path.join(SHOTS, 'settings-backup.png') });
  await closeSettings(page);

  // The customer goes through the list's own delete link.
  const second = customerRows(page).filter({ hasText: '乙公司' });
  await second.getByText('删除', { exact: true }).click();
  await settled(page);
  await answer(page, '是');
  await expect(customerRows(page)).toHaveCount(1);
  expect(sql('select count(*) from CustomerInfo where ID=2')).toEqual([['0']]);

  await openSettings(page, '数据库备份与恢复');
  await expect(backupList(page).locator('option')).toHaveText([name]);
  await backupList(page).selectOption({ index: 0 });
  await settings(page).locator('[data-name="btnRestore"]').click();
  await settled(page);
  await expectMessage(page, `确认要用备份 ${name} 恢复数据库吗？当前的全部数据将被该备份中的数据替换！`);
  await page.screenshot({ path: path.join(SHOTS, 'settings-restore-question.png') });
  await answer(page, '是');
  await expectMessage(page, '恢复完成！');
  expect(await masksShown(page)).toEqual(expect.arrayContaining(['正在备份...', '正在恢复...']));
  await answer(page, '确定');
  await closeSettings(page);

  await ctl(page, 'FrameCustomerList').locator('[data-name="btnSearch"]').first().click();
  await settled(page);
  await expect(customerRows(page)).toHaveCount(2);
  await expect(customerRows(page).filter({ hasText: '乙公司' })).toContainText('乙的电话');
  expect(sql('select ID from tmpCustomerFlowupInfo where CustomerId=2')).toEqual([['11']]);
});

test('a port that is no number leaves config.ini as it was', async ({ page }) => {
  await signIn(page);
  await openSettings(page);
  const config = path.join(product.folder, 'config.ini');
  const before = fs.readFileSync(config, 'utf8');
  await expect(settings(page).locator('[data-name="edtPort"] input')).toHaveValue(String(product.port));
  await settings(page).locator('[data-name="edtPort"] input').fill('abc');
  await settings(page).locator('[data-name="btnOK"]').click();
  await settled(page);
  await expectMessage(page, '无效端口号！');
  await page.screenshot({ path: path.join(SHOTS, 'settings-port.png') });
  await answer(page, '确定');
  expect(fs.readFileSync(config, 'utf8')).toBe(before);

  await settings(page).locator('[data-name="edtPort"] input').fill(String(product.port));
  await settings(page).locator('[data-name="btnOK"]').click();
  await settled(page);
  await expectMessage(page, '保存成功！');
  await answer(page, '确定');
});
