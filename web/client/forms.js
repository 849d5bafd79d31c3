// Top-level forms, the stack of modal layers (dialogs and message boxes),
// message boxes and wait masks.
import { Control, narrowScreen } from './control.js';
import { el } from './dom.js';

export class Form extends Control {
  build() {
    const e = el('div', 't-hidden', { role: 'dialog' });
    this.header = el('div', 't-window-header');
    this.titleEl = el('span', 't-window-title');
    this.closeEl = el('span', 't-window-close', { role: 'button', title: '关闭' });
    this.closeEl.append(el('i', 'fa fa-times'));
    this.closeEl.addEventListener('click', () => this.requestClose());
    this.header.append(this.titleEl, this.closeEl);
    this.bodyEl = el('div', 't-body t-form-body');
    e.append(this.header, this.bodyEl);
    this.props.visible = false;
    return e;
  }

  get body() {
    return this.bodyEl;
  }

  // The element the modal stack puts above its dim layer.
  element() {
    return this.el;
  }

  get formKind() {
    return this.props.formKind || 'dialog';
  }

  get hasHeader() {
    return this.props.border ?? this.formKind === 'dialog';
  }

  // A form's visibility belongs to the show and hide operations alone.
  update(props) {
    const { visible: _ignored, modal: _modal, ...rest } = props;
    super.update(rest);
  }

  setShown(on, modal) {
    this.props.visible = on;
    this.props.modal = on && !!modal;
    this.el.classList.toggle('t-hidden', !on);
    this.ui.formsChanged();
  }

  apply(p) {
    if ('title' in p) this.titleEl.textContent = p.title || '';
    if ('formKind' in p) {
      for (const k of ['main', 'login', 'dialog']) this.el.classList.toggle('t-form-' + k, this.formKind === k);
    }
    if ('border' in p || 'formKind' in p) {
      this.header.classList.toggle('t-hidden', !this.hasHeader);
      this.el.classList.toggle('t-form-bordered', !!this.hasHeader);
    }
    if ('closable' in p) this.closeEl.classList.toggle('t-hidden', p.closable === false);
    if ('background' in p || 'formKind' in p || 'maximized' in p) this.ui.formsChanged();
  }

  requestClose() {
    if (this.props.closable === false || !this.shown) return;
    this.fire('close', {}, true);
  }

  get maximized() {
    return this.formKind === 'main' || !!this.props.maximized;
  }

  // Forms place themselves: the main window (or a maximised form) fills the
  // page, the others sit at their design size, centred unless told
  // otherwise. A client size, when given, is the area below the header and
  // inside the border, and the window grows around it.
  layout() {
    const vw = window.innerWidth, vh = window.innerHeight;
    const fullScreen = this.formKind === 'dialog' && narrowScreen();
    this.el.classList.toggle('t-form-fullscreen', fullScreen);
    if (this.maximized || fullScreen) {
      this.placeAt({ left: 0, top: 0, width: vw, height: vh });
    } else {
      const p = this.props;
      let w = p.width > 0 ? p.width : 400;
      let h = p.height > 0 ? p.height : 300;
      if (p.clientWidth > 0 || p.clientHeight > 0) {
        const cs = getComputedStyle(this.el);
        const bx = parseFloat(cs.borderLeftWidth) + parseFloat(cs.borderRightWidth);
        const by = parseFloat(cs.borderTopWidth) + parseFloat(cs.borderBottomWidth);
        const head = this.hasHeader ? this.header.offsetHeight : 0;
        if (p.clientWidth > 0) w = p.clientWidth + bx;
        if (p.clientHeight > 0) h = p.clientHeight + by + head;
      }
      // A window narrower than the form (the sign-in form on a small phone)
      // gets the form at its own width, never a page that scrolls sideways.
      if (narrowScreen()) w = Math.min(w, vw);
      const centred = p.centered !== false;
      const left = centred ? Math.max(0, Math.round((vw - w) / 2)) : p.left || 0;
      const top = centred ? Math.max(0, Math.round((vh - h) / 2)) : p.top || 0;
      this.placeAt({ left, top, width: w, height: h });
    }
    super.layout();
  }

