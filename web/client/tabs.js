// Page control (tab sheets as children) and tab control (a bar of tabs over
// ordinary children). The browser switches at once and tells the server.
import { Control } from './control.js';
import { Container } from './controls.js';
import { el, setCaption } from './dom.js';

class TabBar {
  constructor(owner) {
    this.owner = owner;
    this.el = el('div', 't-tabbar', { role: 'tablist' });
  }

  // tabs: [{caption, closable, visible}], active index
  render(tabs, active) {
    this.el.replaceChildren();
    tabs.forEach((t, index) => {
      const tab = el('div', 't-tab', { role: 'tab', 'data-index': index });
      if (t.visible === false) tab.classList.add('t-hidden');
      if (index === active) tab.classList.add('t-active');
      const caption = el('span', 't-tab-caption');
      setCaption(caption, t.caption);
      tab.append(caption);
      if (t.closable) {
        const x = el('span', 't-tab-close', { role: 'button', title: '关闭' });
        x.append(el('i', 'fa fa-times'));
        x.addEventListener('click', ev => {
          ev.stopPropagation();
          this.owner.closeTab(index);
        });
        tab.append(x);
      }
      tab.addEventListener('click', () => this.owner.chooseTab(index));
      this.el.append(tab);
    });
    this.revealActive();
  }

  // A narrow window scrolls the bar: the active tab is brought into view.
  revealActive() {
    const tab = this.el.querySelector('.t-tab.t-active');
    if (!tab || this.el.scrollWidth <= this.el.clientWidth) return;
    const left = tab.offsetLeft - this.el.offsetLeft;
    if (left < this.el.scrollLeft) this.el.scrollLeft = left;
    else if (left + tab.offsetWidth > this.el.scrollLeft + this.el.clientWidth) {
      this.el.scrollLeft = left + tab.offsetWidth - this.el.clientWidth;
    }
  }

  get height() {
    return this.el.offsetHeight;
  }
}

// A tab bar above one body: what the page control and the tab control share.
class TabbedControl extends Control {
  build() {
    const e = el('div');
    this.bar = new TabBar(this);
    this.bodyEl = el('div', 't-body t-tab-body');
    e.append(this.bar.el, this.bodyEl);
    return e;
  }

  get body() {
    return this.bodyEl;
  }
}

export class PageControl extends TabbedControl {
  apply(p) {
    if ('index' in p) this.refresh();
  }

  get active() {
    return typeof this.props.index === 'number' ? this.props.index : 0;
  }

  tabs() {
    return this.children.map(s => ({
      caption: s.props.caption,
      closable: !!s.props.closable,
      visible: s.props.tabVisible !== false && s.props.visible !== false,
    }));
  }

  refresh() {
    const tabs = this.tabs();
    this.bar.render(tabs, this.active);
    this.bar.el.classList.toggle('t-hidden', !tabs.some(t => t.visible));
    this.children.forEach((s, i) => s.el.classList.toggle('t-inactive', i !== this.active || !tabs[i].visible));
    this.ui.needLayout();
  }

  addChild(child, index) {
    super.addChild(child, index);
    this.refresh();
  }

  removeChild(child) {
    super.removeChild(child);
    this.refresh();
  }

  chooseTab(index) {
    if (!this.enabled || index === this.active) return;
    this.props.index = index;
    this.refresh();
    this.fire('tab', { index }, true);
  }

  closeTab(index) {
    if (this.enabled) this.fire('tabclose', { index }, true);
  }

  // Every sheet fills the body; only the active one is shown.
  layoutChildren() {
    const w = this.bodyEl.clientWidth, h = this.bodyEl.clientHeight;
    for (const s of this.children) s.placeAt({ left: 0, top: 0, width: w, height: h });
  }

  layout() {
    this.layoutChildren();
    this.children.forEach((s, i) => {
      if (i === this.active && s.props.visible !== false) s.layout();
    });
  }
}

export class TabSheet extends Container {
  apply(p) {
    super.apply(p);
    if (['caption', 'closable', 'tabVisible', 'visible'].some(k => k in p) && this.parent?.refresh) {
      this.parent.refresh();
    }
  }
}

export class TabControl extends TabbedControl {
  apply(p) {
    if ('tabs' in p || 'index' in p) {
      const tabs = this.props.tabs || [];
      this.bar.render(tabs, this.active);
      this.bar.el.classList.toggle('t-hidden', !tabs.some(t => t.visible !== false));
      this.ui.needLayout();
    }
  }

  get active() {
    return typeof this.props.index === 'number' ? this.props.index : 0;
  }

  chooseTab(index) {
    if (!this.enabled || index === this.active) return;
    this.update({ index });
    this.fire('tab', { index }, true);
  }

  closeTab(index) {
    if (this.enabled) this.fire('tabclose', { index }, true);
  }
}
