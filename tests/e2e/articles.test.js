// The knowledge base in Chromium: an administrator opens an article type to
// one department and writes an article with bold text and an uploaded
// picture; a salesperson of that department reads it and comments; one of
// another department finds it neither in the list nor by a forged event.
// Stored script in an article never runs, while its formatting stays; a
// stored page cover stays in the article's flow. The editor speaks Chinese,
// cleans what Word pastes, uploads pasted pictures as files and keeps a text
// too large to send.
const { test, expect } = require('@playwright/test');
const crypto = require('node:crypto');
const path = require('node:path');
const { startFreshProduct, open, ctl, settled, messageBox, answer, signInAt } = require('./helpers');
const { sql } = require('./product');

const SHOTS = path.join(__dirname, 'test-results');
const ADMIN_PASSWORD = 'e2e-Articles#16';
const md5 = text => crypto.createHash('md5').update(text, 'utf8').digest('hex').toUpperCase();
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAIAAACQkWg2AAAAGElEQVR4nGP4z8BAEmIY1TCqYVTDcNUAAFtu/wHHwuBSAAAAAElFTkSuQmCC',
  'base64');

let product;
const errors = [];

test.beforeAll(async ({ browser }) => {
  product = await startFreshProduct(browser, { adminPassword: ADMIN_PASSWORD });
  sql("insert into DepartmentInfo (ID, Name) values (1, '销售一部'), (2, '销售二部')");
  for (const [code, name, dept] of [['li', '李销售', 1], ['wang', '王销售', 2]]) {
    sql(`insert into UserInfo (UserCode, RealName, UserPass, DepartmentId) values ('${code}', '${name}', '${md5('pw-' + code)}', ${dept})`);
    for (const action of ['1000', '1001', '1002']) {
      sql(`insert into UserFunctionActionInfo (UserCode, FunctionCode, ActionCode) values ('${code}', '10', '${action}')`);
    }
  }
});

test.afterAll(async () => {
  if (product) await product.stop();
});

function watch(page) {
  page.on('pageerror', e => errors.push(String(e)));
  page.on('dialog', d => { errors.push('dialog: ' + d.message()); d.dismiss(); });
}

async function signIn(page, user, password) {
  watch(page);
  await signInAt(page, product.url + '/', user, password);
  await ctl(page, 'PanelTitle').locator('[data-name^="MainMenuBar"]', { hasText: '知识管理' }).click();
  await settled(page);
  await expect(ctl(page, 'FrameArticleList')).toBeVisible();
}

const articleRows = page => ctl(page, 'FrameArticleList').locator('[data-name="UniDBGrid1"]').first()
  .locator('tbody tr.t-grid-row');

// The TinyMCE editor of a dialog, ready for typing.
async function editor(page, dialogName) {
  const frame = ctl(page, dialogName).locator('iframe').first();
  await frame.waitFor();
  return frame.contentFrame().locator('body');
}

