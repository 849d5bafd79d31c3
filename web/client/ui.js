// The renderer's hub: keeps the controls by client id, applies the server's
// operations, lays the forms out, tracks changed values, and turns user
// actions into events on the connection.
import { Connection } from './protocol.js';
import { el, parsePairs } from './dom.js';
import { Form, ModalStack, MessageBox, createMask } from './forms.js';
import {
  Container, Label, Button, Edit, Memo, CheckBox, Combo, ListBox, HtmlFrame, Splitter, Timer, Upload,
} from './controls.js';
import { DatePicker } from './pickers.js';
import { HtmlMemo } from './htmlmemo.js';
import { Grid } from './grid.js';
import { PageControl, TabSheet, TabControl } from './tabs.js';
import { PopupMenu, MenuLabel } from './menu.js';
import { CheckList, FileUpload, UploadPanel } from './kit.js';
import { callClient } from './calls.js';
import { markScreen } from './narrow.js';

const KINDS = {
  form: Form, frame: Container, panel: Container, scrollbox: Container, tabsheet: TabSheet,
  label: Label, button: Button, edit: Edit, memo: Memo, htmlmemo: HtmlMemo,
  checkbox: CheckBox, radio: CheckBox, combo: Combo, listbox: ListBox,
  date: DatePicker, datetime: DatePicker, grid: Grid,
  pagecontrol: PageControl, tabcontrol: TabControl, splitter: Splitter, htmlframe: HtmlFrame,
  timer: Timer, popupmenu: PopupMenu, menulabel: MenuLabel, upload: Upload,
  checklist: CheckList, uploadpanel: UploadPanel, fileupload: FileUpload,
};

// The web layer's fixed texts; the server may send its own in the page shell.
const DEFAULT_MESSAGES = {
  connectError: '连接服务器失败，重试。。。',
  loading: '正在加载...',
};

export class Ui {
  constructor(root, session, token, messages = {}) {
    this.root = root;
    this.messages = { ...DEFAULT_MESSAGES, ...messages };
    this.messageQueue = [];
    this.currentMessage = null;
    this.afterRender = [];
    this.views = new Map();
    this.forms = [];
    this.dirty = new Set();
    // Numbers the user's edits and focus moves, so that an answer can tell
    // what happened after its request left (see keepEdits).
    this.editSeq = 0;
    this.touchedAt = 0;
    this.applying = false;
    this.modal = new ModalStack(root);
    this.opMasks = new Map();
    this.layoutPending = false;
    this.conn = new Connection(session, token, {
      takeValues: () => this.takeValues(),
      editMark: () => this.editSeq,
      apply: (ops, mark) => this.apply(ops, mark),
      showRetry: on => this.showRetry(on ? this.messages.connectError : null),
      beginMask: options => this.beginRequest(options),
      endMask: handle => this.endRequest(handle),
    });
    const loading = document.querySelector('#tavrin-loading .t-mask-text');
    if (loading) loading.textContent = this.messages.loading;
    document.addEventListener('keydown', ev => this.onKey(ev));
    document.addEventListener('focusin', () => {
      if (!this.applying) this.touchedAt = ++this.editSeq;
    });
    window.addEventListener('resize', () => this.onResize());
  }

  start() {
    this.conn.send('', 'start', {
      width: window.innerWidth,
      height: window.innerHeight,
      userAgent: navigator.userAgent,
    });
  }

  view(id) {
    return this.views.get(id) || null;
  }

  // ---- operations ----

  // `mark` is the edit number when the answered event was raised (none:
  // nothing the user did since counts).
  async apply(ops, mark = this.editSeq) {
    this.applyMark = mark;
    this.applying = true;
    try {
      for (const op of ops) {
        try {
          await this.applyOp(op);
        } catch (e) {
          console.error('operation failed', op, e);
        }
        if (this.conn.stopped) break;
      }
      this.finishApply(mark);
    } finally {
      this.applying = false;
    }
  }

  finishApply(mark) {
    this.layoutNow();
    // Client handlers for "afterrender" run once the control stands in place.
    for (const v of this.afterRender.splice(0)) {
      if (this.views.get(v.id) === v) v.runListener('afterrender', {});
    }
    if (this.pendingFocus) {
      const v = this.pendingFocus;
      const select = this.pendingSelect;
      this.pendingFocus = null;
      this.pendingSelect = false;
      if (this.views.get(v.id) === v && !this.typingIn(v.form, mark)) v.focus(select);
    }
  }

