// Controls of the component kit: a list of check boxes (the departments of
// an article type) and the upload panel of the file upload dialog.
import { Control } from './control.js';
import { el } from './dom.js';
import { createMask } from './forms.js';

// items: [{id, text, checked}]; a click sends "ItemChecked" with id and
// checked (1 or 0).
export class CheckList extends Control {
  build() {
    return el('div', 't-checklist');
  }

  apply(p) {
    if (!('items' in p)) return;
    this.el.replaceChildren();
    for (const item of Array.isArray(p.items) ? p.items : []) {
      const box = el('input', '', { type: 'checkbox', id: `${this.id}_${item.id}` });
      box.checked = !!item.checked;
      box.addEventListener('change', () => this.fire('ajax', {
        event: 'ItemChecked', id: String(item.id), checked: box.checked ? '1' : '0',
      }, true));
      const label = el('label', 't-checklist-item');
      label.append(box, el('span', '', { text: String(item.text ?? '') }));
      this.el.append(label);
    }
  }
}

// Status numbers of a queued file, as the server reads them.
const QUEUED = -1;
const UPLOADING = -2;
const FAILED = -3;
const COMPLETE = -4;
const STATUS_TEXT = { [QUEUED]: '等待上传', [UPLOADING]: '上传中...', [FAILED]: '上传失败', [COMPLETE]: '已上传' };

function formatSize(bytes) {
  if (bytes >= 1048576) return (bytes / 1048576).toFixed(1) + ' MB';
  if (bytes >= 1024) return (bytes / 1024).toFixed(1) + ' KB';
  return bytes + ' B';
}

// The upload panel: a queue of chosen files posted one by one to the
// callback URL (field "Filedata"); the queue is reported to the server as
// Ajax events (addfile, removefile, updatefile with status, clearfile,
// startupload, endupload). Size and extensions are checked here for the
// user's sake; the server checks again.
export class UploadPanel extends Control {
  build() {
    const e = el('div', 't-uploadpanel');
    const bar = el('div', 't-uploadpanel-bar');
    this.input = el('input', 't-file', { type: 'file' });
    this.pick = el('label', 't-button-like t-uploadpanel-pick');
    this.pick.append(el('i', 'fa fa-plus t-icon'), el('span', '', { text: '选择文件...' }), this.input);
    this.startButton = el('button', 't-button-like', { type: 'button', text: '上传' });
    this.clearButton = el('button', 't-button-like', { type: 'button', text: '移除所有' });
    this.cancelButton = el('button', 't-button-like', { type: 'button', text: '取消上传' });
    bar.append(this.pick, this.startButton, this.clearButton, this.cancelButton);
    this.list = el('div', 't-uploadpanel-list');
    this.note = el('div', 't-uploadpanel-note');
    e.append(bar, this.list, this.note);
    this.queue = [];
    this.input.addEventListener('change', () => this.add([...this.input.files]));
    this.startButton.addEventListener('click', () => this.start());
    this.clearButton.addEventListener('click', () => this.clear());
    this.cancelButton.addEventListener('click', () => { this.cancelled = true; this.controller?.abort(); });
    return e;
  }

  apply(p) {
    // The dialog was opened again: its queue starts empty.
    if ('reset' in p && p.reset !== this.resetSeen) {
      this.resetSeen = p.reset;
      this.queue = [];
      this.render();
    }
    if ('single' in p) this.input.multiple = !p.single;
    if ('fileExts' in p) {
      const exts = this.extensions();
      this.input.accept = exts ? exts.join(',') : '';
    }
    this.note.textContent = `${this.props.fileDesc || ''}（${this.props.fileExts || '*.*'}），`
      + `每个文件不超过 ${this.props.maxFileSize || 0} MB`;
  }

  // ".jpg;.png" or "*.flv;*.mp3" as [".jpg", ".png"]; null for any file.
  extensions() {
    const list = String(this.props.fileExts || '').split(/[;,]/).map(x => x.trim().replace(/^\*/, '').toLowerCase())
      .filter(Boolean);
    if (!list.length || list.includes('.*') || list.includes('*')) return null;
    return list;
  }

  add(files) {
    this.input.value = '';
    const exts = this.extensions();
    const limit = Number(this.props.maxFileSize || 0) * 1048576;
    for (const file of files) {
      if (this.props.single && this.queue.length >= 1) break;
      const dot = file.name.lastIndexOf('.');
      const ext = dot >= 0 ? file.name.slice(dot).toLowerCase() : '';
      if (exts && !exts.includes(ext)) continue;
      if (limit && file.size > limit) {
        this.note.textContent = `${file.name}：文件超过 ${this.props.maxFileSize} MB`;
        continue;
      }
      if (this.queue.some(q => q.file.name === file.name)) continue;
      const item = { file, status: QUEUED };
      this.queue.push(item);
      this.report('addfile', item);
    }
    this.render();
  }

  report(event, item, extra = {}) {
    this.fire('ajax', { event, name: item.file.name, size: String(item.file.size), ...extra }, true);
  }

  remove(item) {
    if (this.busy) return;
    this.queue = this.queue.filter(q => q !== item);
    this.report('removefile', item);
    this.render();
  }

  clear() {
    if (this.busy) return;
    this.queue = [];
    this.fire('ajax', { event: 'clearfile' }, true);
    this.render();
  }

