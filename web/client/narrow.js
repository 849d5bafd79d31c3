// Narrow windows. From 1024 px up every control stands where the align
// layout puts it. Below that, containers the server marks reflow:
//   t-flow     its aligned children sit in rows that wrap instead of
//              overlapping (right-aligned ones after the others, in the
//              order they show on a wide screen);
//   t-fit      grows by what the rows of its t-flow descendants add;
//   t-toolbar  (a t-flow) on a phone keeps its first button and puts the
//              others into a "更多" menu, with the t-phone-more buttons
//              that stand beside it (重置 of the criteria);
//   t-phone-fold  a side or bottom panel that on a phone stands above or
//              under the list folded to its head (its title bar or tab
//              bar); a tap on the head opens or folds it;
//   t-menubar  on a tablet wraps its menu labels; on a phone folds them into
//              a drawer behind a menu button.
import { el } from './dom.js';

export const PHONE_WIDTH = 768;
export const TABLET_WIDTH = 1024;

// The most of its parent's height a phone gives a tool area.
const PHONE_TOOLS_SHARE = 0.5;

export const isPhone = () => window.innerWidth < PHONE_WIDTH;
export const isNarrow = () => window.innerWidth < TABLET_WIDTH;

// Classes on <html> the style sheet keys the narrow rules on.
export function markScreen() {
  const root = document.documentElement.classList;
  root.toggle('t-phone', isPhone());
  root.toggle('t-tablet', isNarrow() && !isPhone());
}

const marked = (c, cls) => c.el.classList.contains(cls);
const shown = c => c.placed && c.props.visible !== false;
// Controls the style sheet hides (the product title on narrow windows).
const styledAway = c => getComputedStyle(c.el).display === 'none';

export function margins(m) {
  if (!m) return { left: 0, top: 0, right: 0, bottom: 0 };
  if (Array.isArray(m)) return { left: m[0] || 0, top: m[1] || 0, right: m[2] || 0, bottom: m[3] || 0 };
  return { left: m.left || 0, top: m.top || 0, right: m.right || 0, bottom: m.bottom || 0 };
}

// ---- rows that wrap ----

const flows = c => isNarrow() && marked(c, 't-flow');

// The height of one row: the container's own height on a wide screen.
const rowHeight = c => (c.props.height > 0 ? c.props.height : 36);

function flowOrder(c) {
  if (marked(c, 't-toolbar')) foldToolbar(c);
  const kids = c.children.filter(k => shown(k) && !marked(k, 't-in-more'));
  const right = kids.filter(k => k.props.align === 'right').reverse();
  return [...kids.filter(k => k.props.align !== 'right'), ...right, ...(c.extraItems ? c.extraItems() : [])];
}

function itemBox(c, k, room) {
  const m = margins(k.props.margins);
  const inner = Math.max(0, room - m.left - m.right);
  let w;
  let h;
  if (flows(k)) {
    w = Math.min(inner, flowWidth(k));
    h = flowHeight(k, w);
  } else {
    w = k.props.align === 'client' ? inner : Math.min(inner, phoneWidth(k) ?? k.preferredWidth());
    // Aligned children take the row's height, as they take the container's.
    const aligned = (k.props.align || 'none') !== 'none';
    h = !aligned && k.props.height > 0 ? k.props.height : rowHeight(c) - m.top - m.bottom;
  }
  return { k, m, w, h, outer: w + m.left + m.right };
}

// A panel whose t-phone-more buttons went into "更多" shrinks to the others.
function phoneWidth(k) {
  if (!isPhone() || !k.children.some(x => marked(x, 't-phone-more'))) return null;
  const rest = k.children.filter(x => shown(x) && !marked(x, 't-phone-more') && (x.props.align || 'none') === 'none');
  if (!rest.length) return null;
  const left = Math.min(...rest.map(x => x.props.left || 0));
  return Math.max(...rest.map(x => (x.props.left || 0) + (x.props.width || 0))) + left;
}

// The least width a client-aligned item keeps when it shares a row.
const MIN_SHARED = 120;

