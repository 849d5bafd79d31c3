// The data grid: the server holds the data set; the browser shows one page
// of rows and reports paging, sorting, the current row and ticks.
import { Control } from './control.js';
import { el, setHtml, parseLinkParams, safeHtml } from './dom.js';
import { isPhone } from './narrow.js';

const TRUE_TEXTS = new Set(['1', 'true', 'True', 'TRUE', '是']);
// A press this long on a card ticks it.
const LONG_PRESS_MS = 500;
// Columns a card shows when the list names none.
const DEFAULT_CARD_COLUMNS = 4;

export class Grid extends Control {
  build() {
    const e = el('div');
    this.scroller = el('div', 't-grid-scroll');
    this.table = el('table', 't-grid-table');
    this.cards = el('div', 't-cards t-hidden');
    this.scroller.append(this.table, this.cards);
    this.pager = el('div', 't-grid-paging');
    e.append(this.scroller, this.pager);
    this.scroller.addEventListener('click', ev => this.onClick(ev));
    this.scroller.addEventListener('dblclick', ev => this.onDblClick(ev));
    this.scroller.addEventListener('contextmenu', ev => this.onContext(ev));
    this.scroller.addEventListener('pointerdown', ev => this.pressStart(ev));
    for (const name of ['pointerup', 'pointercancel', 'pointerleave']) {
      this.scroller.addEventListener(name, () => this.pressEnd());
    }
    this.scroller.addEventListener('pointermove', ev => {
      if (this.press && Math.hypot(ev.clientX - this.press.x, ev.clientY - this.press.y) > 10) this.pressEnd();
    });
    this.collapsedGroups = new Set();
    return e;
  }

  apply(p) {
    if (['columns', 'rows', 'page', 'pageSize', 'total', 'current', 'tickColumn', 'sort',
      'totals', 'groups', 'pagingText', 'card'].some(k => k in p)) this.render();
  }

  // A phone shows cards, a wider window the table; turning the device over
  // switches.
  layout() {
    if (this.cardMode !== isPhone()) this.render();
    super.layout();
  }

  get columns() {
    return this.props.columns || [];
  }

  get rows() {
    return this.props.rows || [];
  }

  get firstIndex() {
    return (this.props.page || 0) * (this.props.pageSize || 0);
  }

  get pageCount() {
    const size = this.props.pageSize || 0;
    if (size <= 0) return 1;
    return Math.max(1, Math.ceil((this.props.total || 0) / size));
  }

  render() {
    this.cardMode = isPhone();
    this.el.classList.toggle('t-grid-cards', this.cardMode);
    this.table.classList.toggle('t-hidden', this.cardMode);
    this.cards.classList.toggle('t-hidden', !this.cardMode);
    if (this.cardMode) {
      this.table.replaceChildren();
      this.headKey = null;
      this.tbody = null;
      this.foot = null;
      this.renderCards();
    } else {
      this.cards.replaceChildren();
      this.renderTable();
    }
    this.renderPager();
  }

  // The header and the column widths stand until the columns or the tick
  // column change; a page turn or a sort only refills the rows, reusing
  // their elements (a new table per page cost a full style pass and lost the
  // keyboard focus).
  renderTable() {
    const cols = this.columns;
    const tick = !!this.props.tickColumn;
    const table = this.table;
    const headKey = JSON.stringify([cols, tick]);
    this.foot?.remove();
    this.foot = null;
    if (headKey !== this.headKey || !this.tbody) {
      this.headKey = headKey;
      table.replaceChildren(this.renderColumns(cols, tick), this.renderHead(cols, tick));
      this.tbody = null;
    }
    this.markSort();
    this.renderBody(cols, tick);
    if (this.pageTick) this.pageTick.checked = this.rows.length > 0 && this.rows.every(r => r.ticked);
    if (Array.isArray(this.props.totals) && this.props.totals.length) {
      const foot = el('tfoot');
      const tr = el('tr', 't-grid-totals');
      if (tick) tr.append(el('td'));
      cols.forEach((c, i) => {
        const text = this.props.totals[i] ?? '';
        const td = el('td', '', { text, title: text });
        td.style.textAlign = c.align || 'left';
        tr.append(td);
      });
      tr.append(el('td', 't-grid-filler'));
      foot.append(tr);
      table.append(foot);
      this.foot = foot;
    }
  }

