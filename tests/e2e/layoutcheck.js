// Layout faults of the shown screen, as a person would see them: two
// visible controls drawn over each other, a control sticking out of the
// window, or a page that scrolls sideways. Controls are the leaves of the
// control tree (containers hold their children by design), cut to what
// their scrolling or clipping ancestors let show.
async function layoutFaults(page) {
  return page.evaluate(() => {
    const faults = [];
    const W = window.innerWidth;
    const scrollWidth = document.scrollingElement.scrollWidth;
    if (scrollWidth !== W) faults.push(`page is ${scrollWidth} px wide in a ${W} px window`);

    const shown = e => {
      if (e.closest('.t-hidden, .t-inactive')) return false;
      const s = getComputedStyle(e);
      if (s.visibility === 'hidden' || s.display === 'none') return false;
      const r = e.getBoundingClientRect();
      return r.width > 0 && r.height > 0;
    };
    const clip = e => {
      let r = e.getBoundingClientRect();
      let box = { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
      for (let a = e.parentElement; a && a !== document.body; a = a.parentElement) {
        const s = getComputedStyle(a);
        if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
        r = a.getBoundingClientRect();
        box = {
          left: Math.max(box.left, r.left), top: Math.max(box.top, r.top),
          right: Math.min(box.right, r.right), bottom: Math.min(box.bottom, r.bottom),
        };
      }
      return box.right - box.left > 1 && box.bottom - box.top > 1 ? box : null;
    };
    const name = e => e.dataset.name || `${e.dataset.kind || e.className}#${e.dataset.cid || ''}`;

    const all = [...document.querySelectorAll('[data-cid], .t-drawer-button, .t-more-button')].filter(shown);
    const leaves = all.filter(e => !all.some(o => o !== e && e.contains(o)));
    const boxes = leaves.map(e => ({ e, r: clip(e) })).filter(b => b.r);
    for (const { e, r } of boxes) {
      if (r.left < -0.5 || r.right > W + 0.5) faults.push(`${name(e)} sticks out (${Math.round(r.left)}..${Math.round(r.right)})`);
    }
    for (let i = 0; i < boxes.length; i++) {
      for (let j = i + 1; j < boxes.length; j++) {
        const a = boxes[i].r;
        const b = boxes[j].r;
        const w = Math.min(a.right, b.right) - Math.max(a.left, b.left);
        const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
        if (w > 1 && h > 1) faults.push(`${name(boxes[i].e)} overlaps ${name(boxes[j].e)}`);
      }
    }
    return faults;
  });
}

module.exports = { layoutFaults };