function pack(c, width) {
  const boxes = flowOrder(c).map(k => itemBox(c, k, width));
  // On a phone a client-aligned item (the folded criteria's title) shares
  // its row with the others when they leave it room.
  if (isPhone()) {
    for (const b of boxes.filter(x => x.k.props.align === 'client')) {
      const others = boxes.reduce((t, o) => (o === b ? t : t + o.outer), 0);
      const w = width - others - b.m.left - b.m.right;
      if (w >= MIN_SHARED) {
        b.outer += w - b.w;
        b.w = w;
      }
    }
  }
  const rows = [];
  let row = null;
  for (const b of boxes) {
    if (!row || (row.width > 0 && row.width + b.outer > width)) {
      row = { items: [], width: 0, height: 0 };
      rows.push(row);
    }
    b.x = row.width;
    row.width += b.outer;
    row.height = Math.max(row.height, b.h + b.m.top + b.m.bottom);
    row.items.push(b);
  }
  return rows;
}

function flowWidth(c) {
  let w = 0;
  for (const k of flowOrder(c)) w += itemBox(c, k, Infinity).outer;
  return w;
}

function flowHeight(c, width) {
  const rows = pack(c, width);
  return rows.length ? rows.reduce((t, r) => t + r.height, 0) : rowHeight(c);
}

function placeRows(c, width, left = 0) {
  let y = 0;
  for (const row of pack(c, width)) {
    for (const b of row.items) b.k.placeAt({ left: left + b.x + b.m.left, top: y + b.m.top, width: b.w, height: b.h });
    y += row.height;
  }
}

// The width a top-aligned child of `c` gets.
const widthIn = (c, k) => {
  const m = margins(k.props.margins);
  return c.body.clientWidth - m.left - m.right;
};

// What the wrapped rows of `c`'s flowing descendants add to its height,
// following the top and client aligned chain down.
function growth(c, width) {
  let extra = 0;
  for (const k of c.children.filter(shown)) {
    const align = k.props.align || 'none';
    if (align !== 'top' && align !== 'client') continue;
    const m = margins(k.props.margins);
    const w = width - m.left - m.right;
    if (flows(k)) extra += Math.max(0, flowHeight(k, w) - rowHeight(k));
    else extra += growth(k, w);
  }
  return extra;
}

// ---- the toolbar's "更多" menu ----

function toolbarButtons(c) {
  return c.children.filter(k => k.props.align === 'right' && k.props.visible !== false).reverse();
}

// The buttons beside the toolbar (in its parent) that a phone moves into "更多".
function besideButtons(c) {
  if (!c.parent) return [];
  const found = [];
  const walk = k => {
    for (const x of k.children) {
      if (x === c) continue;
      if (marked(x, 't-phone-more')) {
        if (x.shown) found.push(x);
      } else {
        walk(x);
      }
    }
  };
  walk(c.parent);
  return found;
}

// What "更多" lists: the buttons beside the toolbar, then its own but the first.
const moreButtons = c => [...besideButtons(c), ...toolbarButtons(c).slice(1)];

class MoreMenu {
  constructor(bar) {
    this.bar = bar;
    this.el = el('button', 't-button t-ctl t-more-button', { type: 'button', 'data-name': 'btnMore' });
    this.el.append(el('i', 'fa fa-ellipsis-h t-icon'), el('span', '', { text: '更多' }));
    this.el.addEventListener('click', ev => {
      ev.stopPropagation();
      this.toggle();
    });
    this.props = { align: 'right', margins: { left: 2, top: 6, right: 2, bottom: 5 } };
    this.placed = true;
    this.children = [];
  }

  preferredWidth() {
    return 70;
  }

  placeAt(r) {
    Object.assign(this.el.style, { left: r.left + 'px', top: r.top + 'px', width: r.width + 'px', height: r.height + 'px' });
  }

  toggle() {
    if (this.menu) return this.close();
    const hidden = moreButtons(this.bar);
    this.menu = el('div', 't-menu t-more-menu', { role: 'menu' });
    for (const b of hidden) {
      const item = el('div', 't-menu-item' + (b.enabled ? '' : ' t-disabled'), { role: 'menuitem', 'data-item': b.name });
      const caption = el('span', 't-menu-caption');
      caption.append(...[...b.el.childNodes].map(n => n.cloneNode(true)));
      item.append(el('span', 't-menu-mark'), caption);
      item.addEventListener('click', () => {
        this.close();
        b.press();
      });
      this.menu.append(item);
    }
    document.body.append(this.menu);
    const r = this.el.getBoundingClientRect();
    const w = this.menu.offsetWidth;
    this.menu.style.left = Math.max(0, Math.min(r.left, window.innerWidth - w - 2)) + 'px';
    this.menu.style.top = r.bottom + 'px';
    this.outside = ev => {
      if (!this.menu?.contains(ev.target) && ev.target !== this.el && !this.el.contains(ev.target)) this.close();
    };
    setTimeout(() => document.addEventListener('pointerdown', this.outside, true), 0);
  }

