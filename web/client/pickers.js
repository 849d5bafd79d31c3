// Date and date-time pickers on flatpickr (loaded by the page shell with its
// Chinese texts). Values travel as "yyyy-MM-dd" and "yyyy-MM-dd HH:mm:ss".
import { InputControl } from './controls.js';
import { el } from './dom.js';

// A stored date that counts as empty.
const EMPTY_DATE = /^1899-12-30/;

export class DatePicker extends InputControl {
  build() {
    const e = el('div', 't-picker');
    this.input = el('input', 't-input', { type: 'text', autocomplete: 'off' });
    const withTime = this.kind === 'datetime';
    this.input.placeholder = withTime ? 'yyyy-MM-dd HH:mm:ss' : 'yyyy-MM-dd';
    this.trigger = el('span', 't-picker-trigger', { role: 'button', title: '选择日期' });
    this.trigger.append(el('i', 'fa fa-calendar'));
    e.append(this.input, this.trigger);
    this.input.addEventListener('input', () => this.ui.markDirty(this));
    if (window.flatpickr) {
      this.picker = window.flatpickr(this.input, {
        locale: window.flatpickr.l10ns?.zh || 'default',
        dateFormat: withTime ? 'Y-m-d H:i:S' : 'Y-m-d',
        enableTime: withTime,
        enableSeconds: withTime,
        time_24hr: true,
        allowInput: true,
        // Opened by a click or the calendar icon, not by focus: a focus the
        // server gives (first field of a screen) must not spread a calendar
        // over the list.
        clickOpens: false,
        disableMobile: true,
        onChange: () => this.changed(true),
        onClose: () => this.ui.markDirty(this),
      });
      this.input.addEventListener('click', () => {
        if (this.enabled && !this.input.readOnly) this.picker.open();
      });
      this.trigger.addEventListener('click', () => {
        if (this.enabled && !this.input.readOnly) this.picker.toggle();
      });
    } else {
      this.input.addEventListener('change', () => this.changed(true));
    }
    return e;
  }

  apply(p) {
    if ('value' in p) {
      const v = EMPTY_DATE.test(p.value || '') ? '' : p.value || '';
      if (this.picker) this.picker.setDate(v || null, false);
      else this.input.value = v;
      this.ui.clearDirty(this);
    }
    if ('readOnly' in p) this.input.readOnly = !!p.readOnly;
  }

  value() {
    return this.input.value.trim();
  }

  destroy() {
    if (this.picker) this.picker.destroy();
    super.destroy();
  }
}