  // The user has moved into or typed in a field of `form` since he raised
  // the answered event: the server's focus would pull his next keys into
  // another field.
  typingIn(form, mark) {
    if (!(this.touchedAt > mark) || !form) return false;
    const a = document.activeElement;
    return !!a && a !== document.body && form.el.contains(a);
  }

  // A value the user changed after he raised the answered event stays as he
  // left it: the server answered the event, not the later change, which goes
  // (again) with the next request. A value the server sets in answer to the
  // user's own action (the password emptied after a failed sign-in) still
  // applies when he has not typed since.
  keepEdits(v, props) {
    if (!(v.editedAt > this.applyMark) || !v.valueProps?.some(k => k in props)) return props;
    this.dirty.add(v.id);
    const kept = { ...props };
    for (const k of v.valueProps) delete kept[k];
    return kept;
  }

  async applyOp(op) {
    const v = op.id ? this.view(op.id) : null;
    switch (op.op) {
      case 'create': return this.create(op);
      case 'update': return v && v.update(this.keepEdits(v, op.props || {}));
      case 'remove': return v && this.remove(v);
      case 'show':
        if (v && v.setShown) {
          v.setShown(true, op.modal);
          this.focusFirstField(v);
        }
        return;
      case 'hide': return v && v.setShown && v.setShown(false);
      case 'message': return this.message(op);
      case 'call': return callClient(op.fn, op.args, { ui: this });
      case 'session': return this.conn.renew(op.id, op.token);
      case 'download': return download(op.url, op.name);
      case 'focus':
        if (v) {
          this.pendingFocus = v;
          this.pendingSelect = !!op.select;
        }
        return;
      case 'mask': return this.maskOp(op);
      case 'popup': return this.popup(op.id, op.x, op.y);
      case 'end': return this.end(op);
      case 'reload':
        this.conn.stop();
        window.location.reload();
        return;
      default:
        console.warn('unknown operation', op);
    }
  }

  create(op) {
    const parent = op.parent ? this.view(op.parent) : null;
    if (op.parent && !parent) return;
    const v = this.build(op.control, parent);
    if (parent) {
      parent.addChild(v, op.index);
    } else {
      this.forms.push(v);
      this.root.append(v.el);
      this.formsChanged();
    }
  }

  build(json, parent) {
    const Kind = KINDS[json.kind] || Container;
    const v = new Kind(this, json);
    v.parent = parent;
    this.views.set(v.id, v);
    v.update(json.props || {});
    for (const c of json.children || []) v.addChild(this.build(c, v));
    if (v.props.listeners?.afterrender) this.afterRender.push(v);
    return v;
  }

  remove(v) {
    if (v.parent) v.parent.removeChild(v);
    v.destroy();
    const i = this.forms.indexOf(v);
    if (i >= 0) {
      this.forms.splice(i, 1);
      this.formsChanged();
    }
  }

  forget(v) {
    this.views.delete(v.id);
    this.dirty.delete(v.id);
    if (v.kind === 'form') this.modal.remove(v);
  }

  // Keeps the modal stack and the page background in step with the forms:
  // the login form stands on white, every other form on dark blue.
  formsChanged() {
    let base = null;
    for (const f of this.forms) {
      const shown = f.props.visible !== false;
      if (shown && f.props.modal) {
        if (!this.modal.layers.includes(f)) this.modal.push(f);
      } else {
        this.modal.remove(f);
        f.el.style.zIndex = shown ? '10' : '';
        if (shown) base = f;
      }
    }
    const bg = base ? base.props.background || (base.formKind === 'login' ? '#ffffff' : 'rgb(0,64,128)') : '';
    document.body.style.background = bg;
    if (this.forms.some(f => f.props.visible !== false)) document.getElementById('tavrin-loading')?.remove();
    this.needLayout();
  }

  focusFirstField(form) {
    const first = [...this.views.values()].find(v => v.form === form && v.input
      && v.shown && v.enabled && !v.input.readOnly);
    this.pendingFocus = first || null;
    this.pendingSelect = false;
  }

  // ---- layout ----

  needLayout() {
    if (this.layoutPending) return;
    this.layoutPending = true;
    // An answer lays the page out as it ends (finishApply): the frame then
    // has nothing left to do.
    requestAnimationFrame(() => {
      if (this.layoutPending) this.layoutNow();
    });
  }

