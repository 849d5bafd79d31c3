// The simple control kinds: containers, labels, buttons and input fields.
import { Control } from './control.js';
import { el, setCaption, setHtml, captionText, safeHtml } from './dom.js';

// frame, panel, scrollbox: containers; a panel may have a header with a
// title and a collapse tool.
export class Container extends Control {
  build() {
    const e = el('div');
    this.header = el('div', 't-panel-header t-hidden');
    this.tool = el('span', 't-panel-tool', { role: 'button', title: '' });
    this.tool.append(el('i', 'fa fa-chevron-up'));
    this.titleEl = el('span', 't-panel-title');
    this.header.append(this.tool, this.titleEl);
    this.bodyEl = el('div', 't-body');
    e.append(this.header, this.bodyEl);
    this.tool.addEventListener('click', ev => {
      ev.stopPropagation();
      this.toggle();
    });
    this.header.addEventListener('click', () => {
      if (this.props.collapsible && this.props.titleCollapse) this.toggle();
    });
    return e;
  }

  get body() {
    return this.bodyEl;
  }

  apply(p) {
    if ('border' in p) this.el.classList.toggle('t-border', p.border === 'solid' || p.border === true);
    if ('title' in p || 'collapsible' in p) {
      this.titleEl.textContent = this.props.title || '';
      this.header.classList.toggle('t-hidden', !this.props.title && !this.props.collapsible);
      this.tool.classList.toggle('t-hidden', !this.props.collapsible);
      this.ui.needLayout();
    }
    if ('collapsed' in p) this.setCollapsed(!!p.collapsed);
    if ('scroll' in p || this.kind === 'scrollbox') {
      this.bodyEl.classList.toggle('t-scroll', this.kind === 'scrollbox' || !!this.props.scroll);
    }
  }

  setCollapsed(on) {
    this.props.collapsed = on;
    this.el.classList.toggle('t-collapsed', on);
    this.tool.firstChild.className = on ? 'fa fa-chevron-down' : 'fa fa-chevron-up';
    this.ui.needLayout();
  }

  // The header tool folds or opens the panel at once and tells the server.
  toggle() {
    if (!this.enabled) return;
    const collapsed = !this.props.collapsed;
    this.setCollapsed(collapsed);
    this.fire('toggle', { collapsed }, true);
  }

  preferredHeight() {
    if (this.props.collapsed && (this.props.title || this.props.collapsible)) return this.header.offsetHeight || 26;
    return super.preferredHeight();
  }
}

export class Label extends Control {
  build() {
    const e = el('div');
    e.addEventListener('click', () => {
      if (this.enabled) this.fire('click');
    });
    e.addEventListener('dblclick', () => {
      if (this.enabled) this.fire('dblclick');
    });
    return e;
  }

  apply(p) {
    if ('caption' in p || 'html' in p || 'text' in p) {
      const text = this.props.caption ?? this.props.text ?? '';
      if (this.props.html) setHtml(this.el, text);
      else setCaption(this.el, text);
    }
    if ('wrap' in p) this.el.classList.toggle('t-wrap', !!p.wrap);
    if ('link' in p || 'events' in p) {
      this.el.classList.toggle('t-link', !!this.props.link);
      this.el.classList.toggle('t-clickable', !!this.props.link || this.wants('click'));
    }
  }
}

export class Button extends Control {
  build() {
    const b = el('button', '', { type: 'button' });
    b.addEventListener('click', () => this.press());
    return b;
  }

  apply(p) {
    if ('caption' in p) setCaption(this.el, p.caption);
    if ('default' in p) this.el.classList.toggle('t-default', !!p.default);
  }

  setEnabled(on) {
    super.setEnabled(on);
    this.el.disabled = !on;
  }

  press() {
    if (this.enabled && this.shown) this.fire('click');
  }
}

// Base of the controls that carry a user value: they report changes to the
// UI (which sends them with the next request) and raise "change" when the
// server has a handler.
export class InputControl extends Control {
  // The properties that carry the value (kept while the user edits it).
  get valueProps() {
    return ['text'];
  }

  changed(raiseChange = true) {
    this.ui.markDirty(this);
    if (raiseChange) this.fire('change');
  }

  get focusTarget() {
    return this.input || this.el;
  }

  setEnabled(on) {
    super.setEnabled(on);
    if (this.input) this.input.disabled = !on;
  }
}

export class Edit extends InputControl {
  build() {
    const e = el('div');
    this.input = el('input', 't-input', { type: 'text', autocomplete: 'off' });
    e.append(this.input);
    this.input.addEventListener('input', () => this.changed(false));
    this.input.addEventListener('change', () => this.fire('change'));
    this.input.addEventListener('keydown', ev => {
      if (ev.key === 'Enter' && this.wants('enter')) {
        ev.preventDefault();
        ev.stopPropagation();
        this.ui.markDirty(this);
        this.fire('enter');
      }
    });
    return e;
  }

  apply(p) {
    const i = this.input;
    if ('password' in p) i.type = p.password ? 'password' : 'text';
    if ('number' in p) i.inputMode = p.number ? 'decimal' : 'text';
    if ('inputMode' in p) i.inputMode = p.inputMode || 'text';
    if ('placeholder' in p) i.placeholder = p.placeholder || '';
    if ('readOnly' in p) i.readOnly = !!p.readOnly;
    if ('maxLength' in p) {
      if (p.maxLength > 0) i.maxLength = p.maxLength;
      else i.removeAttribute('maxlength');
    }
    if ('text' in p) {
      i.value = p.text ?? '';
      this.ui.clearDirty(this);
    }
  }

  value() {
    return this.input.value;
  }
}

