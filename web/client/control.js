// The base of every rendered control: common properties, the Delphi-like
// align layout of its children, and the link back to the UI for events.
import { el, px } from './dom.js';
import { callClient } from './calls.js';
import { margins, narrowLayout, narrowHeight, alignOf } from './narrow.js';

const ALIGN_ORDER = ['top', 'bottom', 'left', 'right', 'client'];

// Below this width dialogs take the whole screen and their rows reflow to
// one column (the width of the media queries in dialogs.css).
const NARROW = '(max-width: 767.98px)';
export function narrowScreen() {
  return window.matchMedia(NARROW).matches;
}

export class Control {
  constructor(ui, json) {
    this.ui = ui;
    this.id = json.id;
    this.kind = json.kind;
    this.name = json.name || '';
    this.props = {};
    this.children = [];
    this.parent = null;
    this.rect = null;
    this.el = this.build();
    this.el.classList.add('t-ctl', 't-' + this.kind);
    this.el.dataset.cid = this.id;
    this.el.dataset.kind = this.kind;
    if (this.name) this.el.dataset.name = this.name;
  }

  build() {
    return el('div');
  }

  // The element that holds the children (the client area).
  get body() {
    return this.el;
  }

  // The element that takes keyboard focus.
  get focusTarget() {
    return this.el;
  }

  // Controls that are not laid out (timers, menus) return false.
  get placed() {
    return true;
  }

  update(props) {
    Object.assign(this.props, props);
    this.applyCommon(props);
    this.apply(props);
  }

  apply(_props) {}

  applyCommon(p) {
    const e = this.el;
    if ('visible' in p) e.classList.toggle('t-hidden', p.visible === false);
    if ('enabled' in p) this.setEnabled(p.enabled !== false);
    if ('hint' in p) {
      if (p.hint) e.title = p.hint;
      else e.removeAttribute('title');
    }
    if ('tabIndex' in p && typeof p.tabIndex === 'number') this.focusTarget.tabIndex = p.tabIndex;
    if ('cls' in p) {
      for (const c of this.extraClasses || []) e.classList.remove(c);
      this.extraClasses = String(p.cls || '').split(/\s+/).filter(Boolean);
      e.classList.add(...this.extraClasses);
    }
    if (['color', 'fontColor', 'fontSize', 'fontBold', 'style'].some(k => k in p)) this.restyle();
    if (['gridColumns', 'gridGap', 'gridPadding', 'gridReflow'].some(k => k in p)) this.applyGrid();
    if (['cellSpan', 'cellRow', 'cellColumn', 'cellKeep', 'cellJustify'].some(k => k in p)) this.placeInCell();
    if ('listeners' in p) this.bindListeners();
    if (['visible', 'left', 'top', 'width', 'height', 'align', 'margins', 'text', 'caption']
      .some(k => k in p)) this.ui.needLayout();
  }

  setEnabled(on) {
    this.el.classList.toggle('t-disabled', !on);
  }

  // Rebuilds the inline style from scratch: the extra style first, then the
  // colours and fonts, then the laid-out rectangle, which always wins.
  restyle() {
    const p = this.props;
    const s = this.el.style;
    s.cssText = p.style || '';
    if (p.color) s.backgroundColor = p.color;
    if (p.fontColor) s.color = p.fontColor;
    if (p.fontSize) s.fontSize = px(p.fontSize);
    if (p.fontBold) s.fontWeight = 'bold';
    if (this.rect) this.placeAt(this.rect);
    else if (this.el.classList.contains('t-cell')) this.placeInCell();
    if (this.body === this.el) this.applyGrid();
  }

  // Client functions the server attached to client events:
  // {"event": {"fn": name, "args": [...]}}. "afterrender" runs once after the
  // control is in place (see the UI); the others listen to the DOM event of
  // that name.
  bindListeners() {
    for (const [name, fn] of this.boundListeners || []) this.el.removeEventListener(name, fn);
    this.boundListeners = [];
    this.listenerFns = {};
    for (const [name, call] of Object.entries(this.props.listeners || {})) {
      if (!call || typeof call.fn !== 'string') continue;
      this.listenerFns[name] = call;
      if (name === 'afterrender') continue;
      const handler = ev => this.runListener(name, ev);
      this.el.addEventListener(name, handler);
      this.boundListeners.push([name, handler]);
    }
  }