test('an article of one department: written with a picture, read and commented there, hidden elsewhere',
  async ({ browser }) => {
    const admin = await browser.newPage();
    await signIn(admin, 'admin', ADMIN_PASSWORD);

    // A type open to 销售一部 only (a new type starts open to every department).
    await ctl(admin, 'btnAddArticleType').click();
    await settled(admin);
    await ctl(admin, 'edtName').locator('input').fill('产品资料');
    await ctl(admin, 'lstDepartment').getByText('销售二部').click();
    await settled(admin);
    await admin.screenshot({ path: path.join(SHOTS, 'article-type.png') });
    await ctl(admin, 'DialogSystemCodeInfo').locator('[data-name="btnOK"]').click();
    await settled(admin);
    expect(sql("select Note from SystemCodeInfo where Type=7 and Name='产品资料'")).toEqual([['1']]);
    await expect(ctl(admin, 'lstArticleType').locator('select')).toHaveValue(/.+/);

    // The article: bold text and an uploaded picture.
    await ctl(admin, 'FrameArticleList').locator('[data-name="btnAdd"]').first().click();
    await settled(admin);
    await ctl(admin, 'edtTitle').locator('input').fill('新品介绍');
    const body = await editor(admin, 'DialogArticle');
    await body.click();
    await admin.keyboard.press('Control+B');
    await admin.keyboard.type('重点产品');
    await admin.keyboard.press('Control+B');
    await admin.keyboard.type(' 详见图片：');
    await ctl(admin, 'DialogArticle').locator('button[aria-label="上传图片"]').click();
    await settled(admin);
    const upload = ctl(admin, 'UniFileUpload');
    await expect(upload).toBeVisible();
    await expect(upload.locator('.t-window-title').first()).toContainText('上传图片...');
    await expect(upload.locator('input[type=text]')).toHaveAttribute('placeholder', '请选择一个图片文件...');
    await expect(upload.getByText('浏览...')).toBeVisible();
    await upload.locator('input[type=file]').setInputFiles({ name: 'photo.png', mimeType: 'image/png', buffer: PNG });
    await admin.screenshot({ path: path.join(SHOTS, 'article-upload.png') });
    await upload.getByRole('button', { name: '上传', exact: true }).click();
    await settled(admin);
    await expect(upload).toBeHidden();
    await expect(body.locator('img')).toHaveCount(1);
    await admin.screenshot({ path: path.join(SHOTS, 'article-dialog.png') });
    await ctl(admin, 'DialogArticle').locator('[data-name="btnOK"]').click();
    await settled(admin);
    await expect(ctl(admin, 'DialogArticle')).toBeHidden();
    const [[id, note]] = sql("select ID, Note from Articles where Title='新品介绍'");
    expect(note).toContain('<strong>重点产品</strong>');
    const src = note.match(/src="(\/UploadFiles\/\d{17}\.png)"/);
    expect(src).not.toBeNull();
    const picture = await admin.request.get(product.url + src[1]);
    expect(picture.headers()['content-type']).toBe('image/png');
    expect(picture.headers()['x-content-type-options']).toBe('nosniff');
    await admin.close();

    // A salesperson of 销售一部 reads it and comments.
    const li = await browser.newPage();
    await signIn(li, 'li', 'pw-li');
    await expect(articleRows(li)).toHaveCount(1);
    await articleRows(li).first().getByText('查看').click();
    await settled(li);
    const viewer = ctl(li, 'FromViewArticle');
    await expect(viewer).toBeVisible();
    await expect(ctl(li, 'FromViewArticle.UniHTMLFrame1').locator('strong')).toHaveText('重点产品');
    await expect(ctl(li, 'FromViewArticle.UniHTMLFrame1').locator('img')).toHaveAttribute('src', src[1]);
    expect(await ctl(li, 'FromViewArticle.UniHTMLFrame1').locator('img')
      .evaluate(img => img.complete && img.naturalWidth)).toBe(16);
    await ctl(li, 'btnComment').click();
    await settled(li);
    const comment = await editor(li, 'DialogArticleComment');
    await expect(ctl(li, 'DialogArticleComment').locator('button[aria-label="上传图片"]')).toHaveCount(0);
    await comment.click();
    await li.keyboard.type('很有用，谢谢！');
    await ctl(li, 'DialogArticleComment').locator('[data-name="btnOK"]').click();
    await settled(li);
    await expect(ctl(li, 'FromViewArticle.UniDBGrid1').locator('tbody tr.t-grid-row')).toHaveCount(1);
    await expect(ctl(li, 'FromViewArticle.UniDBGrid1')).toContainText('很有用，谢谢！');
    await li.screenshot({ path: path.join(SHOTS, 'article-view.png') });
    expect(sql(`select UserCode from ArticleComments where ArticleId=${id}`)).toEqual([['li']]);
    await li.close();

    // A salesperson of 销售二部 finds nothing, not even by forging the view.
    const wang = await browser.newPage();
    await signIn(wang, 'wang', 'pw-wang');
    await expect(articleRows(wang)).toHaveCount(0);
    await wang.evaluate(key => window.tavrin.ajaxRequest('FrameArticleList.UniDBGrid1', 'ViewArticle', [`ID=${key}`]), id);
    await settled(wang);
    await expect(ctl(wang, 'FromViewArticle')).toHaveCount(0);
    await expect(wang.getByText('重点产品')).toHaveCount(0);
    await wang.close();
    expect(errors).toEqual([]);
  });

