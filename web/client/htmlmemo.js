// The HTML memo: a TinyMCE editor, loaded the first time one is shown so that
// pages without it stay light. Until the editor is ready a plain text area
// holds the value.
import { InputControl } from './controls.js';
import { el } from './dom.js';

let loading = null;

function loadEditor() {
  if (window.tinymce) return Promise.resolve(window.tinymce);
  if (!loading) {
    loading = new Promise((resolve, reject) => {
      const s = document.createElement('script');
      s.src = '/vendor/tinymce/tinymce.min.js';
      s.onload = () => resolve(window.tinymce);
      s.onerror = () => {
        loading = null;
        reject(new Error('editor not available'));
      };
      document.head.append(s);
    });
  }
  return loading;
}

export class HtmlMemo extends InputControl {
  build() {
    const e = el('div');
    this.input = el('textarea', 't-input');
    e.append(this.input);
    this.input.addEventListener('input', () => this.changed(false));
    return e;
  }

  apply(p) {
    if ('text' in p) {
      if (this.editor) this.editor.setContent(p.text || '');
      else this.input.value = p.text || '';
      this.ui.clearDirty(this);
    }
    if ('readOnly' in p && this.editor) this.editor.mode.set(p.readOnly ? 'readonly' : 'design');
    if (!this.starting) this.start();
  }

  async start() {
    this.starting = true;
    let tinymce;
    try {
      tinymce = await loadEditor();
    } catch {
      return; // the text area keeps working
    }
    if (!this.el.isConnected) return;
    const [editor] = await tinymce.init({
      target: this.input,
      base_url: '/vendor/tinymce',
      suffix: '.min',
      menubar: false,
      statusbar: false,
      branding: false,
      promotion: false,
      resize: false,
      height: this.rect?.height || 300,
      readonly: !!this.props.readOnly,
      plugins: 'lists link image table code',
      toolbar: 'undo redo | bold italic underline forecolor | alignleft aligncenter alignright | '
        + 'bullist numlist | link image table | code',
      ...(this.props.options && typeof this.props.options === 'object' ? this.props.options : {}),
      setup: ed => {
        ed.on('input change undo redo', () => this.changed(false));
        ed.on('blur', () => this.fire('change'));
      },
    });
    this.editor = editor;
    this.sizeEditor();
  }

  sizeEditor() {
    const c = this.editor?.getContainer();
    if (c && this.rect?.height) c.style.height = this.rect.height + 'px';
  }

  placeAt(r) {
    super.placeAt(r);
    this.sizeEditor();
  }

  value() {
    return this.editor ? this.editor.getContent() : this.input.value;
  }

  destroy() {
    if (this.editor) this.editor.remove();
    super.destroy();
  }
}