  runListener(name, event) {
    const call = this.listenerFns && this.listenerFns[name];
    if (!call) return;
    callClient(call.fn, call.args, { ui: this.ui, sender: { id: this.id, el: this.el }, event });
  }

  wants(name) {
    return Array.isArray(this.props.events) && this.props.events.includes(name);
  }

  // Raises an event; `force` for events the server always needs (grid
  // paging, tabs, menus...), otherwise only when the server listed it.
  fire(name, params = {}, force = false) {
    if (!force && !this.wants(name)) return false;
    this.ui.fire(this, name, params);
    return true;
  }

  get shown() {
    for (let c = this; c; c = c.parent) {
      if (c.props.visible === false) return false;
    }
    return true;
  }

  get enabled() {
    for (let c = this; c; c = c.parent) {
      if (c.props.enabled === false) return false;
    }
    return true;
  }

  get form() {
    let c = this;
    while (c.parent) c = c.parent;
    return c.kind === 'form' ? c : null;
  }

  addChild(child, index) {
    child.parent = this;
    const at = typeof index === 'number' && index >= 0 && index < this.children.length
      ? index : this.children.length;
    const next = this.children[at];
    this.children.splice(at, 0, child);
    const holder = this.holderFor(child);
    if (next && next.el.parentNode === holder) holder.insertBefore(child.el, next.el);
    else holder.appendChild(child.el);
    this.ui.needLayout();
  }

  holderFor(_child) {
    return this.body;
  }

  removeChild(child) {
    const i = this.children.indexOf(child);
    if (i >= 0) this.children.splice(i, 1);
    child.parent = null;
    this.ui.needLayout();
  }

  destroy() {
    for (const c of [...this.children]) c.destroy();
    this.children = [];
    this.el.remove();
    this.ui.forget(this);
  }

  focus(selectText) {
    const t = this.focusTarget;
    if (t && t.focus) t.focus();
    if (selectText && t && t.select) t.select();
  }

  value() {
    return undefined;
  }

  // ---- layout ----

  placeAt(r) {
    this.rect = r;
    const s = this.el.style;
    s.left = px(r.left);
    s.top = px(r.top);
    s.width = r.width == null ? '' : px(Math.max(0, r.width));
    s.height = r.height == null ? '' : px(Math.max(0, r.height));
  }

  // Size used when the control is aligned top/bottom (height) or
  // left/right (width); 0 or missing means "as big as its content".
  preferredHeight() {
    const narrow = narrowHeight(this);
    if (narrow != null) return narrow;
    const h = this.props.height;
    // Rows that reflowed to one column on a narrow screen are taller than
    // their design height: the container grows to show them all.
    if (this.rowsReflow && narrowScreen()) {
      const head = this.el.offsetHeight - this.body.clientHeight;
      return Math.max(h > 0 ? h : 0, this.body.scrollHeight + Math.max(0, head));
    }
    if (h > 0) return h;
    return this.naturalSize().height;
  }

  preferredWidth() {
    const w = this.props.width;
    if (w > 0) return w;
    return this.naturalSize().width;
  }

  naturalSize() {
    if (this.measured) return this.measured;
    return measureNatural([this])[0];
  }

  layout() {
    this.layoutChildren();
    for (const c of this.children) {
      if (c.placed && c.props.visible !== false) c.layout();
    }
  }

  // Aligned children in Delphi's order: all top ones (in creation order),
  // then bottom, left, right, and the client one fills what is left.
  // Unaligned children keep their left/top/width/height.
  layoutChildren() {
    if (narrowLayout(this)) return;
    const body = this.body;
    if (Array.isArray(this.props.gridColumns)) {
      this.layoutGrid();
      return;
    }
    let x = 0, y = 0, w = body.clientWidth, h = body.clientHeight;
    const kids = this.children.filter(c => c.placed && c.props.visible !== false);
    // The aligned children that may take their size from their content are
    // measured together, in one layout of the page, before any is placed:
    // measuring each after its sibling was placed cost one layout each.
    // (Children stand absolutely: one's size does not change another's.)
    const sized = kids.filter(c => ['top', 'bottom'].includes(alignOf(c)) ? !(c.props.height > 0)
      : ['left', 'right'].includes(alignOf(c)) && !(c.props.width > 0));
    measureNatural(sized).forEach((size, i) => { sized[i].measured = size; });
    try {
      this.placeAligned(kids, x, y, w, h);
    } finally {
      for (const c of sized) c.measured = null;
    }
    for (const c of kids) {
      if ((c.props.align || 'none') !== 'none') continue;
      const p = c.props;
      c.placeAt({
        left: p.left || 0,
        top: p.top || 0,
        width: p.width > 0 ? p.width : null,
        height: p.height > 0 ? p.height : null,
      });
    }
  }