export class Memo extends InputControl {
  build() {
    const e = el('div');
    this.input = el('textarea', 't-input');
    e.append(this.input);
    this.input.addEventListener('input', () => this.changed(false));
    this.input.addEventListener('change', () => this.fire('change'));
    return e;
  }

  apply(p) {
    if ('readOnly' in p) this.input.readOnly = !!p.readOnly;
    if ('text' in p) {
      this.input.value = p.text ?? '';
      this.ui.clearDirty(this);
    }
  }

  value() {
    return this.input.value;
  }
}

export class CheckBox extends InputControl {
  build() {
    const e = el('label');
    this.input = el('input', '', { type: this.kind === 'radio' ? 'radio' : 'checkbox' });
    this.captionEl = el('span', 't-check-caption');
    e.append(this.input, this.captionEl);
    this.input.addEventListener('change', () => {
      // A radio that turns on turns the others of its group off: report them all.
      if (this.kind === 'radio') {
        for (const other of this.ui.radioGroup(this)) this.ui.markDirty(other);
      }
      this.changed(true);
    });
    return e;
  }

  get valueProps() {
    return ['checked'];
  }

  apply(p) {
    if ('caption' in p) setCaption(this.captionEl, p.caption);
    if ('checked' in p) {
      this.input.checked = !!p.checked;
      this.ui.clearDirty(this);
    }
    if ('group' in p || this.kind === 'radio') {
      this.input.name = this.kind === 'radio' ? this.groupName() : '';
    }
  }

  // Radio buttons of one group exclude each other within their form.
  groupName() {
    const form = this.form;
    return 'rg-' + (form ? form.id : 'page') + '-' + (this.props.group ?? 'default');
  }

  value() {
    return this.input.checked;
  }
}

export class Combo extends InputControl {
  build() {
    const e = el('div');
    this.input = el('select', 't-input');
    e.append(this.input);
    this.input.addEventListener('change', () => this.changed(true));
    return e;
  }

  get valueProps() {
    return ['index'];
  }

  apply(p) {
    if ('items' in p) {
      this.input.replaceChildren(...(p.items || []).map((t, i) =>
        el('option', '', { value: String(i), text: captionText(t) })));
    }
    if ('items' in p || 'index' in p) {
      this.input.selectedIndex = typeof this.props.index === 'number' ? this.props.index : -1;
      this.ui.clearDirty(this);
    }
  }

  value() {
    return this.input.selectedIndex;
  }
}

export class ListBox extends Combo {
  build() {
    const e = super.build();
    this.input.size = 2;
    return e;
  }
}

export class HtmlFrame extends Control {
  apply(p) {
    if ('html' in p || 'sanitize' in p) {
      if (this.props.sanitize) safeHtml(this.el, this.props.html);
      else setHtml(this.el, this.props.html);
    }
  }
}

export class Splitter extends Control {
  build() {
    const e = el('div');
    e.addEventListener('pointerdown', ev => this.drag(ev));
    return e;
  }

  // Dragging resizes the aligned neighbour in front of the splitter; the
  // size stays in the browser.
  drag(ev) {
    const align = this.props.align;
    if (!this.parent || !['left', 'right', 'top', 'bottom'].includes(align)) return;
    const siblings = this.parent.children;
    const me = siblings.indexOf(this);
    const target = siblings.slice(0, me).reverse()
      .find(c => c.props.align === align && c.props.visible !== false);
    if (!target) return;
    ev.preventDefault();
    const horizontal = align === 'left' || align === 'right';
    const sign = align === 'left' || align === 'top' ? 1 : -1;
    const start = horizontal ? ev.clientX : ev.clientY;
    const size0 = horizontal ? target.preferredWidth() : target.preferredHeight();
    const move = e => {
      const d = ((horizontal ? e.clientX : e.clientY) - start) * sign;
      target.props[horizontal ? 'width' : 'height'] = Math.max(10, size0 + d);
      this.ui.needLayout();
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  }

  apply(p) {
    if ('align' in p) {
      this.el.classList.toggle('t-splitter-v', p.align === 'left' || p.align === 'right');
      this.el.classList.toggle('t-splitter-h', p.align === 'top' || p.align === 'bottom');
    }
  }
}

export class Timer extends Control {
  get placed() {
    return false;
  }

  apply() {
    this.restart();
  }

  restart() {
    clearInterval(this.handle);
    this.handle = null;
    const p = this.props;
    if (p.enabled === false || !(p.interval > 0)) return;
    this.handle = setInterval(() => this.tick(), p.interval);
  }

  tick() {
    // A timer of a hidden form has nothing to say.
    const form = this.form;
    if (form && form.props.visible === false) return;
    if (this.props.once) {
      clearInterval(this.handle);
      this.handle = null;
      this.props.enabled = false;
    }
    this.ui.fire(this, 'timer', {}, { dedupe: true });
  }

  destroy() {
    clearInterval(this.handle);
    super.destroy();
  }
}

export class Upload extends Control {
  build() {
    const e = el('label', 't-button-like');
    e.append(el('i', 'fa fa-folder-open t-icon'), el('span', 't-caption-text', { text: '选择文件...' }));
    this.input = el('input', 't-file', { type: 'file' });
    e.append(this.input);
    this.input.addEventListener('change', () => this.send());
    return e;
  }

  apply(p) {
    if ('accept' in p) this.input.accept = p.accept || '';
    if ('multiple' in p) this.input.multiple = !!p.multiple;
    if ('caption' in p && p.caption) setCaption(this.el.querySelector('.t-caption-text'), p.caption);
  }

  setEnabled(on) {
    super.setEnabled(on);
    this.input.disabled = !on;
  }

  async send() {
    const files = [...this.input.files];
    this.input.value = '';
    for (const f of files) await this.ui.upload(this, f);
    if (files.length) this.ui.fire(this, 'ajax', { event: 'UploadCompleted' });
  }
}