test('stored script in an article or comment never runs; its harmless formatting stays', async ({ browser }) => {
  const hostile = '<p><b>粗体</b> <img src=x onerror="window.__pwned=1"> <script>window.__pwned=2</script>'
    + '<a href="javascript:window.__pwned=3" id="evil">链接</a> <svg onload="window.__pwned=4"><circle r="3"/></svg>'
    + '<iframe srcdoc="<script>parent.__pwned=5</script>"></iframe></p>'
    + '<table><tr><td>单元格</td></tr></table><img src="/client/favicon.svg" alt="ok">'
    + '<div id="cover" style="position:fixed; z-index:2147483647; top:0; left:0; width:100%; height:100%; '
    + 'background:#fff">会话已过期 <a href="http://evil.example/">登录</a></div>';
  sql(`insert into SystemCodeInfo (Type, Code, Name, Note) values (7, '9', '安全', '1,2')`);
  sql(`insert into Articles (UserCode, Title, Note, TypeId, CreateTime) values ('admin', '危险文章', '${hostile.replace(/'/g, "''")}', '9', now())`);
  const [[id]] = sql("select ID from Articles where Title='危险文章'");
  sql(`insert into ArticleComments (UserCode, ArticleId, Note, CreateTime) values ('admin', ${id}, '<i>斜体</i><img src=y onerror="window.__pwned=6">', now())`);

  const page = await browser.newPage();
  await signIn(page, 'li', 'pw-li');
  await articleRows(page).filter({ hasText: '危险文章' }).getByText('查看').click();
  await settled(page);
  const body = ctl(page, 'FromViewArticle.UniHTMLFrame1');
  await expect(body.locator('b')).toHaveText('粗体');
  await expect(body.locator('table td')).toHaveText('单元格');
  await expect(body.locator('img[alt="ok"]')).toHaveCount(1);
  await expect(body.locator('script, iframe, [onerror], [onload]')).toHaveCount(0);
  const link = body.locator('#evil, a', { hasText: '链接' }).first();
  expect(await link.getAttribute('href')).toBeNull();
  await link.click();
  await expect(ctl(page, 'FromViewArticle.UniDBGrid1')).toContainText('斜体');
  // The cover stays inside the article, in its flow.
  const cover = body.getByText('会话已过期');
  await expect(cover).toBeVisible();
  expect(await cover.evaluate(e => getComputedStyle(e).position)).toBe('static');
  expect(await cover.evaluate(e => getComputedStyle(e).zIndex)).toBe('auto');
  await expect(ctl(page, 'btnComment')).toBeVisible();
  await page.waitForTimeout(300);
  expect(await page.evaluate(() => window.__pwned)).toBeUndefined();
  await page.screenshot({ path: path.join(SHOTS, 'article-xss.png') });
  await page.close();

  // Opened for editing, the same body runs nothing either.
  const admin = await browser.newPage();
  await signIn(admin, 'admin', ADMIN_PASSWORD);
  await articleRows(admin).filter({ hasText: '危险文章' }).getByText('修改').click();
  await settled(admin);
  const edit = await editor(admin, 'DialogArticle');
  await expect(edit.locator('strong, b')).toHaveText('粗体');
  await admin.waitForTimeout(300);
  expect(await admin.evaluate(() => window.__pwned)).toBeUndefined();
  expect(sql(`select Note from Articles where ID=${id}`)).toEqual([[hostile]]);
  await admin.close();
  expect(errors).toEqual([]);
});

// A Word document's clipboard HTML: a heading, bold text, a bulleted list
// with Symbol-font bullets, a numbered list and a table.
const WORD_HTML = `<html xmlns:o="urn:schemas-microsoft-com:office:office"><head><style>p.MsoNormal{margin:0}</style></head><body>
<h1 style='mso-outline-level:1'>季度总结<o:p></o:p></h1>
<p class=MsoNormal><b>重点</b>内容<o:p></o:p></p>
<p class=MsoListParagraphCxSpFirst style='text-indent:-18.0pt;mso-list:l0 level1 lfo1'><![if !supportLists]><span style='font-family:Symbol;mso-fareast-font-family:Symbol'><span style='mso-list:Ignore'>·<span style='font:7.0pt "Times New Roman"'>&nbsp;&nbsp;&nbsp; </span></span></span><![endif]>第一项<o:p></o:p></p>
<p class=MsoListParagraphCxSpLast style='text-indent:-18.0pt;mso-list:l0 level1 lfo1'><![if !supportLists]><span style='font-family:Symbol'><span style='mso-list:Ignore'>·<span style='font:7.0pt "Times New Roman"'>&nbsp;&nbsp;&nbsp; </span></span></span><![endif]>第二项<o:p></o:p></p>
<p class=MsoListParagraph style='text-indent:-18.0pt;mso-list:l1 level1 lfo2'><![if !supportLists]><span style='mso-list:Ignore'>1.<span style='font:7.0pt "Times New Roman"'>&nbsp; </span></span><![endif]>步骤<o:p></o:p></p>
<table class=MsoTableGrid border=1 style='border-collapse:collapse;mso-yfti-tbllook:1184'><tr><td style='mso-border-alt:solid windowtext .5pt'><p class=MsoNormal>单元<o:p></o:p></p></td></tr></table>
</body></html>`;