  // Aligned children in Delphi's order within the client rectangle.
  placeAligned(kids, x, y, w, h) {
    for (const align of ALIGN_ORDER) {
      for (const c of kids) {
        if (alignOf(c) !== align) continue;
        const m = margins(c.props.margins);
        if (align === 'top') {
          const ch = c.preferredHeight();
          c.placeAt({ left: x + m.left, top: y + m.top, width: w - m.left - m.right, height: ch });
          y += ch + m.top + m.bottom;
          h -= ch + m.top + m.bottom;
        } else if (align === 'bottom') {
          const ch = c.preferredHeight();
          c.placeAt({ left: x + m.left, top: y + h - ch - m.bottom, width: w - m.left - m.right, height: ch });
          h -= ch + m.top + m.bottom;
        } else if (align === 'left') {
          const cw = c.preferredWidth();
          c.placeAt({ left: x + m.left, top: y + m.top, width: cw, height: h - m.top - m.bottom });
          x += cw + m.left + m.right;
          w -= cw + m.left + m.right;
        } else if (align === 'right') {
          const cw = c.preferredWidth();
          c.placeAt({ left: x + w - cw - m.right, top: y + m.top, width: cw, height: h - m.top - m.bottom });
          w -= cw + m.left + m.right;
        } else {
          c.placeAt({ left: x + m.left, top: y + m.top,
            width: w - m.left - m.right, height: h - m.top - m.bottom });
        }
      }
    }
  }

  // Rows and columns: the browser's CSS grid places the children (cells in
  // creation order); dialogs.css folds them to one column on
  // narrow screens.
  layoutGrid() {
    this.applyGrid();
    for (const c of this.children) {
      if (c.placed) c.placeInCell();
    }
  }

  applyGrid() {
    const body = this.body;
    const p = this.props;
    if (!Array.isArray(p.gridColumns)) return;
    this.rowsReflow = p.gridReflow !== false;
    body.classList.add('t-rows');
    body.classList.toggle('t-rows-reflow', this.rowsReflow);
    const s = body.style;
    s.gridTemplateColumns = p.gridColumns.map(w => (Number(w) > 0 ? px(Number(w)) : 'minmax(0, 1fr)')).join(' ');
    const gap = (p.gridGap || []).map(Number);
    s.columnGap = px(gap[0] || 0);
    s.rowGap = px(gap[1] || 0);
    const pad = (p.gridPadding || []).map(Number);
    s.padding = [1, 2, 3, 0].map(i => px(pad[i] || 0)).join(' ');
  }

  // A cell of its parent's grid: no offsets; its own width or height when it
  // has one, else it fills its columns and its row.
  placeInCell() {
    this.rect = null;
    const p = this.props;
    const e = this.el;
    e.classList.add('t-cell');
    e.classList.toggle('t-cell-keep', !!p.cellKeep);
    const s = e.style;
    s.left = '';
    s.top = '';
    const span = Number(p.cellSpan ?? 1);
    const start = p.cellColumn > 0 ? p.cellColumn + ' / ' : p.cellRow ? '1 / ' : '';
    s.gridColumn = span > 0 ? start + 'span ' + span : '1 / -1';
    s.width = p.width > 0 ? px(p.width) : '';
    s.height = p.height > 0 ? px(p.height) : '';
    s.justifySelf = p.width > 0 ? (p.cellJustify || 'start') : 'stretch';
    s.alignSelf = p.height > 0 ? 'start' : 'stretch';
  }
}

// The sizes the controls' content gives them (their own width and height
// set aside), read in one layout: all are freed first, then all are read.
function measureNatural(controls) {
  const saved = controls.map(c => [c.el.style.width, c.el.style.height]);
  for (const c of controls) {
    c.el.style.width = '';
    c.el.style.height = '';
  }
  const sizes = controls.map(c => ({ width: Math.ceil(c.el.offsetWidth), height: Math.ceil(c.el.offsetHeight) }));
  controls.forEach((c, i) => {
    [c.el.style.width, c.el.style.height] = saved[i];
  });
  return sizes;
}
