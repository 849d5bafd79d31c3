// The HTML memo: a TinyMCE editor, loaded the first time one is shown so that
// pages without it stay light. Until the editor is ready a plain text area
// holds the value.
import { InputControl } from './controls.js';
import { el } from './dom.js';

// Stored HTML shown for editing goes through the same cleaner as every
// other display of it.
function clean(html) {
  const purify = window.DOMPurify;
  return purify ? purify.sanitize(String(html ?? '')) : '';
}

// Word's own markup in pasted text: list paragraphs with their typed
// bullets and numbers (often in the Symbol font), MsoNormal classes, mso-*
// styles, and elements of Office's namespaces (o:p). Headings, bold,
// tables and lists stay; its lists become real lists.
const WORD_MARKUP = /class=["']?Mso|mso-|urn:schemas-microsoft-com|<o:p/i;
const ORDERED_MARKER = /^[(（]?([0-9]+|[a-zA-Z]|[ivxlcdmIVXLCDM]+|[一二三四五六七八九十]+)[.)、）．]/;

function wordListInfo(p) {
  const style = p.getAttribute('style') || '';
  const m = /mso-list:\s*(l\d+)\s+level(\d+)/i.exec(style);
  return m ? { id: m[1], level: Number(m[2]) } : null;
}

function takeWordMarkers(doc, body) {
  const markers = new Map(); // list paragraph -> typed bullet or number
  const note = (node, text) => {
    const p = node.parentElement?.closest('p');
    if (p && !markers.has(p)) markers.set(p, text.replace(/\u00a0/g, ' ').trim());
  };
  const walker = doc.createTreeWalker(body, NodeFilter.SHOW_COMMENT);
  const comments = [];
  while (walker.nextNode()) comments.push(walker.currentNode);
  for (const c of comments) {
    if (!c.isConnected) continue;
    if (/\[if !supportLists\]/i.test(c.data)) {
      const typed = [];
      let n = c.nextSibling;
      while (n && !(n.nodeType === Node.COMMENT_NODE && /\[endif\]/i.test(n.data))) {
        typed.push(n);
        n = n.nextSibling;
      }
      note(c, typed.map(t => t.textContent).join(''));
      typed.forEach(t => t.remove());
      n?.remove();
    }
    c.remove();
  }
  for (const span of [...body.querySelectorAll('span[style]')]) {
    if (span.isConnected && /mso-list:\s*ignore/i.test(span.getAttribute('style'))) {
      note(span, span.textContent);
      span.remove();
    }
  }
  return markers;
}

function wordListsToLists(doc, body, markers) {
  const items = [...body.querySelectorAll('p')].filter(p => wordListInfo(p));
  const runs = [];
  for (const p of items) {
    const last = runs.at(-1);
    // One Word list: adjacent paragraphs of the same list id (its levels nest).
    const previous = last?.at(-1);
    if (previous && previous.nextElementSibling === p && wordListInfo(previous).id === wordListInfo(p).id) last.push(p);
    else runs.push([p]);
  }
  for (const run of runs) {
    const stack = [];
    for (const p of run) {
      const { level } = wordListInfo(p);
      while (stack.length && stack.at(-1).level > level) stack.pop();
      if (!stack.length || stack.at(-1).level < level) {
        const ordered = ORDERED_MARKER.test(markers.get(p) || '');
        const list = doc.createElement(ordered ? 'ol' : 'ul');
        if (stack.length) (stack.at(-1).list.lastElementChild || stack.at(-1).list).append(list);
        else p.before(list);
        stack.push({ level, list });
      }
      const li = doc.createElement('li');
      li.append(...p.childNodes);
      stack.at(-1).list.append(li);
      p.remove();
    }
  }
}

export function cleanWordHtml(html) {
  if (!WORD_MARKUP.test(html)) return html;
  const doc = new DOMParser().parseFromString(html, 'text/html');
  const body = doc.body;
  body.querySelectorAll('style, meta, link, xml, script, title').forEach(e => e.remove());
  wordListsToLists(doc, body, takeWordMarkers(doc, body));
  for (const e of [...body.querySelectorAll('*')]) {
    if (e.tagName.includes(':')) e.replaceWith(...e.childNodes);
  }
  for (const e of body.querySelectorAll('[class], [style], [lang]')) {
    e.removeAttribute('class');
    e.removeAttribute('lang');
    const style = e.getAttribute('style');
    if (style === null) continue;
    const kept = style.split(';').map(d => d.trim())
      .filter(d => d && !/^mso-/i.test(d) && !/^font-family:\s*["']?(symbol|wingdings)/i.test(d));
    if (kept.length) e.setAttribute('style', kept.join('; '));
    else e.removeAttribute('style');
  }
  return body.innerHTML;
}

// The size of the text as it travels in an event.
function wireBytes(text) {
  return new TextEncoder().encode(JSON.stringify(text)).length;
}

const UPLOAD_BUTTONS = [
  ['tavrinimage', 'image', '上传图片', 'image'],
  ['tavrinmedia', 'media', '上传音视频', 'embed'],
  ['tavrinfile', 'other', '上传文件', 'upload'],
];

// The editor's settings from the server's options: the upload buttons, the
// source view, the fonts of the server. Anything else in the options is
// handed to the editor as it is.
function editorSettings(options) {
  const o = options && typeof options === 'object' ? { ...options } : {};
  const upload = !!o.uploadButtons;
  const source = o.sourceEdit !== false;
  const fonts = Array.isArray(o.fontFamilies) ? o.fontFamilies.map(String) : [];
  delete o.uploadButtons;
  delete o.sourceEdit;
  delete o.fontFamilies;
  delete o.imageUploadUrl;
  delete o.imageFileSize;
  delete o.maxBytes;
  delete o.setup;
  const toolbar = ['undo redo', 'fontfamily fontsize', 'bold italic underline forecolor backcolor',
    'alignleft aligncenter alignright', 'bullist numlist', 'link table'];
  if (upload) toolbar.push(UPLOAD_BUTTONS.map(b => b[0]).join(' '));
  if (source) toolbar.push('code');
  const settings = { toolbar: toolbar.join(' | '), toolbar_mode: 'wrap', ...o };
  if (fonts.length) {
    settings.font_family_formats = fonts
      .map(f => f.replace(/[;=]/g, ''))
      .filter(Boolean)
      .map(f => `${f}=${/^[\w -]+$/.test(f) ? f : `"${f}"`}`)
      .join(';');
  }
  return { settings, upload };
}

let loading = null;

function loadEditor() {
  if (window.tinymce) return Promise.resolve(window.tinymce);
  if (!loading) {
    loading = new Promise((resolve, reject) => {
      const s = document.createElement('script');
      s.src = '/vendor/tinymce/tinymce.min.js';
      s.onload = () => resolve(window.tinymce);
      s.onerror = () => {
        loading = null;
        reject(new Error('editor not available'));
      };
      document.head.append(s);
    });
  }
  return loading;
}

export class HtmlMemo extends InputControl {
  build() {
    const e = el('div');
    this.input = el('textarea', 't-input');
    e.append(this.input);
    this.input.addEventListener('input', () => this.changed(false));
    return e;
  }

  apply(p) {
    if ('text' in p) {
      if (this.editor) this.editor.setContent(clean(p.text));
      else this.input.value = clean(p.text);
      this.ui.clearDirty(this);
    }
    // The server inserts at the cursor (an uploaded picture): each insertion
    // carries a new number so that it happens once.
    if ('insert' in p && p.insert && p.insert.seq !== this.inserted) {
      this.inserted = p.insert.seq;
      const html = clean(p.insert.html);
      if (this.editor) {
        this.editor.focus();
        this.editor.insertContent(html);
        this.changed(false);
      } else {
        this.pendingInsert = (this.pendingInsert || '') + html;
      }
    }
    if ('readOnly' in p && this.editor) this.editor.mode.set(p.readOnly ? 'readonly' : 'design');
    if (!this.starting) this.start();
  }

  async start() {
    this.starting = true;
    let tinymce;
    try {
      tinymce = await loadEditor();
    } catch {
      return; // the text area keeps working
    }
    if (!this.el.isConnected) return;
    const { settings, upload } = editorSettings(this.props.options);
    const [editor] = await tinymce.init({
      target: this.input,
      base_url: '/vendor/tinymce',
      suffix: '.min',
      menubar: false,
      statusbar: false,
      branding: false,
      promotion: false,
      resize: false,
      height: this.rect?.height || 300,
      readonly: !!this.props.readOnly,
      plugins: 'lists link image table code',
      convert_urls: false,
      language: 'zh-Hans',
      language_url: '/vendor/tinymce-i18n/langs6/zh-Hans.js',
      content_style: 'body { font-family: "宋体", SimSun, "Noto Serif CJK SC", serif; }',
      // Pasted and dropped pictures go to the server as files and come back
      // as URLs; the text never carries them.
      paste_data_images: true,
      automatic_uploads: true,
      images_file_types: 'jpeg,jpg,jpe,png,gif,bmp',
      images_upload_handler: blobInfo => this.uploadPicture(blobInfo),
      paste_preprocess: (ed, args) => { args.content = cleanWordHtml(args.content); },
      ...settings,
      setup: ed => {
        if (upload) {
          for (const [name, type, tooltip, icon] of UPLOAD_BUTTONS) {
            ed.ui.registry.addButton(name, {
              icon, tooltip,
              onAction: () => this.fire('ajax', { event: 'LumoUniguiUploadFile', FileType: type }, true),
            });
          }
        }
        ed.on('input change undo redo SetContent ExecCommand', () => this.changed(false));
        ed.on('blur', () => this.fire('change'));
      },
    });
    this.editor = editor;
    if (this.pendingInsert) {
      editor.insertContent(this.pendingInsert);
      this.pendingInsert = '';
      this.changed(false);
    }
    this.sizeEditor();
  }

  sizeEditor() {
    const c = this.editor?.getContainer();
    if (c && this.rect?.height) c.style.height = this.rect.height + 'px';
  }

  placeAt(r) {
    super.placeAt(r);
    this.sizeEditor();
  }

  // Posts a pasted picture to the memo's upload URL; its stored URL, or a
  // rejection the editor shows (the picture is then taken out again).
  async uploadPicture(blobInfo) {
    const o = this.props.options || {};
    const mb = Number(o.imageFileSize || 0);
    const tooLarge = { message: `图片超过 ${mb} MB，不能插入！`, remove: true };
    const blob = blobInfo.blob();
    if (mb && blob.size > mb * 1048576) throw tooLarge;
    if (!o.imageUploadUrl) throw { message: '这里不能插入图片！', remove: true };
    const data = new FormData();
    data.append('file', blob, blobInfo.filename());
    let response;
    try {
      response = await fetch(o.imageUploadUrl, {
        method: 'POST', credentials: 'same-origin', headers: this.ui.conn.headers(), body: data,
      });
    } catch {
      throw { message: '图片上传失败，请稍后再试！', remove: true };
    }
    if (response.status === 413) throw tooLarge;
    let answer = null;
    try {
      answer = await response.json();
    } catch {
      answer = null;
    }
    if (response.ok && answer?.location) return String(answer.location);
    throw { message: answer?.error || '图片上传失败！', remove: true };
  }

  // A text too large for an event goes as its size: the server refuses it
  // with a message, and the editor keeps the text (and stays changed, so
  // that the next action sends it again).
  value() {
    const text = this.editor ? this.editor.getContent() : this.input.value;
    const max = Number(this.props.options?.maxBytes || 0);
    if (max && text.length > max / 6) {
      const bytes = wireBytes(text);
      if (bytes > max) {
        queueMicrotask(() => this.ui.markDirty(this, false));
        return bytes;
      }
    }
    return text;
  }

  destroy() {
    if (this.editor) this.editor.remove();
    super.destroy();
  }
}