  close() {
    document.removeEventListener('pointerdown', this.outside, true);
    this.menu?.remove();
    this.menu = null;
  }
}

// On a phone the toolbar shows its first button and "更多" with the rest.
function foldToolbar(c) {
  const hidden = moreButtons(c);
  const fold = isPhone() && (hidden.length > 1 || besideButtons(c).length > 0);
  for (const b of toolbarButtons(c)) b.el.classList.toggle('t-in-more', fold && hidden.includes(b));
  for (const b of besideButtons(c)) b.el.classList.toggle('t-in-more', fold);
  if (fold && !c.more) {
    c.more = new MoreMenu(c);
    c.body.append(c.more.el);
  }
  if (c.more) {
    c.more.el.classList.toggle('t-hidden', !fold);
    if (!fold) c.more.close();
  }
  c.extraItems = fold ? () => [c.more] : null;
  return fold;
}

// ---- the menu bar ----

function menuLabels(c) {
  return c.children.filter(k => shown(k) && k.props.align === 'left');
}

class Drawer {
  constructor(bar) {
    this.bar = bar;
    this.button = el('div', 't-ctl t-drawer-button', { role: 'button', title: '菜单', 'data-name': 'btnDrawer' });
    this.button.append(el('i', 'fa fa-bars'));
    this.button.addEventListener('click', () => this.open());
    bar.body.append(this.button);
  }

  open() {
    this.close();
    this.dim = el('div', 't-drawer-dim');
    this.dim.addEventListener('click', () => this.close());
    this.panel = el('div', 't-drawer', { role: 'menu' });
    for (const label of menuLabels(this.bar)) {
      const menu = label.menu;
      if (menu) {
        // A label with a menu lists the menu's entries under its caption.
        this.panel.append(this.entry(label, 't-drawer-group', null));
        for (const item of menu.props.items || []) {
          if (item.visible === false || item.caption === '-') continue;
          const row = this.entry(null, 't-drawer-item t-drawer-sub', () => menu.choose(item), item);
          if (item.enabled === false || !item.hasHandler) row.classList.add('t-disabled');
          this.panel.append(row);
        }
      } else {
        this.panel.append(this.entry(label, 't-drawer-item', () => label.el.click()));
      }
    }
    document.body.append(this.dim, this.panel);
  }

  entry(label, cls, act, item) {
    const row = el('div', cls, { role: 'menuitem', 'data-item': label ? label.name : item.name || '' });
    if (label) row.append(...[...label.el.childNodes].map(n => n.cloneNode(true)));
    else row.textContent = item.caption;
    if (act) {
      row.addEventListener('click', () => {
        this.close();
        act();
      });
    }
    return row;
  }

  close() {
    this.dim?.remove();
    this.panel?.remove();
    this.dim = this.panel = null;
  }
}

// Lays the menu bar out; false on a wide screen.
function layoutMenuBar(c) {
  const phone = isPhone();
  const labels = menuLabels(c);
  for (const k of labels) k.el.classList.toggle('t-in-drawer', phone);
  if (phone && !c.drawer) c.drawer = new Drawer(c);
  if (c.drawer) {
    c.drawer.button.classList.toggle('t-hidden', !phone);
    if (!phone) c.drawer.close();
  }
  if (!isNarrow()) return false;
  const W = c.body.clientWidth;
  const line = rowHeight(c);
  // The right side (the user's name and menu) keeps only what it shows.
  let right = 0;
  for (const k of c.children.filter(k => shown(k) && k.props.align === 'right')) {
    const m = margins(k.props.margins);
    const w = Math.min(Math.max(0, W - 48 - right), contentWidth(k));
    k.placeAt({ left: W - right - w - m.right, top: m.top, width: w, height: line - m.top - m.bottom });
    right += w + m.left + m.right;
  }
  if (phone) {
    Object.assign(c.drawer.button.style, { left: '0px', top: '0px', width: '44px', height: line + 'px' });
    return true;
  }
  const room = W - right;
  let y = 0;
  for (const row of packLabels(c, labels, room)) {
    for (const b of row.items) b.k.placeAt({ left: b.x + b.m.left, top: y, width: b.w, height: line });
    y += line;
  }
  return true;
}

function packLabels(c, labels, room) {
  const rows = [];
  let row = null;
  for (const k of labels) {
    const m = margins(k.props.margins);
    const w = k.preferredWidth();
    const outer = w + m.left + m.right;
    if (!row || (row.width > 0 && row.width + outer > room)) {
      row = { items: [], width: 0 };
      rows.push(row);
    }
    row.items.push({ k, m, w, x: row.width });
    row.width += outer;
  }
  return rows;
}