  async start() {
    if (this.busy || !this.props.url) return;
    const waiting = this.queue.filter(q => q.status === QUEUED || q.status === FAILED);
    if (!waiting.length) return;
    this.busy = true;
    this.cancelled = false;
    this.fire('ajax', { event: 'startupload' }, true);
    for (const item of waiting) {
      if (this.cancelled) break;
      item.status = UPLOADING;
      this.render();
      item.status = (await this.post(item.file)) ? COMPLETE : FAILED;
      this.report('updatefile', item, { status: String(item.status) });
      this.render();
    }
    this.busy = false;
    this.fire('ajax', { event: 'endupload' }, true);
    this.render();
  }

  async post(file) {
    const data = new FormData();
    // The name as the queue knows it: browsers escape quotes in the part's
    // own file name.
    data.append('name', file.name);
    data.append('Filedata', file, file.name);
    this.controller = new AbortController();
    try {
      const r = await fetch(this.props.url, {
        method: 'POST', credentials: 'same-origin', signal: this.controller.signal,
        headers: this.ui.conn.headers(), body: data,
      });
      return r.ok && (await r.text()).includes('success:true');
    } catch {
      return false;
    } finally {
      this.controller = null;
    }
  }

  render() {
    this.list.replaceChildren();
    for (const item of this.queue) {
      const row = el('div', 't-uploadpanel-row');
      const remove = el('button', 't-uploadpanel-remove', { type: 'button', title: '移除' });
      remove.append(el('i', 'fa fa-times'));
      remove.disabled = this.busy;
      remove.addEventListener('click', () => this.remove(item));
      row.append(el('span', 't-uploadpanel-name', { text: item.file.name }),
        el('span', 't-uploadpanel-size', { text: formatSize(item.file.size) }),
        el('span', `t-uploadpanel-status s${-item.status}`, { text: STATUS_TEXT[item.status] || '' }), remove);
      this.list.append(row);
    }
    this.startButton.disabled = this.busy;
    this.clearButton.disabled = this.busy;
    this.input.disabled = this.busy;
  }
}

// The standard single-file upload field: the chosen file's name, a browse
// button and the buttons upload and cancel. Upload posts the file to the
// dialog's callback URL (field "Filedata") under a wait mask and then tells
// the server "uploaded" (ok 1 or 0); the server decides what happens next.
export class FileUpload extends Control {
  build() {
    const e = el('div', 't-fileupload');
    const row = el('div', 't-fileupload-row');
    this.nameBox = el('input', 't-input t-fileupload-name', { type: 'text', readonly: true, tabindex: '-1' });
    this.input = el('input', 't-file', { type: 'file' });
    this.browse = el('label', 't-button-like t-fileupload-browse');
    this.browseText = el('span', '', { text: '浏览...' });
    this.browse.append(el('i', 'fa fa-folder-open t-icon'), this.browseText, this.input);
    row.append(this.nameBox, this.browse);
    const bar = el('div', 't-fileupload-bar');
    this.uploadButton = el('button', 't-button-like', { type: 'button', text: '上传' });
    this.cancelButton = el('button', 't-button-like', { type: 'button', text: '取消' });
    bar.append(this.uploadButton, this.cancelButton);
    e.append(row, bar);
    this.file = null;
    this.input.addEventListener('change', () => {
      this.file = this.input.files[0] || null;
      this.input.value = '';
      this.nameBox.value = this.file ? this.file.name : '';
    });
    this.uploadButton.addEventListener('click', () => this.start());
    this.cancelButton.addEventListener('click', () => {
      if (this.controller) this.controller.abort();
      else this.fire('ajax', { event: 'cancel' }, true);
    });
    return e;
  }

  apply(p) {
    if ('reset' in p && p.reset !== this.resetSeen) {
      this.resetSeen = p.reset;
      this.file = null;
      this.nameBox.value = '';
    }
    if ('accept' in p) this.input.accept = p.accept || '';
    if ('noFile' in p) this.nameBox.placeholder = p.noFile || '';
    if ('browse' in p) this.browseText.textContent = p.browse || '';
    if ('upload' in p) this.uploadButton.textContent = p.upload || '';
    if ('cancel' in p) this.cancelButton.textContent = p.cancel || '';
  }

  async start() {
    if (this.controller) return;
    if (!this.file) {
      this.fire('ajax', { event: 'nofile' }, true);
      return;
    }
    const form = this.el.closest('.t-form') || this.el;
    const mask = createMask(form, `${this.props.uploading || ''} ${this.props.pleaseWait || ''}`.trim());
    const data = new FormData();
    data.append('name', this.file.name);
    data.append('Filedata', this.file, this.file.name);
    this.controller = new AbortController();
    let ok = false;
    try {
      const r = await fetch(this.props.url, {
        method: 'POST', credentials: 'same-origin', signal: this.controller.signal,
        headers: this.ui.conn.headers(), body: data,
      });
      const text = mask.querySelector('.t-mask-text');
      if (text) text.textContent = this.props.processing || '';
      ok = r.ok && (await r.text()).includes('success:true');
    } catch {
      ok = false;
    } finally {
      this.controller = null;
      mask.remove();
    }
    this.fire('ajax', { event: 'uploaded', ok: ok ? '1' : '0' }, true);
  }
}
