// The wire side of the client: one POST /api/event per user action, strictly
// one at a time. Events raised while a request runs wait in a queue; the
// changed input values are collected when a request is sent, so they are as
// fresh as possible and belong to the event that follows them.

export class Connection {
  // hooks: takeValues() -> {id: value}, editMark() -> number (the user's
  //        edits so far), apply(ops, mark) -> Promise,
  //        showRetry(bool), beginMask(event) -> handle, endMask(handle)
  // `session` names this tab's session on every request; `token` proves it.
  constructor(session, token, hooks) {
    this.session = session;
    this.token = token;
    this.hooks = hooks;
    this.seq = 0;
    this.queue = [];
    this.running = false;
    this.stopped = false;
  }

  // Queues an event. `options.mask` is a text shown over `options.maskTarget`
  // (a control view, or null for the page) while the request runs.
  // `options.dedupe` drops the event when an equal one is already waiting
  // (timers must not pile up behind a slow request).
  send(id, name, params = {}, options = {}) {
    if (this.stopped) return;
    if (options.dedupe && this.queue.some(q => q.id === id && q.name === name)) return;
    // What the user had done when he raised the event: its answer must not
    // undo what he does after that, also while the event waits in the queue.
    this.queue.push({ id, name, params, options, mark: this.hooks.editMark() });
    this.pump();
  }

  // The server gave the session a new id and token (sign-in, sign-out).
  renew(session, token) {
    if (session) this.session = String(session);
    if (token) this.token = String(token);
  }

  headers(extra = {}) {
    return { ...extra, 'X-Tavrin-Session': this.session, 'X-Tavrin-Token': this.token };
  }

  // Ends the session on the server when the tab goes away for good.
  endBeacon() {
    if (this.stopped || !this.session || !navigator.sendBeacon) return;
    const body = new URLSearchParams({ session: this.session, token: this.token });
    navigator.sendBeacon('/api/end', body);
  }

  get idle() {
    return !this.running && this.queue.length === 0;
  }

  async pump() {
    if (this.running) return;
    this.running = true;
    try {
      while (this.queue.length && !this.stopped) {
        const item = this.queue.shift();
        const body = {
          seq: ++this.seq,
          // The server takes no value while a message box waits for its
          // answer: changed values wait for the next event.
          values: item.name === 'answer' ? {} : this.hooks.takeValues(),
          event: { id: item.id, name: item.name, params: item.params },
        };
        const mask = this.hooks.beginMask(item.options);
        let answer;
        try {
          answer = await this.post(JSON.stringify(body));
        } finally {
          this.hooks.endMask(mask);
        }
        if (answer && Array.isArray(answer.ops)) await this.hooks.apply(answer.ops, item.mark);
      }
    } finally {
      this.running = false;
      if (this.onIdle && this.idle) this.onIdle();
    }
  }

  // Posts one request, retrying the very same body (same seq) while the server
  // cannot be reached; the server answers a repeated seq with its first answer.
  async post(text) {
    let delay = 500;
    for (let attempt = 0; !this.stopped; attempt++) {
      let response = null;
      try {
        response = await fetch('/api/event', {
          method: 'POST',
          credentials: 'same-origin',
          headers: this.headers({ 'Content-Type': 'application/json' }),
          body: text,
        });
      } catch {
        response = null;
      }
      if (response) {
        const answer = await readJson(response);
        if (answer && Array.isArray(answer.ops)) {
          if (attempt) this.hooks.showRetry(false);
          return answer;
        }
        // A refusal without operations means the session is gone.
        if (response.status >= 400 && response.status < 500) {
          this.hooks.showRetry(false);
          return { ops: [{ op: 'end', reason: 'invalid' }] };
        }
      }
      this.hooks.showRetry(true);
      await new Promise(r => setTimeout(r, delay));
      delay = Math.min(delay * 2, 5000);
    }
    return null;
  }

  stop() {
    this.stopped = true;
    this.queue.length = 0;
  }
}

async function readJson(response) {
  try {
    const type = response.headers.get('Content-Type') || '';
    if (!type.includes('json')) return null;
    return await response.json();
  } catch {
    return null;
  }
}