// Width of a right-aligned panel's shown children, margins included.
function contentWidth(k) {
  if (!k.children.length) return k.preferredWidth();
  let w = 0;
  for (const x of k.children.filter(x => shown(x) && !styledAway(x))) {
    const m = margins(x.props.margins);
    w += x.preferredWidth() + m.left + m.right;
  }
  return Math.min(w, k.preferredWidth());
}

function menuBarHeight(c) {
  if (isPhone()) return rowHeight(c);
  const m = margins(c.props.margins);
  const W = (c.parent ? c.parent.body.clientWidth : window.innerWidth) - m.left - m.right;
  let right = 0;
  for (const k of c.children.filter(k => shown(k) && k.props.align === 'right')) right += contentWidth(k);
  return Math.max(1, packLabels(c, menuLabels(c), W - right).length) * rowHeight(c);
}

// ---- panels folded on a phone ----

const FOLD_OPEN_SHARE = 0.55;

const folds = c => isPhone() && marked(c, 't-phone-fold');

// The align a child gets: a folding side panel stands above the list.
export function alignOf(c) {
  const align = c.props.align || 'none';
  return (align === 'left' || align === 'right') && folds(c) ? 'top' : align;
}

// What a folded panel keeps in view: a page control's tab bar, else its
// first top-aligned child (a title bar).
function foldHead(c) {
  const kids = c.children.filter(shown);
  return kids.find(k => k.bar) || kids.find(k => k.props.align === 'top') || null;
}

function foldHeight(c) {
  watchFold(c);
  const head = foldHead(c);
  for (const k of c.children) k.el.classList.toggle('t-fold-head', k === head);
  c.el.classList.toggle('t-phone-folded', !c.phoneOpen);
  if (c.phoneOpen) return Math.round(c.parent.body.clientHeight * FOLD_OPEN_SHARE);
  if (!head) return 0;
  const chrome = Math.max(0, c.el.offsetHeight - c.body.clientHeight);
  const m = margins(head.props.margins);
  return chrome + m.top + m.bottom + (head.bar ? (head.bar.height || 40) + 2 : head.preferredHeight());
}

// A tap on the head opens the panel; on an open one, a tap on its title or
// on the shown tab folds it again. The head's own tools do what they say.
function watchFold(c) {
  if (c.foldWatched) return;
  c.foldWatched = true;
  c.el.addEventListener('click', ev => {
    const head = folds(c) ? foldHead(c) : null;
    if (!head) return;
    if (head.bar) {
      const tab = ev.target.closest('.t-tab');
      if (!tab || !head.bar.el.contains(tab) || ev.target.closest('.t-tab-close')) return;
      if (c.phoneOpen && !tab.classList.contains('t-active')) return;
    } else {
      if (!head.el.contains(ev.target)) return;
      const hit = ev.target.closest('[data-cid]');
      if (hit && hit !== head.el && hit.matches('button, .t-clickable, .t-menulabel')) return;
    }
    c.phoneOpen = !c.phoneOpen;
    c.ui.needLayout();
  }, true);
}

// ---- hooks for Control ----

// Lays `c`'s children out when it reflows; false leaves it to the align layout.
export function narrowLayout(c) {
  if (marked(c, 't-menubar')) return layoutMenuBar(c);
  if (!flows(c)) {
    if (marked(c, 't-toolbar')) foldToolbar(c);
    return false;
  }
  placeRows(c, c.body.clientWidth);
  return true;
}

// The height `c` asks for when it reflows; null leaves it to the control.
export function narrowHeight(c) {
  if (!isNarrow() || !c.parent) return null;
  if (folds(c)) return foldHeight(c);
  if (marked(c, 't-menubar')) return menuBarHeight(c);
  if (marked(c, 't-flow')) return flowHeight(c, widthIn(c.parent, c));
  if (marked(c, 't-fit') && c.props.height > 0) {
    const grown = growth(c, widthIn(c.parent, c));
    const wanted = c.props.height + grown;
    if (!isPhone()) return wanted;
    // On a phone open criteria take at most a share of the parent and
    // scroll; the rows of buttons always show.
    const cap = Math.round(c.parent.body.clientHeight * PHONE_TOOLS_SHARE);
    return Math.min(wanted, Math.max(cap, grown + rowHeight(c)));
  }
  return null;
}