  layoutNow() {
    this.layoutPending = false;
    markScreen();
    for (const f of this.forms) {
      if (f.props.visible !== false) f.layout();
    }
  }

  onResize() {
    this.layoutNow();
    clearTimeout(this.resizeTimer);
    this.resizeTimer = setTimeout(() => {
      this.conn.send('', 'resize', { width: window.innerWidth, height: window.innerHeight }, { dedupe: true });
    }, 250);
  }

  // ---- values and events ----

  // `edited`: the user changed the value (not a field that is only sent again).
  markDirty(v, edited = true) {
    this.dirty.add(v.id);
    if (edited && !this.applying) {
      v.editedAt = ++this.editSeq;
      this.touchedAt = v.editedAt;
    }
  }

  clearDirty(v) {
    this.dirty.delete(v.id);
  }

  takeValues() {
    const values = {};
    for (const id of this.dirty) {
      const v = this.views.get(id);
      if (v) values[id] = v.value();
    }
    this.dirty.clear();
    return values;
  }

  radioGroup(v) {
    return [...this.views.values()].filter(o => o.kind === 'radio' && o !== v && o.input?.name === v.input.name);
  }

  // The control's mask text covers the page while its request runs, or only
  // the control named by its maskTarget. Nothing is raised from a control
  // the user cannot reach: under a message box, under a modal dialog of
  // another form, or under a wait mask (a key on a focused button there
  // would otherwise run its action once more when the mask goes).
  fire(view, name, params = {}, extra = {}) {
    if (!extra.asked && !this.reachable(view)) return;
    const options = { dedupe: extra.dedupe };
    const text = view.props.mask;
    if (text) {
      options.mask = text;
      options.maskTarget = view.props.maskTarget || null;
    }
    this.conn.send(view.id, name, params, options);
  }

  // A mask raised by this very user action (a click on a grid link sends
  // the row and then the link) does not stop the action's other events.
  reachable(view) {
    if (this.currentMessage || this.messageQueue.length) return false;
    const top = this.modal.top();
    if (top && top !== view.form) return false;
    const covering = m => m.classList.contains('t-mask') && !m.classList.contains('t-mask-fresh');
    if ([...document.querySelectorAll('.t-mask-page')].some(covering)) return false;
    for (let e = view.el; e; e = e.parentElement) {
      for (const child of e.children) if (covering(child)) return false;
    }
    return true;
  }

  // ajaxRequest(control, eventName, ["k=v", ...]) for client functions; control is a
  // client id, a component name path ("Frame1.UniDBGrid1"), a control object
  // or a DOM element inside a control.
  // `asked` marks a request the server itself asked for (the next step of
  // a long action under its own wait mask): it is no user input, so the
  // masks that stop user input do not stop it.
  ajaxRequest(control, eventName, params, asked = false) {
    const v = this.resolve(control);
    if (!v) return false;
    const list = Array.isArray(params) ? params : params == null ? [] : [params];
    const fields = { ...parsePairs(list), event: String(eventName) };
    this.fire(v, 'ajax', fields, { asked });
    return true;
  }

  resolve(control) {
    if (!control) return null;
    if (typeof control === 'object') {
      if (control instanceof Element) {
        const host = control.closest('[data-cid]');
        return host ? this.view(host.dataset.cid) : null;
      }
      return control.id ? this.view(control.id) : null;
    }
    const text = String(control);
    return this.view(text) || this.findByPath(text);
  }

  findByPath(path) {
    const names = path.split('.').map(s => s.trim().toLowerCase()).filter(Boolean);
    if (!names.length) return null;
    const last = names.pop();
    for (const v of this.views.values()) {
      if (v.name.toLowerCase() !== last) continue;
      let need = names.length - 1;
      for (let a = v.parent; a && need >= 0; a = a.parent) {
        if (a.name.toLowerCase() === names[need]) need--;
      }
      if (need < 0) return v;
    }
    return null;
  }

  // ---- message boxes and masks ----

  // Message boxes come one after another, in the order received; every
  // answer goes back to the server.
  message(op) {
    this.messageQueue.push(op);
    if (!this.currentMessage) this.nextMessage();
  }