// Dispatches a paste into the editor body with clipboard data.
async function paste(body, { html, png }) {
  await body.evaluate((el, { html, png }) => {
    const data = new DataTransfer();
    if (html) data.setData('text/html', html);
    if (png) data.items.add(new File([Uint8Array.from(atob(png), c => c.charCodeAt(0))], 'image.png', { type: 'image/png' }));
    el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, { html, png });
}

test('the editor in Chinese: Word text cleaned, pictures uploaded as files, a text too large kept', async ({ browser }) => {
  const admin = await browser.newPage();
  await signIn(admin, 'admin', ADMIN_PASSWORD);
  await ctl(admin, 'FrameArticleList').locator('[data-name="btnAdd"]').first().click();
  await settled(admin);
  const dialog = ctl(admin, 'DialogArticle');
  await expect(dialog.getByText('标题：', { exact: true })).toBeVisible();
  await expect(dialog.getByText('分类：', { exact: true })).toBeVisible();
  await ctl(admin, 'edtTitle').locator('input').fill('季度总结');
  const body = await editor(admin, 'DialogArticle');
  await expect(dialog.locator('button[aria-label="粗体"]')).toHaveCount(1);
  await expect(dialog.locator('button[aria-label="源代码"]')).toHaveCount(1);
  await expect(dialog.locator('button[aria-label="Bold"]')).toHaveCount(0);
  expect(await body.evaluate(b => getComputedStyle(b).fontFamily)).toContain('宋体');

  await body.click();
  await paste(body, { html: WORD_HTML });
  await expect(body.locator('h1')).toHaveText('季度总结');
  await expect(body.locator('ul > li')).toHaveText(['第一项', '第二项']);
  await expect(body.locator('ol > li')).toHaveText(['步骤']);
  await expect(body.locator('table td')).toContainText('单元');
  await expect(body.locator('b, strong').first()).toHaveText('重点');
  const pasted = await body.evaluate(b => b.innerHTML);
  expect(pasted).not.toMatch(/Mso|mso-|Symbol|o:p|·/);

  // A pasted screenshot goes up as a file; one over the limit is refused.
  await paste(body, { png: PNG.toString('base64') });
  await expect(body.locator('img[src^="/UploadFiles/"]')).toHaveCount(1);
  const big = Buffer.concat([PNG, Buffer.alloc(6 << 20)]);
  await paste(body, { png: big.toString('base64') });
  await expect(admin.locator('.tox-notification').last()).toContainText('图片超过 5 MB');
  await expect(body.locator('img')).toHaveCount(1);
  await admin.screenshot({ path: path.join(SHOTS, 'article-editor-zh.png') });

  // A text too large to send: the dialog stays with its text.
  const kept = await body.evaluate(b => b.innerHTML);
  await body.evaluate(b => { b.ownerDocument.defaultView.parent.tinymce.activeEditor.setContent(`<p>${'长'.repeat(2 << 20)}</p>`); });
  await ctl(admin, 'DialogArticle').locator('[data-name="btnOK"]').click();
  await settled(admin);
  await expect(messageBox(admin)).toContainText('内容过大，不能保存');
  await answer(admin, '确定');
  expect(admin.url()).not.toContain('invalid');
  await expect(dialog).toBeVisible();
  await body.evaluate((b, html) => { b.ownerDocument.defaultView.parent.tinymce.activeEditor.setContent(html); }, kept);
  await ctl(admin, 'DialogArticle').locator('[data-name="btnOK"]').click();
  await settled(admin);
  await expect(dialog).toBeHidden();
  const [[note]] = sql("select Note from Articles where Title='季度总结'");
  expect(note).toMatch(/<img[^>]* src="\/UploadFiles\/\d{17}\.png"/);
  expect(note).not.toMatch(/data:|Mso|mso-/);
  expect(note).toContain('<li>第一项</li>');
  await admin.close();
  expect(errors).toEqual([]);
});
