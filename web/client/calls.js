// The client functions the server may call by name: the "call" operation
// and control listeners name one of these and pass JSON arguments. The
// server never sends script text, so the page needs no eval of any kind.
// Every function gets a context { ui, sender, event } first (sender and
// event only for listeners), then the server's arguments.

// [page width, page height, window width, window height]; zeros on failure.
export function pageSize() {
  try {
    const d = document.documentElement;
    const b = document.body;
    const scrollW = Math.max(d.scrollWidth, b ? b.scrollWidth : 0);
    const scrollH = Math.max(d.scrollHeight, b ? b.scrollHeight : 0);
    return [Math.min(scrollW, window.innerWidth), Math.max(scrollH, window.innerHeight),
      window.innerWidth, window.innerHeight];
  } catch {
    return [0, 0, 0, 0];
  }
}

const FUNCTIONS = {
  // A control's Ajax event, as a link or a confirmed question raises it:
  // (client id, event name, "k=v" pairs...).
  ajaxRequest(ctx, target, eventName, ...pairs) {
    ctx.ui.ajaxRequest(String(target), String(eventName), pairs.map(String), true);
  },

  // Puts a text on the clipboard: the page's clipboard library, else the
  // browser's own clipboard.
  copyText(_ctx, text) {
    const t = String(text ?? '');
    try {
      if (window.ClipboardJS && window.ClipboardJS.copy) window.ClipboardJS.copy(t);
      else if (navigator.clipboard) navigator.clipboard.writeText(t).catch(() => {});
    } catch {
      // Nothing to tell the user: the copy simply did not happen.
    }
  },

  // The page-wide flag the clipboard scripts of the files folder look at.
  enableClipboardListener() {
    window.enableClipboardListener = true;
  },

  // Listener: paints the sender (and a tab body inside it) in a colour.
  paintBackground(ctx, colour) {
    const el = ctx.sender?.el;
    if (!el) return;
    el.style.background = String(colour ?? '');
    const body = el.querySelector('.t-tab-body');
    if (body) body.style.background = String(colour ?? '');
  },

  // Listener: raises the sender's Ajax event once typing has paused for
  // `ms` (the text goes with it, as with every event).
  reportTypingLater(ctx, eventName, ms) {
    const el = ctx.sender?.el;
    if (!el) return;
    clearTimeout(el._typingTimer);
    el._typingTimer = setTimeout(() => ctx.ui.ajaxRequest(ctx.sender.id, String(eventName), []),
      Number(ms) || 250);
  },

  // Listener (afterrender): a clear button in the corner of a memo; it
  // empties the text as typing would.
  addMemoClearButton(ctx) {
    const el = ctx.sender?.el;
    if (!el || el.querySelector('.t-memo-clear')) return;
    const b = document.createElement('span');
    b.className = 't-memo-clear';
    b.title = '清除';
    b.setAttribute('role', 'button');
    const icon = document.createElement('i');
    icon.className = 'fa fa-times-circle';
    b.appendChild(icon);
    b.addEventListener('click', () => {
      const t = el.querySelector('textarea');
      if (!t || t.disabled || t.readOnly) return;
      t.value = '';
      t.dispatchEvent(new Event('input', { bubbles: true }));
      t.focus();
    });
    el.appendChild(b);
  },

  // Listener: reports the page size to the sender's Ajax event.
  postPageSize(ctx, eventName) {
    if (!ctx.sender) return;
    const [width, height] = pageSize();
    ctx.ui.ajaxRequest(ctx.sender.id, String(eventName), [`width=${width}`, `height=${height}`]);
  },
};

// Calls the client function `name` with `args` (an array of JSON values);
// unknown names (and names of Object's own properties) do nothing.
export function callClient(name, args, context) {
  const fn = Object.hasOwn(FUNCTIONS, String(name)) ? FUNCTIONS[name] : null;
  if (!fn) {
    console.warn('unknown client function', name);
    return;
  }
  try {
    fn(context, ...(Array.isArray(args) ? args : []));
  } catch (e) {
    console.error('client function failed', name, e);
  }
}
