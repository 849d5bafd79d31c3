// Popup menus and menu labels. A menu label opens its menu under itself when
// the mouse reaches it or it is clicked or tapped, keeps it open while the
// mouse is on the label or in the menu, and closes it 50 ms after the mouse
// has left both, or at a click or tap elsewhere.
import { Control } from './control.js';
import { Label } from './controls.js';
import { el, setCaption } from './dom.js';

const CLOSE_DELAY_MS = 50;

export class PopupMenu extends Control {
  build() {
    return el('div');
  }

  get placed() {
    return false;
  }

  apply(p) {
    if (('items' in p || 'rtl' in p) && this.menuEl) this.render();
  }

  get visible() {
    return !!this.menuEl && this.menuEl.isConnected;
  }

  showAt(x, y, owner = null) {
    this.owner = owner;
    this.render();
    document.body.append(this.menuEl);
    placeInView(this.menuEl, x, y);
    // Any click or tap elsewhere closes it: for a menu of the server or a
    // context click the only way, for a label's menu the way on a touch
    // screen, where no pointer leaves anything.
    setTimeout(() => document.addEventListener('pointerdown', this.outside, true), 0);
  }

  outside = ev => {
    if (!this.menuEl || this.menuEl.contains(ev.target)) return;
    if (this.owner?.el?.contains(ev.target)) return;
    this.hide();
  };

  hide() {
    document.removeEventListener('pointerdown', this.outside, true);
    if (this.menuEl) this.menuEl.remove();
  }

  render() {
    const old = this.menuEl;
    this.menuEl = this.buildMenu(this.props.items || [], true);
    this.menuEl.dataset.menu = this.id;
    if (this.props.rtl) this.menuEl.dir = 'rtl';
    if (this.name) this.menuEl.dataset.name = this.name;
    // A touch "leaves" as soon as the finger lifts: only a mouse's moves count.
    this.menuEl.addEventListener('pointerenter', ev => { if (ev.pointerType !== 'touch') this.owner?.menuEnter(); });
    this.menuEl.addEventListener('pointerleave', ev => { if (ev.pointerType !== 'touch') this.owner?.menuLeave(); });
    if (old && old.isConnected) {
      old.replaceWith(this.menuEl);
      this.menuEl.style.left = old.style.left;
      this.menuEl.style.top = old.style.top;
    }
  }

  buildMenu(items, root) {
    const menu = el('div', 't-menu' + (root ? ' t-menu-root' : ''), { role: 'menu' });
    for (const item of items) {
      if (item.visible === false) continue;
      menu.append(this.buildItem(item));
    }
    return menu;
  }

  buildItem(item) {
    if (item.caption === '-') return el('div', 't-menu-separator', { role: 'separator' });
    const subs = Array.isArray(item.items) && item.items.length ? item.items : null;
    const checkable = item.radio || item.check;
    // A plain item with neither a handler nor sub-items cannot be chosen.
    const usable = item.enabled !== false && (subs || checkable || item.hasHandler);
    const row = el('div', 't-menu-item', { role: 'menuitem', 'data-item': item.name || '' });
    if (!usable) row.classList.add('t-disabled');
    const mark = el('span', 't-menu-mark');
    if (checkable) {
      mark.append(el('i', 'fa ' + (item.radio
        ? (item.checked ? 'fa-dot-circle-o' : 'fa-circle-o')
        : (item.checked ? 'fa-check-square-o' : 'fa-square-o'))));
    }
    const caption = el('span', 't-menu-caption');
    setCaption(caption, item.caption);
    row.append(mark, caption);
    if (subs) {
      row.append(el('i', 'fa fa-caret-right t-menu-arrow'));
      const sub = this.buildMenu(subs, false);
      row.append(sub);
      row.addEventListener('mouseenter', () => {
        if (!usable) return;
        for (const other of row.parentNode.querySelectorAll(':scope > .t-menu-item > .t-menu')) {
          if (other !== sub) other.classList.remove('t-open');
        }
        sub.classList.add('t-open');
        const r = row.getBoundingClientRect();
        placeInView(sub, r.right - 2, r.top - 3, r.left);
      });
      row.addEventListener('mouseleave', () => sub.classList.remove('t-open'));
    } else {
      row.addEventListener('click', ev => {
        ev.stopPropagation();
        if (usable) this.choose(item);
      });
    }
    return row;
  }

  choose(item) {
    this.hide();
    if (item.radio || item.check) {
      const checked = item.radio ? true : !item.checked;
      if (item.radio) this.uncheckGroup(this.props.items || [], item);
      item.checked = checked;
      this.fire('menucheck', { item: item.name, checked }, true);
    }
    if (item.hasHandler) this.fire('menuclick', { item: item.name }, true);
  }

  // Radio groups are per menu: only items of this menu's tree with the same
  // group number are turned off.
  uncheckGroup(items, chosen) {
    for (const it of items) {
      if (it !== chosen && it.radio && (it.group ?? 0) === (chosen.group ?? 0)) it.checked = false;
      if (Array.isArray(it.items)) this.uncheckGroup(it.items, chosen);
    }
  }

  destroy() {
    this.hide();
    super.destroy();
  }
}

// Fixed-position element at (x, y), flipped or moved to stay in the window;
// `altX` is where to go when there is no room on the right (sub-menus).
function placeInView(node, x, y, altX) {
  node.style.left = '0px';
  node.style.top = '0px';
  const w = node.offsetWidth, h = node.offsetHeight;
  let left = x, top = y;
  if (left + w > window.innerWidth) left = altX !== undefined ? altX - w + 2 : window.innerWidth - w - 2;
  if (top + h > window.innerHeight) top = Math.max(0, window.innerHeight - h - 2);
  node.style.left = Math.max(0, left) + 'px';
  node.style.top = Math.max(0, top) + 'px';
}

export class MenuLabel extends Label {
  build() {
    const e = super.build();
    this.inLabel = false;
    this.inMenu = false;
    e.addEventListener('pointerenter', ev => { if (ev.pointerType !== 'touch') this.open(); });
    e.addEventListener('click', () => this.open());
    e.addEventListener('pointerleave', ev => {
      if (ev.pointerType === 'touch') return;
      this.inLabel = false;
      this.closeLater();
    });
    return e;
  }

  get menu() {
    return this.props.menu ? this.ui.view(this.props.menu) : null;
  }

  apply(p) {
    super.apply(p);
    if ('menu' in p) this.el.classList.toggle('t-clickable', !!p.menu || this.wants('click'));
  }

  open() {
    const menu = this.menu;
    if (!menu || !this.enabled) return;
    this.inLabel = true;
    this.inMenu = false;
    if (!menu.visible) {
      const r = this.el.getBoundingClientRect();
      menu.showAt(r.left, r.top + r.height - 2, this);
    }
  }

  menuEnter() {
    this.inMenu = true;
  }

  menuLeave() {
    this.inMenu = false;
    this.closeLater();
  }

  closeLater() {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      const menu = this.menu;
      if (menu && menu.visible && !this.inLabel && !this.inMenu) menu.hide();
    }, CLOSE_DELAY_MS);
  }
}