  nextMessage() {
    const op = this.messageQueue.shift();
    this.currentMessage = null;
    if (!op) return;
    const box = new MessageBox(op, result => {
      this.modal.remove(box);
      box.box.remove();
      this.conn.send(op.id || '', 'answer', { result });
      this.nextMessage();
    });
    this.currentMessage = box;
    this.root.append(box.box);
    this.modal.push(box);
    box.focus();
  }

  popup(id, x, y) {
    const menu = this.resolve(id);
    if (menu && menu.kind === 'popupmenu') menu.showAt(Number(x) || 0, Number(y) || 0);
  }

  beginRequest(options) {
    document.body.dataset.busy = '1';
    if (!options.mask) return null;
    const target = options.maskTarget ? this.view(options.maskTarget) : null;
    const mask = createMask(target ? target.el : null, options.mask);
    mask.classList.add('t-mask-fresh');
    setTimeout(() => mask.classList.remove('t-mask-fresh'), 0);
    return mask;
  }

  endRequest(mask) {
    if (mask) mask.remove();
    if (this.conn.queue.length === 0) delete document.body.dataset.busy;
  }

  maskOp(op) {
    const key = op.id || '';
    this.opMasks.get(key)?.remove();
    this.opMasks.delete(key);
    if (op.off) return;
    const v = op.id ? this.view(op.id) : null;
    if (op.id && !v) return;
    this.opMasks.set(key, createMask(v ? v.el : null, op.text));
  }

  showRetry(text) {
    if (!text) {
      this.retryEl?.remove();
      this.retryEl = null;
      return;
    }
    if (!this.retryEl) {
      this.retryEl = el('div', 't-retry', { role: 'status' });
      this.retryEl.append(el('i', 'fa fa-refresh fa-spin'), el('span', '', { text }));
      document.body.append(this.retryEl);
    }
  }

  // The session is over: show the server's message, then leave for the
  // ended-session page (or the invalid-session page).
  end(op) {
    this.conn.stop();
    const target = { invalid: '/invalid', error: '/error' }[op.reason] || '/ended';
    const go = () => window.location.assign(target);
    if (!op.message) {
      go();
      return;
    }
    const box = new MessageBox({ kind: op.reason === 'error' ? 'error' : 'info', text: op.message }, go);
    this.root.append(box.box);
    this.modal.push(box);
    box.focus();
  }

  async upload(view, file) {
    const url = view.props.url;
    if (!url) return;
    const data = new FormData();
    data.append('Filedata', file, file.name);
    const mask = createMask(null, view.props.mask || '正在上传...');
    const mark = this.editSeq;
    try {
      const r = await fetch(url, {
        method: 'POST', credentials: 'same-origin',
        headers: this.conn.headers(), body: data,
      });
      const type = r.headers.get('Content-Type') || '';
      if (type.includes('json')) {
        const answer = await r.json().catch(() => null);
        if (answer && Array.isArray(answer.ops)) await this.apply(answer.ops, mark);
      }
    } catch (e) {
      console.error('upload failed', e);
    } finally {
      mask.remove();
    }
  }

  // ---- keyboard ----

  activeForm() {
    const top = this.modal.top();
    if (top) return top instanceof Form ? top : null;
    return [...this.forms].reverse().find(f => f.props.visible !== false) || null;
  }

  onKey(ev) {
    const top = this.modal.top();
    if (top instanceof MessageBox) {
      top.key(ev);
      return;
    }
    if (ev.key === 'Escape' && top instanceof Form) {
      ev.preventDefault();
      top.requestClose();
      return;
    }
    if (ev.key !== 'Enter' || ev.defaultPrevented || ev.isComposing) return;
    const t = ev.target;
    if (t.closest?.('textarea, button, select, .t-htmlmemo, .t-grid-paging, .flatpickr-calendar, a')) return;
    const form = this.activeForm();
    if (!form || (t !== document.body && !form.el.contains(t))) return;
    const button = form.defaultButton();
    if (!button) return;
    ev.preventDefault();
    // The field's value goes with the click even when "input" did not fire.
    const field = t.closest?.('[data-cid]');
    if (field && this.view(field.dataset.cid)?.input) this.markDirty(this.view(field.dataset.cid));
    button.press();
  }
}

function download(url, name) {
  const a = el('a', 't-hidden', { href: url, download: name || '' });
  document.body.append(a);
  a.click();
  a.remove();
}