  renderColumns(cols, tick) {
    const colgroup = el('colgroup');
    if (tick) colgroup.append(el('col', '', { style: 'width:30px' }));
    let width = tick ? 30 : 0;
    this.widths = this.widths || {};
    for (const c of cols) {
      const w = this.widths[c.field] || (c.width > 0 ? c.width : 100);
      width += w;
      colgroup.append(el('col', '', { style: `width:${w}px`, 'data-field': c.field }));
    }
    // A filler column takes the width the columns leave, so the header bar
    // runs across the whole grid while every column keeps its own width.
    colgroup.append(el('col', 't-grid-filler'));
    this.table.style.minWidth = width + 'px';
    return colgroup;
  }

  // The whole-page tick and the column titles with sort marks.
  renderHead(cols, tick) {
    const head = el('thead');
    const hr = el('tr');
    this.pageTick = null;
    if (tick) {
      const th = el('th', 't-grid-tick');
      this.pageTick = el('input', '', { type: 'checkbox', title: '全选本页' });
      this.pageTick.addEventListener('change', () => this.tickPage(this.pageTick.checked));
      th.append(this.pageTick);
      hr.append(th);
    }
    cols.forEach((c, i) => {
      const th = el('th', 't-grid-header', { 'data-field': c.field, 'data-col': i, title: c.title || '' });
      th.append(el('span', '', { text: c.title ?? '' }));
      if (c.sortable) {
        th.classList.add('t-sortable');
        th.addEventListener('click', ev => {
          if (!ev.target.closest('.t-col-resize')) this.sortBy(c);
        });
      }
      const grip = el('span', 't-col-resize');
      grip.addEventListener('pointerdown', ev => this.resizeColumn(ev, c.field));
      grip.addEventListener('click', ev => ev.stopPropagation());
      th.append(grip);
      th.style.textAlign = c.align || 'left';
      hr.append(th);
    });
    hr.append(el('th', 't-grid-filler'));
    head.append(hr);
    return head;
  }

  // The sorted column's title is bold and carries the direction's mark.
  markSort() {
    const sort = this.props.sort || {};
    for (const th of this.table.querySelectorAll('th.t-sortable')) {
      const sorted = th.dataset.field === sort.field;
      th.classList.toggle('t-sorted', sorted);
      const mark = th.querySelector('.t-sort-mark');
      const want = sorted ? 'fa t-sort-mark ' + (sort.dir === 'desc' ? 'fa-caret-down' : 'fa-caret-up') : '';
      if (!want) mark?.remove();
      else if (!mark) th.querySelector('.t-col-resize').before(el('i', want));
      else mark.className = want;
    }
  }

