// Small DOM helpers shared by the renderer: element creation, escaping,
// and the mapping of the server's `icon-NAME` captions onto Font Awesome 4.

// Captions use the older icon names ("icon-ok", "icon-remove-sign"); where
// Font Awesome 4 renamed an icon, this table gives the new name. Names not
// listed here exist in Font Awesome 4 as they are.
const ICON_RENAMES = {
  'ban-circle': 'ban', 'bell-alt': 'bell', 'bitbucket-sign': 'bitbucket-square',
  'bookmark-empty': 'bookmark-o', 'calendar-empty': 'calendar-o', 'check-empty': 'square-o',
  'check-minus': 'minus-square-o', 'check-sign': 'check-square',
  'chevron-sign-down': 'chevron-circle-down', 'chevron-sign-left': 'chevron-circle-left',
  'chevron-sign-right': 'chevron-circle-right', 'chevron-sign-up': 'chevron-circle-up',
  'circle-arrow-down': 'arrow-circle-down', 'circle-arrow-left': 'arrow-circle-left',
  'circle-arrow-right': 'arrow-circle-right', 'circle-arrow-up': 'arrow-circle-up',
  'circle-blank': 'circle-o', 'collapse-alt': 'minus-square-o',
  'collapse-top': 'caret-square-o-up', 'collapse': 'caret-square-o-down',
  'comment-alt': 'comment-o', 'comments-alt': 'comments-o',
  'double-angle-down': 'angle-double-down', 'double-angle-left': 'angle-double-left',
  'double-angle-right': 'angle-double-right', 'double-angle-up': 'angle-double-up',
  'download-alt': 'download', 'envelope-alt': 'envelope-o',
  'exclamation-sign': 'exclamation-circle', 'expand-alt': 'plus-square-o',
  'external-link-sign': 'external-link-square', 'eye-close': 'eye-slash', 'eye-open': 'eye',
  'facetime-video': 'video-camera', 'file-alt': 'file-o', 'file-text-alt': 'file-text-o',
  'flag-alt': 'flag-o', 'folder-close-alt': 'folder-o', 'folder-close': 'folder',
  'folder-open-alt': 'folder-open-o', 'food': 'cutlery', 'frown': 'frown-o',
  'fullscreen': 'arrows-alt', 'github-sign': 'github-square', 'h-sign': 'h-square',
  'hand-down': 'hand-o-down', 'hand-left': 'hand-o-left', 'hand-right': 'hand-o-right',
  'hand-up': 'hand-o-up', 'heart-empty': 'heart-o', 'info-sign': 'info-circle',
  'keyboard': 'keyboard-o', 'lemon': 'lemon-o', 'lightbulb': 'lightbulb-o',
  'linkedin-sign': 'linkedin-square', 'meh': 'meh-o', 'microphone-off': 'microphone-slash',
  'minus-sign-alt': 'minus-square', 'minus-sign': 'minus-circle', 'moon': 'moon-o',
  'move': 'arrows', 'off': 'power-off', 'ok-circle': 'check-circle-o', 'ok-sign': 'check-circle',
  'ok': 'check', 'paper-clip': 'paperclip', 'phone-sign': 'phone-square', 'picture': 'picture-o',
  'pinterest-sign': 'pinterest-square', 'play-sign': 'play-circle', 'plus-sign-alt': 'plus-square',
  'plus-sign': 'plus-circle', 'pushpin': 'thumb-tack', 'question-sign': 'question-circle',
  'remove-circle': 'times-circle-o', 'remove-sign': 'times-circle', 'resize-full': 'expand',
  'resize-horizontal': 'arrows-h', 'resize-small': 'compress', 'resize-vertical': 'arrows-v',
  'rss-sign': 'rss-square', 'screenshot': 'crosshairs', 'share-sign': 'share-square',
  'sign-blank': 'square', 'signin': 'sign-in', 'signout': 'sign-out', 'smile': 'smile-o',
  'sort-by-alphabet': 'sort-alpha-asc', 'sort-by-alphabet-alt': 'sort-alpha-desc',
  'sort-by-attributes': 'sort-amount-asc', 'sort-by-attributes-alt': 'sort-amount-desc',
  'sort-by-order': 'sort-numeric-asc', 'sort-by-order-alt': 'sort-numeric-desc',
  'star-empty': 'star-o', 'sun': 'sun-o', 'thumbs-down-alt': 'thumbs-o-down',
  'thumbs-up-alt': 'thumbs-o-up', 'time': 'clock-o', 'tumblr-sign': 'tumblr-square',
  'twitter-sign': 'twitter-square', 'upload-alt': 'upload', 'warning-sign': 'exclamation-triangle',
  'xing-sign': 'xing-square', 'youtube-sign': 'youtube-square', 'zoom-in': 'search-plus',
  'zoom-out': 'search-minus'
};

