// Page entry: reads what the server put into the page shell
// (the boot data block), exposes the page-wide functions (ajaxRequest,
// getPageSize) for the page's libraries, and starts the session.
import { Ui } from './ui.js';
import { pageSize } from './calls.js';

function readBoot() {
  try {
    const data = document.getElementById('tavrin-boot');
    if (data) return JSON.parse(data.textContent) || {};
  } catch (e) {
    console.error('bad boot data', e);
  }
  return {};
}

const boot = readBoot();
const ui = new Ui(document.getElementById('tavrin-root'), String(boot.session || ''), String(boot.token || ''),
  boot.messages || {});
// A closed tab or a page left for another ends its session now; a page kept
// in the back-forward cache keeps it.
window.addEventListener('pagehide', ev => {
  if (!ev.persisted) ui.conn.endBeacon();
});
if (boot.title) document.title = boot.title;

window.getPageSize = pageSize;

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