  // Rows, with group headers in front of the rows they gather. Without
  // groups the rows already shown are refilled in place.
  renderBody(cols, tick) {
    const groups = this.props.groups || [];
    const reuse = this.tbody && !groups.length && !this.tbodyGrouped;
    if (!reuse) {
      const body = el('tbody');
      this.tbody?.remove();
      this.table.append(body);
      this.tbody = body;
    }
    const body = this.tbody;
    this.tbodyGrouped = groups.length > 0;
    body.querySelector(':scope > .t-grid-empty')?.remove();
    if (reuse) {
      const old = body.children;
      this.rows.forEach((row, i) => {
        if (i < old.length) this.refillRow(old[i], row, i, tick);
        else body.append(this.renderRow(row, i, tick, false));
      });
      while (body.children.length > this.rows.length) body.lastElementChild.remove();
    } else {
      const groupAt = new Map(groups.map((g, i) => [g.start, { ...g, index: i }]));
      let hiddenUntil = -1;
      this.rows.forEach((row, i) => {
        const g = groupAt.get(i);
        if (g) {
          const folded = this.collapsedGroups.has(g.title);
          const gr = el('tr', 't-grid-group' + (folded ? ' t-folded' : ''), { 'data-group': g.title });
          const td = el('td', '', { colspan: cols.length + (tick ? 2 : 1) });
          td.append(el('i', 'fa ' + (folded ? 'fa-caret-right' : 'fa-caret-down')),
            el('span', '', { text: ` ${g.title} (${g.count})` }));
          gr.append(td);
          body.append(gr);
          hiddenUntil = folded ? i + (g.count || 0) : -1;
        }
        body.append(this.renderRow(row, i, tick, i < hiddenUntil));
      });
    }
    if (!this.rows.length) {
      const tr = el('tr', 't-grid-empty');
      tr.append(el('td', '', { colspan: cols.length + (tick ? 2 : 1) }));
      body.append(tr);
    }
  }

  renderRow(row, i, tick, hidden) {
    const tr = el('tr', 't-grid-row');
    if (tick) {
      const td = el('td', 't-grid-tick');
      const box = el('input', '', { type: 'checkbox' });
      box.addEventListener('change', () => {
        const shown = this.rowOf(tr);
        if (shown) this.tickRow(shown, tr, box.checked);
      });
      td.append(box);
      tr.append(td);
    }
    this.columns.forEach(c => tr.append(el('td', '', { 'data-field': c.field })));
    tr.append(el('td', 't-grid-filler'));
    this.refillRow(tr, row, i, tick);
    if (hidden) tr.classList.add('t-hidden');
    return tr;
  }

  // Sets a row element to show `row`; a cell whose text is unchanged is
  // left alone, except a check box, which the user may have ticked since.
  refillRow(tr, row, i, tick) {
    const absolute = this.firstIndex + i;
    tr.dataset.row = absolute;
    tr.dataset.key = row.key ?? '';
    tr.className = 't-grid-row' + (i % 2 ? ' t-alt' : '') + (absolute === this.props.current ? ' t-current' : '') +
      (row.ticked ? ' t-ticked' : '');
    tr.style.color = row.color || '';
    const cells = tr.children;
    if (tick) cells[0].firstChild.checked = !!row.ticked;
    const first = tick ? 1 : 0;
    this.columns.forEach((c, ci) => {
      const td = cells[first + ci];
      const text = row.cells?.[ci] ?? '';
      td.style.textAlign = c.align || 'left';
      if (td.shownText === text && !c.checkbox) return;
      td.shownText = text;
      td.replaceChildren();
      this.fillCell(td, c, text);
    });
  }

  // The row of the current page that a row element or card shows.
  rowOf(node) {
    const holder = node.closest('[data-row]');
    return holder ? this.rows[Number(holder.dataset.row) - this.firstIndex] || null : null;
  }

  // ---- cards ----

  // Indexes of the columns a card shows: the list's card columns, or the
  // first plain ones.
  cardColumns() {
    const cols = this.columns;
    const wanted = this.props.card?.fields || [];
    const find = f => cols.findIndex(c => c.field.toLowerCase() === String(f).toLowerCase());
    if (wanted.length) return wanted.map(find).filter(i => i >= 0);
    return cols.map((c, i) => i).filter(i => !cols[i].html && !cols[i].checkbox).slice(0, DEFAULT_CARD_COLUMNS);
  }

