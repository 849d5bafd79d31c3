// Page entry: reads what the server put into the page shell
// (window.TAVRIN_BOOT), exposes the functions scripts from the server may
// call, and starts the session.
import { Ui } from './ui.js';

const boot = (typeof window.TAVRIN_BOOT === 'object' && window.TAVRIN_BOOT) || {};
const ui = new Ui(document.getElementById('tavrin-root'), String(boot.token || ''), boot.messages || {});
if (boot.title) document.title = boot.title;

// (page width, page height, window width, window height); zeros on failure.
window.getPageSize = function getPageSize() {
  try {
    const d = document.documentElement;
    const b = document.body;
    const scrollW = Math.max(d.scrollWidth, b.scrollWidth);
    const scrollH = Math.max(d.scrollHeight, b.scrollHeight);
    return [Math.min(scrollW, window.innerWidth), Math.max(scrollH, window.innerHeight),
      window.innerWidth, window.innerHeight];
  } catch {
    return [0, 0, 0, 0];
  }
};

window.ajaxRequest = (control, eventName, params) => ui.ajaxRequest(control, eventName, params);

window.tavrin = {
  ajaxRequest: window.ajaxRequest,
  // Opens a popup menu at page coordinates.
  popupMenu: (id, x, y) => ui.popup(id, x, y),
  control: id => ui.resolve(id),
  // True when no request is running or waiting (used by the browser tests).
  idle: () => ui.conn.idle,
};

ui.start();
