// The HTML memo: a TinyMCE editor, loaded the first time one is shown so that
// pages without it stay light. Until the editor is ready a plain text area
// holds the value.
import { InputControl } from './controls.js';
import { el } from './dom.js';

// Stored HTML shown for editing goes through the same cleaner as every
// other display of it.
function clean(html) {
  const purify = window.DOMPurify;
  return purify ? purify.sanitize(String(html ?? '')) : '';
}

const UPLOAD_BUTTONS = [
  ['tavrinimage', 'image', '上传图片', 'image'],
  ['tavrinmedia', 'media', '上传音视频', 'embed'],
  ['tavrinfile', 'other', '上传文件', 'upload'],
];

// The editor's settings from the server's options: the upload buttons, the
// source view, the fonts of the server. Anything else in the options is
// handed to the editor as it is.
function editorSettings(options) {
  const o = options && typeof options === 'object' ? { ...options } : {};
  const upload = !!o.uploadButtons;
  const source = o.sourceEdit !== false;
  const fonts = Array.isArray(o.fontFamilies) ? o.fontFamilies.map(String) : [];
  delete o.uploadButtons;
  delete o.sourceEdit;
  delete o.fontFamilies;
  delete o.imageUploadUrl;
  delete o.setup;
  const toolbar = ['undo redo', 'fontfamily fontsize', 'bold italic underline forecolor backcolor',
    'alignleft aligncenter alignright', 'bullist numlist', 'link table'];
  if (upload) toolbar.push(UPLOAD_BUTTONS.map(b => b[0]).join(' '));
  if (source) toolbar.push('code');
  const settings = { toolbar: toolbar.join(' | '), toolbar_mode: 'wrap', ...o };
  if (fonts.length) {
    settings.font_family_formats = fonts
      .map(f => f.replace(/[;=]/g, ''))
      .filter(Boolean)
      .map(f => `${f}=${/^[\w -]+$/.test(f) ? f : `"${f}"`}`)
      .join(';');
  }
  return { settings, upload };
}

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
      if (this.editor) this.editor.setContent(clean(p.text));
      else this.input.value = clean(p.text);
      this.ui.clearDirty(this);
    }
    // The server inserts at the cursor (an uploaded picture): each insertion
    // carries a new number so that it happens once.
    if ('insert' in p && p.insert && p.insert.seq !== this.inserted) {
      this.inserted = p.insert.seq;
      const html = clean(p.insert.html);
      if (this.editor) {
        this.editor.focus();
        this.editor.insertContent(html);
        this.changed(false);
      } else {
        this.pendingInsert = (this.pendingInsert || '') + html;
      }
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
    const { settings, upload } = editorSettings(this.props.options);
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
      convert_urls: false,
      ...settings,
      setup: ed => {
        if (upload) {
          for (const [name, type, tooltip, icon] of UPLOAD_BUTTONS) {
            ed.ui.registry.addButton(name, {
              icon, tooltip,
              onAction: () => this.fire('ajax', { event: 'LumoUniguiUploadFile', FileType: type }, true),
            });
          }
        }
        ed.on('input change undo redo', () => this.changed(false));
        ed.on('blur', () => this.fire('change'));
      },
    });
    this.editor = editor;
    if (this.pendingInsert) {
      editor.insertContent(this.pendingInsert);
      this.pendingInsert = '';
      this.changed(false);
    }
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