  renderCards() {
    const box = this.cards;
    box.replaceChildren();
    const tick = !!this.props.tickColumn;
    const shown = this.cardColumns();
    // The row links (HTML columns not on the card) become the card's buttons.
    const actions = this.columns.map((c, i) => i).filter(i => this.columns[i].html && !shown.includes(i));
    const phones = new Set((this.props.card?.phones || []).map(f => String(f).toLowerCase()));
    if (tick && this.rows.length) {
      const bar = el('label', 't-cards-bar');
      this.pageTick = el('input', '', { type: 'checkbox' });
      this.pageTick.checked = this.rows.every(r => r.ticked);
      this.pageTick.addEventListener('change', () => this.tickPage(this.pageTick.checked));
      bar.append(this.pageTick, el('span', '', { text: '全选本页' }));
      box.append(bar);
    }
    const groupAt = new Map((this.props.groups || []).map(g => [g.start, g]));
    this.rows.forEach((row, i) => {
      const g = groupAt.get(i);
      if (g) box.append(el('div', 't-card-group', { text: `${g.title} (${g.count})` }));
      box.append(this.renderCard(row, i, tick, shown, actions, phones));
    });
    if (!this.rows.length) box.append(el('div', 't-card-empty', { text: '没有数据' }));
    const totals = this.props.totals;
    if (Array.isArray(totals) && totals.some(t => t)) {
      const foot = el('div', 't-card-totals');
      this.columns.forEach((c, i) => {
        if (!totals[i]) return;
        const line = el('div', 't-card-line');
        line.append(el('span', 't-card-label', { text: c.title || '' }), el('span', 't-card-value', { text: totals[i] }));
        foot.append(line);
      });
      box.append(foot);
    }
  }

  renderCard(row, i, tick, shown, actions, phones) {
    const absolute = this.firstIndex + i;
    const card = el('div', 't-card t-grid-row', { 'data-row': absolute, 'data-key': row.key ?? '' });
    if (absolute === this.props.current) card.classList.add('t-current');
    if (row.ticked) card.classList.add('t-ticked');
    if (row.color) card.style.color = row.color;
    const head = el('div', 't-card-head');
    if (tick) {
      const box = el('input', 't-card-tick', { type: 'checkbox', title: '选择' });
      box.checked = !!row.ticked;
      box.addEventListener('change', () => this.tickRow(row, card, box.checked));
      head.append(box);
    }
    shown.forEach((ci, n) => {
      const c = this.columns[ci];
      const text = row.cells?.[ci] ?? '';
      if (n === 0) {
        const title = el('div', 't-card-title', { 'data-field': c.field });
        this.fillCell(title, c, text);
        head.append(title);
        card.append(head);
        return;
      }
      // An empty line would only push the next card out of view.
      const line = el('div', 't-card-line' + (String(text).trim() ? '' : ' t-card-blank'), { 'data-field': c.field });
      const value = el('span', 't-card-value');
      const number = String(text).replace(/[^\d+]/g, '');
      if (phones.has(c.field.toLowerCase()) && number.length >= 3) {
        value.append(el('a', 't-tel', { href: 'tel:' + number, text }));
      } else {
        this.fillCell(value, c, text);
      }
      line.append(el('span', 't-card-label', { text: c.title || '' }), value);
      card.append(line);
    });
    if (!shown.length) card.append(head);
    // The row links stand at the end of the title line: a line of their
    // own would cost every card its height.
    if (actions.length) {
      const bar = el('div', 't-card-actions');
      for (const ci of actions) setHtml(bar.appendChild(el('span')), row.cells?.[ci] ?? '');
      head.append(bar);
    }
    return card;
  }

  // ---- long press ticks a card ----

  pressStart(ev) {
    this.pressEnd();
    this.swallowClick = false;
    if (!this.cardMode || !this.props.tickColumn || !this.enabled) return;
    const card = ev.target.closest('.t-card');
    if (!card || ev.target.closest('a, input, button')) return;
    this.press = {
      x: ev.clientX,
      y: ev.clientY,
      timer: setTimeout(() => {
        this.press = null;
        this.longPress(card);
      }, LONG_PRESS_MS),
    };
  }

  longPress(card) {
    const row = this.rows[Number(card.dataset.row) - this.firstIndex];
    if (!row) return;
    this.tickRow(row, card, !row.ticked);
    // The click that ends the press must not act as a tap too.
    this.swallowClick = true;
  }