export function iconClass(name) {
  return 'fa fa-' + (ICON_RENAMES[name] || name);
}

export function el(tag, cls, attrs) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (attrs) {
    for (const [k, v] of Object.entries(attrs)) {
      if (v === undefined || v === null || v === false) continue;
      if (k === 'text') e.textContent = v;
      else e.setAttribute(k, v === true ? '' : v);
    }
  }
  return e;
}

// Adds the icon font classes to every `icon-NAME` element below root; used
// after inserting HTML the server marked as HTML.
export function mapIcons(root) {
  for (const i of root.querySelectorAll('[class*="icon-"]')) {
    for (const c of [...i.classList]) {
      if (c.startsWith('icon-')) i.classList.add(...iconClass(c.slice(5)).split(' '));
    }
  }
}

const ICON_PREFIX = /^\s*<i\s+class\s*=\s*"([^"]*)"(?:\s+style\s*=\s*"([^"]*)")?\s*>\s*<\/i>/i;
const ICON_NAME = /^icon-[a-z0-9-]+$/;

// Renders a plain-text caption that may begin with one or more
// `<i class="icon-NAME"></i>` prefixes: the icons become elements, the rest
// is text and never interpreted as HTML.
export function setCaption(target, caption) {
  target.replaceChildren();
  let rest = String(caption ?? '');
  let m;
  while ((m = ICON_PREFIX.exec(rest))) {
    // Only icon names are taken from a caption: no style or other attribute
    // (a caption may be a custom field's title typed by a user).
    const i = el('i', 't-icon');
    for (const c of m[1].split(/\s+/)) {
      if (ICON_NAME.test(c)) i.className += ' ' + iconClass(c.slice(5));
    }
    target.append(i);
    rest = rest.slice(m[0].length);
  }
  if (rest) target.append(el('span', 't-caption-text', { text: rest }));
}

// Plain text of a caption, without the icon prefix (for tooltips, menus).
export function captionText(caption) {
  let rest = String(caption ?? '');
  let m;
  while ((m = ICON_PREFIX.exec(rest))) rest = rest.slice(m[0].length);
  return rest;
}

// Sets an inner HTML the server sent as HTML by design, maps its icons and
// runs its scripts (inserting HTML alone never runs <script> elements).
export function setHtml(target, html) {
  target.innerHTML = html ?? '';
  mapIcons(target);
  for (const old of target.querySelectorAll('script')) {
    const s = document.createElement('script');
    for (const a of old.attributes) s.setAttribute(a.name, a.value);
    s.textContent = old.textContent;
    old.replaceWith(s);
  }
}

// HTML that users wrote (article bodies, comments): cleaned by DOMPurify
// before it reaches the page, so that no script, event handler or
// javascript: link in it ever runs. Without the cleaner the text is shown
// as plain text rather than trusted.
export function safeHtml(target, html) {
  const purify = window.DOMPurify;
  if (!purify || typeof purify.sanitize !== 'function') {
    target.textContent = html ?? '';
    return;
  }
  target.replaceChildren(purify.sanitize(String(html ?? ''), {
    RETURN_DOM_FRAGMENT: true,
    FORBID_TAGS: ['style', 'form', 'input', 'button', 'textarea', 'select'],
  }));
  // Links written in an article open outside the application.
  for (const a of target.querySelectorAll('a[href]')) {
    a.setAttribute('target', '_blank');
    a.setAttribute('rel', 'noopener noreferrer');
  }
}

export function px(v) {
  return typeof v === 'number' ? v + 'px' : v;
}

// ajaxRequest's ["k=v", ...] into an object; a value keeps any '=' or '&'.
export function parsePairs(list) {
  const out = {};
  for (const item of list || []) {
    const text = String(item);
    const at = text.indexOf('=');
    if (at < 0) out[text] = '';
    else out[text.slice(0, at)] = text.slice(at + 1);
  }
  return out;
}

// A link's data-p attribute: "k=v&k2=v2", values URL-encoded where needed.
export function parseLinkParams(text) {
  const decode = s => { try { return decodeURIComponent(s); } catch { return s; } };
  const out = {};
  for (const part of String(text || '').split('&')) {
    if (!part) continue;
    const at = part.indexOf('=');
    if (at < 0) out[decode(part)] = '';
    else out[decode(part.slice(0, at))] = decode(part.slice(at + 1));
  }
  return out;
}