  // Default button for Enter: the visible, enabled button marked `default`.
  defaultButton() {
    const walk = c => {
      for (const k of c.children) {
        if (k.kind === 'button' && k.props.default && k.shown && k.enabled) return k;
        const found = walk(k);
        if (found) return found;
      }
      return null;
    };
    return walk(this);
  }
}

// Modal layers share one stack: each gets a dim layer right under it.
export class ModalStack {
  constructor(root) {
    this.root = root;
    this.layers = [];
  }

  push(layer) {
    this.remove(layer);
    layer.dim = layer.dim || el('div', 't-dim');
    this.root.append(layer.dim);
    this.layers.push(layer);
    this.restack();
  }

  remove(layer) {
    const i = this.layers.indexOf(layer);
    if (i < 0) return;
    this.layers.splice(i, 1);
    layer.dim.remove();
    this.restack();
  }

  top() {
    return this.layers[this.layers.length - 1] || null;
  }

  restack() {
    this.layers.forEach((layer, i) => {
      layer.dim.style.zIndex = 100 + i * 10;
      layer.element().style.zIndex = 101 + i * 10;
      layer.dim.classList.toggle('t-dim-top', i === this.layers.length - 1);
    });
  }
}

const KIND_LOOK = {
  warning: { icon: 'fa-exclamation-triangle', title: '警告' },
  error: { icon: 'fa-times-circle', title: '错误' },
  info: { icon: 'fa-info-circle', title: '信息' },
  confirm: { icon: 'fa-question-circle', title: '确认' },
};

// A message box; `done(result)` is called once with "ok", "yes" or "no".
export class MessageBox {
  constructor(op, done) {
    // An open calendar would cover the message (it floats above every
    // layer): the message takes over.
    for (const input of document.querySelectorAll('.flatpickr-input')) input._flatpickr?.close();
    const kind = KIND_LOOK[op.kind] ? op.kind : 'info';
    this.kind = kind;
    this.done = done;
    const box = el('div', 't-msgbox t-msgbox-' + kind, { role: 'alertdialog', 'data-message': op.id || '' });
    const header = el('div', 't-window-header');
    header.append(el('span', 't-window-title', { text: op.title || KIND_LOOK[kind].title }));
    const body = el('div', 't-msgbox-body');
    body.append(el('i', 'fa ' + KIND_LOOK[kind].icon + ' t-msgbox-icon'),
      el('div', 't-msgbox-text', { text: op.text ?? '' }));
    const buttons = el('div', 't-msgbox-buttons');
    const choices = kind === 'confirm' ? [['yes', '是'], ['no', '否']] : [['ok', '确定']];
    this.buttons = choices.map(([result, text]) => {
      const b = el('button', 't-msgbox-button', { type: 'button', 'data-result': result });
      b.append(el('span', 't-caption-text', { text }));
      b.addEventListener('click', () => this.answer(result));
      buttons.append(b);
      return b;
    });
    box.append(header, body, buttons);
    this.box = box;
  }

  element() {
    return this.box;
  }

  answer(result) {
    if (this.answered) return;
    this.answered = true;
    this.done(result);
  }

  // Enter takes the first button ("确定" / "是"), Esc the last ("确定" / "否").
  key(ev) {
    if (ev.key === 'Enter') this.answer(this.kind === 'confirm' ? 'yes' : 'ok');
    else if (ev.key === 'Escape') this.answer(this.kind === 'confirm' ? 'no' : 'ok');
    else return false;
    ev.preventDefault();
    return true;
  }

  focus() {
    this.buttons[0].focus();
  }
}

// A wait mask over one element, or over the whole page when target is null.
export function createMask(target, text) {
  const mask = el('div', target ? 't-mask' : 't-mask t-mask-page');
  const box = el('div', 't-mask-box');
  box.append(el('i', 'fa fa-spinner fa-pulse'), el('span', 't-mask-text', { text: text || '正在加载...' }));
  mask.append(box);
  (target || document.body).append(mask);
  return mask;
}