  pressEnd() {
    if (this.press) clearTimeout(this.press.timer);
    this.press = null;
  }

  fillCell(node, c, text) {
    if (c.checkbox) {
      const box = el('input', 't-cell-check', { type: 'checkbox' });
      box.checked = TRUE_TEXTS.has(String(text));
      box.addEventListener('change', () => {
        const holder = box.closest('[data-row]');
        if (holder) this.cellCheck(Number(holder.dataset.row), c.field, box.checked);
      });
      node.append(box);
    } else if (c.sanitize) {
      safeHtml(node, text);
      node.title = node.textContent;
    } else if (c.html) {
      setHtml(node, text);
      node.title = node.textContent;
    } else {
      node.textContent = text;
      node.title = text;
    }
  }

  // The pager's elements are built once and kept, so that a focused button
  // keeps the focus (Enter on 下一页 turns page after page).
  renderPager() {
    const pager = this.pager;
    const size = this.props.pageSize || 0;
    pager.classList.toggle('t-hidden', size <= 0 && !this.props.pagingText);
    if (!this.pagerParts) this.pagerParts = this.buildPager();
    const parts = this.pagerParts;
    const page = this.props.page || 0;
    const last = this.pageCount - 1;
    for (const [name, target] of Object.entries(this.pageTargets())) {
      parts.buttons[name].disabled = target < 0 || target > last || target === page;
    }
    parts.input.value = String(page + 1);
    parts.count.textContent = `页，共 ${last + 1} 页`;
    for (const e of parts.paging) e.classList.toggle('t-hidden', size <= 0);
    parts.info.textContent = this.props.pagingText || this.defaultPagingText();
  }

  // The page each pager button goes to from the page shown.
  pageTargets() {
    const page = this.props.page || 0;
    return { first: 0, prev: page - 1, next: page + 1, last: this.pageCount - 1 };
  }

  buildPager() {
    const button = (icon, title, name) => {
      const b = el('button', 't-pager-button', { type: 'button', title, 'data-page': name });
      b.append(el('i', 'fa ' + icon));
      b.addEventListener('click', () => this.goPage(this.pageTargets()[name]));
      return b;
    };
    const buttons = {
      first: button('fa-angle-double-left', '第一页', 'first'),
      prev: button('fa-angle-left', '上一页', 'prev'),
      next: button('fa-angle-right', '下一页', 'next'),
      last: button('fa-angle-double-right', '最后页', 'last'),
    };
    const input = el('input', 't-pager-input', { type: 'text' });
    input.addEventListener('keydown', ev => {
      if (ev.key !== 'Enter') return;
      const n = parseInt(input.value, 10);
      if (Number.isFinite(n)) this.goPage(Math.min(Math.max(n - 1, 0), this.pageCount - 1));
    });
    const count = el('span', 't-pager-text t-pager-count');
    const paging = [buttons.first, buttons.prev, el('span', 't-pager-sep'), el('span', 't-pager-text', { text: '第' }),
      input, count, el('span', 't-pager-sep'), buttons.next, buttons.last];
    const info = el('span', 't-pager-info');
    this.pager.replaceChildren(...paging, info);
    return { buttons, input, count, paging, info };
  }

  defaultPagingText() {
    const total = this.props.total || 0;
    if (!total) return '没有数据';
    const from = this.firstIndex + 1;
    return `显示 ${from} - ${from + this.rows.length - 1} 条，共 ${total} 条`;
  }

