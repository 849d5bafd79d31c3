// Date and date-time pickers on flatpickr (loaded by the page shell with its
// Chinese texts). Values travel as "yyyy-MM-dd" and "yyyy-MM-dd HH:mm:ss".
import { InputControl } from './controls.js';
import { el } from './dom.js';

// A stored date that counts as empty.
const EMPTY_DATE = /^1899-12-30/;

// On a touch screen the phone's own date picker serves: a native date or
// date-time input instead of the calendar, which is built for a mouse.
function nativePickers() {
  return window.matchMedia('(pointer: coarse)').matches;
}

// The protocol's texts and a native input's values differ only in the
// separator between day and time.
const toNative = v => v.replace(' ', 'T');
const fromNative = v => v.replace('T', ' ');

export class DatePicker extends InputControl {
  build() {
    const withTime = this.kind === 'datetime';
    if (nativePickers()) return this.buildNative(withTime);
    const e = el('div', 't-picker');
    this.input = el('input', 't-input', { type: 'text', autocomplete: 'off' });
    this.input.placeholder = withTime ? 'yyyy-MM-dd HH:mm:ss' : 'yyyy-MM-dd';
    this.trigger = el('span', 't-picker-trigger', { role: 'button', title: '选择日期' });
    this.trigger.append(el('i', 'fa fa-calendar'));
    e.append(this.input, this.trigger);
    this.input.addEventListener('input', () => this.ui.markDirty(this));
    if (window.flatpickr) {
      // The calendar is built when the field is first entered (a screen
      // holds many date fields; building all their calendars at once cost
      // the sign-in tens of milliseconds). Typing needs the focus first, so
      // typed dates are read by the calendar as before.
      this.input.addEventListener('focus', () => this.ensurePicker());
      this.input.addEventListener('click', () => {
        if (this.enabled && !this.input.readOnly) this.ensurePicker().open();
      });
      this.trigger.addEventListener('click', () => {
        if (this.enabled && !this.input.readOnly) this.ensurePicker().toggle();
      });
    } else {
      this.input.addEventListener('change', () => this.changed(true));
    }
    return e;
  }

  // The field's value (as the server set it or the user typed it) becomes
  // the calendar's date.
  ensurePicker() {
    if (this.picker) return this.picker;
    const withTime = this.kind === 'datetime';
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
    return this.picker;
  }

  buildNative(withTime) {
    this.native = true;
    const e = el('div', 't-picker t-picker-native');
    this.input = el('input', 't-input', { type: withTime ? 'datetime-local' : 'date', autocomplete: 'off' });
    if (withTime) this.input.step = 1;
    e.append(this.input);
    this.input.addEventListener('input', () => this.ui.markDirty(this));
    this.input.addEventListener('change', () => this.changed(true));
    return e;
  }

  get valueProps() {
    return ['value'];
  }

  apply(p) {
    if ('value' in p) {
      const v = EMPTY_DATE.test(p.value || '') ? '' : p.value || '';
      if (this.native) this.input.value = toNative(v);
      else if (this.picker) this.picker.setDate(v || null, false);
      else this.input.value = v;
      this.ui.clearDirty(this);
    }
    if ('readOnly' in p) this.input.readOnly = !!p.readOnly;
  }

  value() {
    const v = this.input.value.trim();
    if (!this.native) return v;
    // A native date-time input may leave out the seconds.
    const text = fromNative(v);
    return this.kind === 'datetime' && /^\d{4}-\d\d-\d\d \d\d:\d\d$/.test(text) ? text + ':00' : text;
  }

  destroy() {
    if (this.picker) this.picker.destroy();
    super.destroy();
  }
}