  // Column widths the user drags stay in the browser for this grid.
  resizeColumn(ev, field) {
    ev.preventDefault();
    ev.stopPropagation();
    const col = this.table.querySelector(`col[data-field="${CSS.escape(field)}"]`);
    if (!col) return;
    const start = ev.clientX;
    const width0 = col.getBoundingClientRect().width || parseFloat(col.style.width) || 100;
    const move = e => {
      const w = Math.max(30, Math.round(width0 + e.clientX - start));
      col.style.width = w + 'px';
      this.widths[field] = w;
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      const total = [...this.table.querySelectorAll('col[data-field]')]
        .reduce((t, c) => t + parseFloat(c.style.width), this.props.tickColumn ? 30 : 0);
      this.table.style.minWidth = total + 'px';
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  }

  goPage(page) {
    if (page < 0 || page > this.pageCount - 1 || page === (this.props.page || 0)) return;
    this.fire('page', { page }, true);
  }

  sortBy(column) {
    const sort = this.props.sort || {};
    const dir = sort.field === column.field && sort.dir === 'asc' ? 'desc' : 'asc';
    this.fire('sort', { field: column.field, dir }, true);
  }

  tickRow(row, tr, on) {
    row.ticked = on;
    tr.classList.toggle('t-ticked', on);
    const box = tr.querySelector('.t-grid-tick input, .t-card-tick');
    if (box) box.checked = on;
    if (this.pageTick) this.pageTick.checked = this.rows.length > 0 && this.rows.every(r => r.ticked);
    this.fire('tick', { keys: [row.key], on }, true);
  }

  tickPage(on) {
    for (const r of this.rows) r.ticked = on;
    for (const tr of this.scroller.querySelectorAll('.t-grid-row')) {
      tr.classList.toggle('t-ticked', on);
      const box = tr.querySelector('.t-grid-tick input, .t-card-tick');
      if (box) box.checked = on;
    }
    this.fire('tickpage', { on }, true);
  }

  cellCheck(row, field, on) {
    this.fire('ajax', { event: 'CellCheck', row: String(row), field, value: on ? '1' : '0' }, true);
  }

  setCurrent(tr) {
    const row = Number(tr.dataset.row);
    if (row === this.props.current) return;
    for (const r of this.scroller.querySelectorAll('.t-current')) r.classList.remove('t-current');
    tr.classList.add('t-current');
    this.props.current = row;
    this.fire('row', { row }, true);
  }

  onClick(ev) {
    if (this.swallowClick) {
      this.swallowClick = false;
      ev.preventDefault();
      return;
    }
    if (!this.enabled) return;
    const group = ev.target.closest('tr.t-grid-group');
    if (group) {
      const title = group.dataset.group;
      if (this.collapsedGroups.has(title)) this.collapsedGroups.delete(title);
      else this.collapsedGroups.add(title);
      this.render();
      return;
    }
    const link = ev.target.closest('a[data-ev]');
    const tr = ev.target.closest('.t-grid-row');
    if (tr && !ev.target.closest('input')) this.setCurrent(tr);
    if (link) {
      ev.preventDefault();
      this.fire('ajax', { ...parseLinkParams(link.dataset.p), event: link.dataset.ev }, true);
    }
  }

  onDblClick(ev) {
    const tr = ev.target.closest('.t-grid-row');
    if (tr && this.enabled) this.fire('dblclick', { row: Number(tr.dataset.row) });
  }

  onContext(ev) {
    // A long press on a card ticks it rather than opening the browser's menu.
    const card = this.cardMode && ev.target.closest('.t-card');
    if (card) {
      ev.preventDefault();
      // A browser that takes the held touch as its own gesture cancels the
      // pointer and ends the press with this event instead.
      if (!this.swallowClick && this.enabled && this.props.tickColumn && !ev.target.closest('a, input, button')) {
        this.pressEnd();
        this.longPress(card);
      }
      return;
    }
    if (!this.wants('cellcontext')) return;
    const td = ev.target.closest('td[data-field]');
    const tr = ev.target.closest('tr.t-grid-row');
    if (!td || !tr) return;
    ev.preventDefault();
    this.fire('cellcontext', { row: Number(tr.dataset.row), field: td.dataset.field,
      x: Math.round(ev.pageX), y: Math.round(ev.pageY) });
  }
}
