#!/usr/bin/env python3
"""Signed-in sessions working the customer list through the web front end of
`scripts/cluster`, before and during the loss of one database node and of
one app instance.

  bench/cluster/cluster_load.py [--sessions 20] [--phase 30] [--think 1.0]
                                [--customers 20000] [--save-every 3]
  bench/cluster/cluster_load.py --burst stop|kill|freeze|rejoin [--sessions 4]
                                [--seconds 60]

Needs a running cluster (scripts/cluster up) with the environment it was
started with (TAVRIN_CLUSTER_DIR, TAVRIN_CLUSTER_DB_PORT,
TAVRIN_CLUSTER_WEB_PORT) and the administrator password in
TAVRIN_ADMIN_PASSWORD. Loopback only. Fills CustomerInfo up to --customers
rows (one bulk statement), signs every session in as admin and lets each
work in rounds with a think time: next page, previous page, keyword search,
the row's 修改 and 确定 (a save) every --save-every rounds, search cleared.

Three phases of --phase seconds: all up; the node taking the writes killed
(SIGKILL) at the start of the second; one app instance killed at the start
of the third. Sessions whose instance died are sent the end of their session
and sign in again (counted apart from errors). Prints per phase: events,
p50/p99 latency, errors by cause; and the time from the node's loss to the
first successful save of a session that was open at that moment.

--burst: saves only, from --sessions sessions (4) for --seconds (60), each
session adding a customer of its own (名称, 联系电话) and then changing its
phone, while the node taking the writes is
  stop    stopped cleanly at 10 s and started again at 30 s,
  kill    killed (SIGKILL) at 10 s, started again after the burst,
  freeze  frozen (SIGSTOP) at 10 s for 15 s,
  rejoin  killed before the burst and started again (from its recovered
          position) at 10 s, while the others take the writes.
Afterwards, with every node synced, each save is looked for on every node
(over its own socket, not through the balancer): acknowledged saves present
everywhere, acknowledged saves stored wrong (missing on a node, another
phone, twice, or a customer with no name), refused saves (and of those, how
many were stored all the same), the longest wait, how often the writer
changed, and the state transfers the nodes' logs show (IST or full copy).
Figures only: nothing here passes or fails.
"""
import argparse
import http.client
import json
import os
import random
import re
import signal
import socket
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CLUSTER_DIR = os.environ.get('TAVRIN_CLUSTER_DIR', os.path.join(ROOT, 'var/cluster'))
DB_PORT = int(os.environ.get('TAVRIN_CLUSTER_DB_PORT', '3400'))
WEB_PORT = int(os.environ.get('TAVRIN_CLUSTER_WEB_PORT', '8400'))
BOOT = re.compile(r'<script type="application/json" id="tavrin-boot">(.*?)</script>', re.S)


def db(statement):
    env = dict(os.environ, MYSQL_PWD=open(os.path.join(CLUSTER_DIR, 'db-password')).read().strip())
    out = subprocess.run(['mariadb', '--no-defaults', '-N', '-B', '-h', '127.0.0.1', '-P', str(DB_PORT),
                          '-u', 'tavrin', 'tavrincrm', '-e', statement],
                         env=env, check=True, capture_output=True, text=True).stdout
    return [line.split('\t') for line in out.splitlines()]


class Ended(Exception):
    pass


class Failed(Exception):
    pass


class Tab:
    """One browser tab: the balancer's cookie, the session's id and token,
    and the client's copy of the controls the server created."""

    def __init__(self, password):
        self.password = password
        self.cookie = ''
        self.conn = None
        self.error_texts = []   # error message boxes not yet counted

    def request(self, method, path, body=None, headers=None):
        headers = dict(headers or {})
        if self.cookie:
            headers['Cookie'] = self.cookie
        for attempt in range(2):
            if self.conn is None:
                self.conn = http.client.HTTPConnection('127.0.0.1', WEB_PORT, timeout=120)
            try:
                self.conn.request(method, path, body=body, headers=headers)
                res = self.conn.getresponse()
                data = res.read()
                break
            except (ConnectionError, http.client.HTTPException, OSError) as e:
                self.conn.close()
                self.conn = None
                if attempt or method != 'GET':
                    raise Failed('transport: ' + type(e).__name__)
        for name, value in res.getheaders():
            if name.lower() == 'set-cookie' and value.startswith('SRV='):
                self.cookie = value.split(';')[0]
        return res.status, data

    def sign_in(self):
        self.ctls, self.tops, self.modals, self.values, self.seq = {}, [], [], {}, 0
        status, page = self.request('GET', '/')
        if status != 200:
            raise Failed('GET / status %d' % status)
        boot = json.loads(BOOT.search(page.decode()).group(1))
        self.session, self.token = boot['session'], boot['token']
        self.send('', 'start', {'width': 1600, 'height': 900, 'userAgent': 'cluster_load'})
        panel = self.find('', 'PanelLoginInfo')
        if panel:
            self.send(panel, 'ajax', {'event': 'PostWindowSize', 'width': '1600', 'height': '900'})
        self.values[self.find('', 'edtUserId')] = 'admin'
        self.values[self.find('', 'edtUserPass')] = self.password
        self.send(self.find('FormSysLogin', 'btnOK'), 'click', {})
        self.list = self.find('', 'FrameCustomerList')
        self.grid = self.find(self.list, 'UniDBGrid1')
        self.search = self.find(self.list, 'btnSearch')
        self.keyword = self.find(self.list, 'edtSearchText')
        if not (self.grid and self.search and self.keyword):
            raise Failed('the customer list did not open')
        self.instance = self.cookie

    def find(self, scope, name):
        if scope == '':
            todo = list(self.tops)
        else:
            sid = scope if scope in self.ctls else self.find('', scope)
            if not sid:
                return ''
            todo = list(self.ctls[sid]['children'])
        i = 0
        while i < len(todo):
            c = self.ctls.get(todo[i])
            if c:
                if c['name'] == name:
                    return todo[i]
                todo.extend(c['children'])
            i += 1
        return ''

    def register(self, control, parent):
        cid = control.get('id', '')
        self.forget(cid)
        children = []
        for child in control.get('children', []):
            children.append(child.get('id', ''))
            self.register(child, cid)
        self.ctls[cid] = {'name': control.get('name', ''), 'parent': parent, 'children': children,
                          'props': control.get('props', {})}

    def forget(self, cid):
        c = self.ctls.pop(cid, None)
        if c:
            for child in c['children']:
                self.forget(child)

    def unlink(self, cid):
        c = self.ctls.get(cid)
        if not c:
            return
        siblings = self.tops if not c['parent'] else self.ctls.get(c['parent'], {'children': []})['children']
        if cid in siblings:
            siblings.remove(cid)

    def apply(self, ops):
        boxes = []
        for op in ops:
            kind = op.get('op')
            if kind == 'create':
                control = op['control']
                cid, parent = control.get('id', ''), op.get('parent') or ''
                self.unlink(cid)
                self.register(control, parent)
                siblings = self.tops if not parent else self.ctls.setdefault(
                    parent, {'name': '', 'parent': '', 'children': [], 'props': {}})['children']
                index = op.get('index', -1)
                if isinstance(index, int) and 0 <= index <= len(siblings):
                    siblings.insert(index, cid)
                else:
                    siblings.append(cid)
            elif kind == 'update':
                c = self.ctls.get(op.get('id', ''))
                if c:
                    c['props'].update(op.get('props', {}))
            elif kind == 'remove':
                cid = op.get('id', '')
                self.unlink(cid)
                self.forget(cid)
                if cid in self.modals:
                    self.modals.remove(cid)
            elif kind == 'show':
                if op.get('modal') and op.get('id') not in self.modals:
                    self.modals.append(op.get('id'))
            elif kind == 'hide':
                if op.get('id') in self.modals:
                    self.modals.remove(op.get('id'))
            elif kind == 'session':
                self.session = op.get('id', self.session)
                self.token = op.get('token', self.token)
            elif kind == 'message':
                boxes.append((op.get('id', ''), op.get('kind', ''), op.get('text', '')))
            elif kind == 'end':
                raise Ended(op.get('reason', ''))
        return boxes

    def send(self, cid, name, params):
        self.seq += 1
        body = json.dumps({'seq': self.seq, 'values': self.values,
                           'event': {'id': cid, 'name': name, 'params': params}})
        self.values = {}
        status, data = self.request('POST', '/api/event', body.encode(), {
            'Content-Type': 'application/json', 'X-Tavrin-Session': self.session, 'X-Tavrin-Token': self.token})
        if 400 <= status < 500:
            # The instance does not know the session: the browser shows the
            # ended page.
            raise Ended('HTTP %d' % status)
        if status != 200:
            raise Failed('HTTP %d' % status)
        boxes = self.apply(json.loads(data).get('ops', []))
        messages = []
        for box, kind, text in boxes:
            messages.append((kind, text))
            if kind == 'error':
                self.error_texts.append(text)
            self.send(box, 'answer', {'result': 'ok'})
        return messages

    def grid_props(self):
        return self.ctls[self.grid]['props']


class Recorder:
    def __init__(self):
        self.lock = threading.Lock()
        self.events = []    # (start time, ms, kind, ok)
        self.errors = []    # (time, cause)
        self.saves = []     # (start time, end time, ok, session number)
        self.ended = []     # times a session was ended by the loss of its instance
        self.probe = []     # the probe session's saves: (start, end, ok)

    def event(self, start, kind, ok, tab=None):
        with self.lock:
            self.events.append((start, (time.monotonic() - start) * 1000, kind, ok))
            if tab is not None and kind != 'save':
                for text in tab.error_texts:
                    self.errors.append((time.monotonic(), '%s: message %s' % (kind, text)))
            if tab is not None:
                tab.error_texts.clear()

    def error(self, cause):
        with self.lock:
            self.errors.append((time.monotonic(), cause))


def work(number, args, rec, stop, ready):
    rng = random.Random(number)
    tab = Tab(args.password)
    signed_in = False
    while not stop.is_set():
        try:
            if not signed_in:
                tab.sign_in()
                signed_in = True
                ready.release()
            rnd = 0
            while not stop.is_set():
                rnd += 1
                props = tab.grid_props()
                pages = max(1, (props.get('total', 0) + props.get('pageSize', 20) - 1) // props.get('pageSize', 20))
                for delta in (1, -1):
                    time.sleep(args.think * rng.uniform(0.5, 1.5))
                    target = min(max(0, tab.grid_props().get('page', 0) + delta), pages - 1)
                    t = time.monotonic()
                    tab.send(tab.grid, 'page', {'page': target})
                    rec.event(t, 'page', True, tab)
                time.sleep(args.think * rng.uniform(0.5, 1.5))
                tab.values[tab.keyword] = '客户%d' % rng.randint(100, 999)
                t = time.monotonic()
                tab.send(tab.search, 'click', {})
                rec.event(t, 'search', True, tab)
                if rnd % args.save_every == 0:
                    rows = tab.grid_props().get('rows', [])
                    if rows:
                        key = rng.choice(rows).get('key', '')
                        time.sleep(args.think * rng.uniform(0.5, 1.5))
                        t = time.monotonic()
                        tab.send(tab.grid, 'ajax', {'event': 'ModifyRecord', 'ID': key})
                        rec.event(t, 'open dialog', True, tab)
                        if not tab.modals:
                            raise Failed('the customer dialog did not open')
                        dialog = tab.modals[-1]
                        time.sleep(args.think * rng.uniform(0.5, 1.5))
                        t = time.monotonic()
                        messages = tab.send(tab.find(dialog, 'btnOK'), 'click', {})
                        ok = dialog not in tab.modals and not any(k == 'error' for k, _ in messages)
                        rec.event(t, 'save', ok, tab)
                        with rec.lock:
                            rec.saves.append((t, time.monotonic(), ok, number))
                        if not ok:
                            rec.error('save refused: ' + '; '.join(text for _, text in messages))
                            if dialog in tab.modals:
                                tab.send(tab.find(dialog, 'btnCancel'), 'click', {})
                time.sleep(args.think * rng.uniform(0.5, 1.5))
                tab.values[tab.keyword] = ''
                t = time.monotonic()
                tab.send(tab.search, 'click', {})
                rec.event(t, 'search', True, tab)
        except Ended as e:
            with rec.lock:
                rec.ended.append(time.monotonic())
            rec.error('session ended (%s)' % e)
            signed_in = False
            time.sleep(1)  # a user reads the ended page before signing in again
        except Failed as e:
            rec.error(str(e))
            time.sleep(0.5)
        except Exception as e:  # an answer this script does not understand
            rec.error('%s: %s' % (type(e).__name__, e))
            signed_in = False
            time.sleep(0.5)


def probe(args, rec, stop, ready):
    """One more open session that saves the same customer again and again
    (0.2 s apart): when saving works again after the node's loss."""
    tab = Tab(args.password)
    tab.sign_in()
    ready.release()
    key = tab.grid_props().get('rows', [{}])[0].get('key', '')
    while not stop.is_set():
        t = time.monotonic()
        ok = False
        try:
            tab.send(tab.grid, 'ajax', {'event': 'ModifyRecord', 'ID': key})
            if tab.modals:
                dialog = tab.modals[-1]
                messages = tab.send(tab.find(dialog, 'btnOK'), 'click', {})
                ok = dialog not in tab.modals and not any(k == 'error' for k, _ in messages)
                if dialog in tab.modals:
                    tab.send(tab.find(dialog, 'btnCancel'), 'click', {})
        except Ended:
            try:
                tab.sign_in()
            except Exception:
                time.sleep(1)
        except Exception:
            pass
        with rec.lock:
            rec.probe.append((t, time.monotonic(), ok))
        time.sleep(0.2)


def pct(values, q):
    if not values:
        return 0.0
    values = sorted(values)
    return values[min(len(values) - 1, max(0, int(q * len(values) + 0.999999) - 1))]


def writer_node():
    return db('select @@wsrep_node_name')[0][0]


def pid_of(path):
    with open(path) as f:
        return int(f.read().strip())


# ---- bursts of saves ----

def node_sql(n, statement):
    """Rows of a statement run on node n itself, over its socket."""
    out = subprocess.run(['mariadb', '--no-defaults', '-N', '-B', '--default-character-set=utf8mb4',
                          '--socket', os.path.join(CLUSTER_DIR, 'node%d' % n, 'mysqld.sock'), '-uroot',
                          'tavrincrm', '-e', statement], check=True, capture_output=True, text=True,
                         timeout=30).stdout
    return [line.split('\t') for line in out.splitlines()]


def node_synced(n):
    try:
        rows = node_sql(n, "select variable_value from information_schema.global_status "
                           "where variable_name in ('wsrep_local_state', 'wsrep_cluster_status') "
                           "order by variable_name")
        return [r[0] for r in rows] == ['Primary', '4']
    except (subprocess.SubprocessError, OSError):
        return False


def balancer_states():
    """Database servers as the balancer sees them: {'node1': 'UP', ...}."""
    s = socket.socket(socket.AF_UNIX)
    s.settimeout(5)
    s.connect(os.path.join(CLUSTER_DIR, 'haproxy.sock'))
    s.sendall(b'show stat\n')
    data = b''
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    s.close()
    states = {}
    for line in data.decode().splitlines():
        f = line.split(',')
        if len(f) > 20 and f[0] == 'database' and f[1].startswith('node'):
            states[f[1]] = f[17]
    return states


def wait_ready(balancer=True, limit=180):
    """Until every node is synced (and, with balancer, the balancer has every node up)."""
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if all(node_synced(n) for n in (1, 2, 3)) and (
                not balancer or all(v == 'UP' for v in balancer_states().values())):
            return
        time.sleep(1)
    sys.exit('the cluster did not get ready within %d s' % limit)


def cluster(*args):
    subprocess.run([os.path.join(ROOT, 'scripts', 'cluster')] + list(args), check=True, timeout=900)


def log_sizes():
    paths = [os.path.join(CLUSTER_DIR, 'node%d' % n, 'error.log') for n in (1, 2, 3)]
    paths.append(os.path.join(CLUSTER_DIR, 'haproxy.log'))
    return {p: os.path.getsize(p) if os.path.exists(p) else 0 for p in paths}


def log_since(path, offset):
    with open(path, 'rb') as f:
        f.seek(offset)
        return f.read().decode(errors='replace').splitlines()


def burst_save(tab, rec, number, kind, name, phone, opener):
    """Opens a customer dialog with opener, fills what it shows, presses 确定.
    Returns whether the save was acknowledged (the dialog closed without an
    error message)."""
    t = time.monotonic()
    ack, cause, missing = False, '', []
    try:
        messages = opener()
        dialog = tab.modals[-1] if tab.modals else ''
        if not dialog:
            cause = 'no dialog: ' + '; '.join(text for _, text in messages)
        else:
            values = {'fldLinkPhone1': phone}
            if kind == 'add':
                values['fldName'] = name
            for field, value in values.items():
                cid = tab.find(dialog, field)
                if cid:
                    tab.values[cid] = value
                else:
                    missing.append(field)
            # Pressed even when fields are missing, as a person would.
            messages = tab.send(tab.find(dialog, 'btnOK'), 'click', {})
            # "已保存，…" reports a save that went through whatever failed after it.
            saved = any(text.startswith('已保存') for _, text in messages)
            ack = dialog not in tab.modals and (saved or not any(k == 'error' for k, _ in messages))
            if not ack:
                cause = '; '.join(text for _, text in messages) or 'the dialog stayed open'
    except Failed as e:
        cause = str(e)
    finally:
        for dialog in list(tab.modals):
            try:
                tab.send(tab.find(dialog, 'btnCancel'), 'click', {})
            except Exception:
                tab.modals.remove(dialog)
    with rec.lock:
        rec.saves.append({'session': number, 'kind': kind, 'name': name, 'phone': phone, 'start': t,
                          'end': time.monotonic(), 'ack': ack, 'cause': cause, 'missing': missing})
    return ack


def burst_work(number, args, run, rec, stop, ready):
    tab = Tab(args.password)
    signed_in, i = False, 0
    while not stop.is_set():
        try:
            if not signed_in:
                tab.sign_in()
                tab.add = tab.find(tab.list, 'btnAdd')
                signed_in = True
                if ready:
                    ready.release()
                    ready = None
            i += 1
            name = 'burst-%s-%d-%04d' % (run, number, i)
            phone = '139%02d%04d' % (number, i)
            if not burst_save(tab, rec, number, 'add', name, phone + '1',
                              lambda: tab.send(tab.add, 'click', {})):
                continue
            tab.values[tab.keyword] = name
            tab.send(tab.search, 'click', {})
            rows = tab.grid_props().get('rows', [])
            if len(rows) != 1:
                rec.error('search for a saved customer found %d rows' % len(rows))
                continue
            key = rows[0].get('key', '')
            burst_save(tab, rec, number, 'edit', name, phone + '2',
                       lambda: tab.send(tab.grid, 'ajax', {'event': 'ModifyRecord', 'ID': key}))
        except Ended as e:
            rec.error('session ended (%s)' % e)
            signed_in = False
            time.sleep(1)
        except Failed as e:
            rec.error(str(e))
            time.sleep(0.2)
        except Exception as e:
            rec.error('%s: %s' % (type(e).__name__, e))
            signed_in = False
            time.sleep(0.5)


def burst_actions(case, writer, t0, seconds):
    """The failure of the case, on the writer, in time; runs in a thread of its own."""
    n = int(writer[4:])
    pid = lambda: pid_of(os.path.join(CLUSTER_DIR, writer, 'mysqld.pid'))

    def at(second):
        time.sleep(max(0, t0 + second - time.monotonic()))
        return '%5.1f s  ' % (time.monotonic() - t0)

    if case == 'stop':
        print(at(10) + 'stopping %s' % writer, flush=True)
        cluster('stop-node', str(n))
        print(at(20) + 'starting %s again' % writer, flush=True)
        cluster('start-node', str(n))
        print(at(0) + '%s synced' % writer, flush=True)
    elif case == 'kill':
        print(at(10) + 'killing %s' % writer, flush=True)
        os.kill(pid(), signal.SIGKILL)
    elif case == 'freeze':
        p = pid()
        print(at(10) + 'freezing %s' % writer, flush=True)
        os.kill(p, signal.SIGSTOP)
        print(at(25) + 'thawing %s' % writer, flush=True)
        os.kill(p, signal.SIGCONT)
    elif case == 'rejoin':
        print(at(10) + 'starting %s again (it crashed before the burst)' % writer, flush=True)
        cluster('start-node', str(n))
        print(at(0) + '%s synced' % writer, flush=True)


def burst(args):
    run = time.strftime('%H%M%S')
    wait_ready()
    writer = writer_node()
    offsets = log_sizes()
    if args.burst == 'rejoin':
        os.kill(pid_of(os.path.join(CLUSTER_DIR, writer, 'mysqld.pid')), signal.SIGKILL)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            try:
                if writer_node() != writer:
                    break
            except subprocess.SubprocessError:
                pass
            time.sleep(0.5)
        print('killed %s before the burst; the writes go to %s' % (writer, writer_node()))
    rec, stop, ready = Recorder(), threading.Event(), threading.Semaphore(0)
    threads = [threading.Thread(target=burst_work, args=(i, args, run, rec, stop, ready), daemon=True)
               for i in range(args.sessions)]
    for t in threads:
        t.start()
    for _ in threads:
        ready.acquire(timeout=120)
    t0, wall0 = time.monotonic(), time.time()
    action = threading.Thread(target=burst_actions, args=(args.burst, writer, t0, args.seconds))
    action.start()
    time.sleep(args.seconds)
    stop.set()
    for t in threads:
        t.join(timeout=130)
    t_end = time.monotonic()
    action.join()
    if args.burst == 'kill':
        cluster('start-node', writer[4:])
    wait_ready(balancer=False)

    saves = rec.saves
    acked = [s for s in saves if s['ack']]
    refused = [s for s in saves if not s['ack']]
    # What each node holds of this run.
    since = time.strftime('%Y-%m-%d %H:%M:%S', time.localtime(wall0 - 120))
    held = {}
    for n in (1, 2, 3):
        rows = node_sql(n, "select Name, ifnull(LinkPhone1, ''), count(*) from CustomerInfo "
                           "where Name like 'burst-%s-%%' group by Name, LinkPhone1" % run)
        held[n] = {}
        for name, phone, count in rows:
            held[n].setdefault(name, []).extend([phone] * int(count))
        held[n][''] = int(node_sql(n, "select count(*) from CustomerInfo where ifnull(Name, '') = '' "
                                      "and CreateTime >= '%s'" % since)[0][0])
    edits = {s['name']: s for s in saves if s['kind'] == 'edit'}
    everywhere, wrong, refused_stored = 0, [], 0
    for s in acked:
        if s['kind'] == 'add':
            edit = edits.get(s['name'])
            allowed = {s['phone']} if not edit else (
                {edit['phone']} if edit['ack'] else {s['phone'], edit['phone']})
        else:
            allowed = {s['phone']}
        ok = all(held[n].get(s['name']) and len(held[n][s['name']]) == 1
                 and held[n][s['name']][0] in allowed for n in (1, 2, 3))
        if ok:
            everywhere += 1
        else:
            wrong.append('%s %s: %s' % (s['kind'], s['name'], {n: held[n].get(s['name']) for n in (1, 2, 3)}))
    for s in refused:
        if s['kind'] == 'add' and any(held[n].get(s['name']) for n in (1, 2, 3)):
            refused_stored += 1
        elif s['kind'] == 'edit' and any(s['phone'] in (held[n].get(s['name']) or []) for n in (1, 2, 3)):
            refused_stored += 1
    nameless = max(held[n][''] for n in (1, 2, 3))
    if nameless:
        wrong.append('%d customers with no name' % nameless)

    # Each join ends in JOINER -> JOINED; it was a full copy when the
    # transfer script says so, an increment otherwise.
    changes, full, joins = [], 0, 0
    for path, offset in offsets.items():
        for line in log_since(path, offset):
            if 'Server database/' in line:
                changes.append(line[11:19] + ' ' + line.split('Server database/')[1].split(',')[0])
            if 'SST completed on joiner' in line:
                full += 1
            if 'Shifting JOINER -> JOINED' in line:
                joins += 1
    incremental = joins - full
    waits = [s['end'] - s['start'] for s in saves]
    print('\ncase %s (writer %s), %d sessions, %.0f s' % (args.burst, writer, args.sessions, t_end - t0))
    print('  saves %d: acknowledged %d, present on every node %d, stored wrong %d; refused %d '
          '(stored all the same %d)' % (len(saves), len(acked), everywhere, len(wrong), len(refused),
                                        refused_stored))
    print('  longest wait %.2f s (acknowledged %.2f s); dialogs that showed no field: %d'
          % (max(waits or [0]), max([s['end'] - s['start'] for s in acked] or [0]),
             sum(1 for s in saves if s['missing'])))
    print('  state transfers: %d incremental, %d full copies' % (incremental, full))
    print('  balancer: ' + ('; '.join(changes) or 'no change'))
    causes = {}
    for s in refused:
        causes[s['cause']] = causes.get(s['cause'], 0) + 1
    for _, cause in rec.errors:
        causes[cause] = causes.get(cause, 0) + 1
    for cause, count in sorted(causes.items(), key=lambda x: -x[1]):
        print('  %4d x %s' % (count, cause))
    for line in wrong[:20]:
        print('  wrong: ' + line)
    print('| %s | %d | %d | %d | %d | %d | %.2f | %d IST, %d SST |' % (
        args.burst, len(saves), len(acked), everywhere, len(wrong), len(refused), max(waits or [0]),
        incremental, full))


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--sessions', type=int, default=20)
    p.add_argument('--phase', type=float, default=30)
    p.add_argument('--think', type=float, default=1.0)
    p.add_argument('--customers', type=int, default=20000)
    p.add_argument('--save-every', type=int, default=3)
    p.add_argument('--burst', choices=['stop', 'kill', 'freeze', 'rejoin'])
    p.add_argument('--seconds', type=float, default=60)
    args = p.parse_args()
    args.password = os.environ.get('TAVRIN_ADMIN_PASSWORD', '')
    if not args.password:
        sys.exit('TAVRIN_ADMIN_PASSWORD is not set')
    if args.burst:
        args.sessions = max(1, min(args.sessions if '--sessions' in sys.argv else 4, 50))
        args.seconds = max(20.0, min(args.seconds, 300.0))
        return burst(args)
    args.sessions = max(1, min(args.sessions, 200))

    have = int(db('select count(*) from CustomerInfo')[0][0])
    if have < args.customers:
        db("insert into CustomerInfo (Name, UserCode, LinkMan1, LinkPhone1, CreateUserCode, CreateTime, ModifyTime) "
           "select concat('客户', seq), 'admin', concat('联系人', seq), concat('139', lpad(seq, 8, '0')), 'admin', "
           "now() - interval seq minute, now() from seq_1_to_%d" % (args.customers - have))
    print('customers: %s' % db('select count(*) from CustomerInfo')[0][0])

    rec, stop, ready = Recorder(), threading.Event(), threading.Semaphore(0)
    threads = [threading.Thread(target=work, args=(i, args, rec, stop, ready), daemon=True)
               for i in range(args.sessions)]
    threads.append(threading.Thread(target=probe, args=(args, rec, stop, ready), daemon=True))
    for t in threads:
        t.start()
        time.sleep(0.05)
    for _ in threads:
        ready.acquire(timeout=120)
    print('%d sessions and the probe signed in' % args.sessions)

    t0 = time.monotonic()
    time.sleep(args.phase)
    writer = writer_node()
    t_node = time.monotonic()
    os.kill(pid_of(os.path.join(CLUSTER_DIR, writer, 'mysqld.pid')), signal.SIGKILL)
    print('killed database node %s (the writer)' % writer)
    time.sleep(args.phase)
    t_app = time.monotonic()
    app = 'app1'
    os.kill(pid_of(os.path.join(CLUSTER_DIR, app, 'tavrin-crm.pid')), signal.SIGKILL)
    print('killed app instance %s' % app)
    time.sleep(args.phase)
    stop.set()
    t_end = time.monotonic()
    for t in threads:
        t.join(timeout=130)

    phases = [('all up', t0, t_node), ('writer node lost', t_node, t_app), ('and app1 lost', t_app, t_end)]
    print('\n%-18s %7s %8s %8s %8s %8s %7s %7s' % ('phase', 'events', 'p50 ms', 'p90 ms', 'p99 ms', 'max ms',
                                                     'errors', 'ended'))
    for name, a, b in phases:
        lat = [ms for start, ms, _, _ in rec.events if a <= start < b]
        errs = [c for t, c in rec.errors if a <= t < b and not c.startswith('session ended')]
        ended = [t for t in rec.ended if a <= t < b]
        print('%-18s %7d %8.1f %8.1f %8.1f %8.1f %7d %7d' % (name, len(lat), pct(lat, .5), pct(lat, .9),
                                                           pct(lat, .99), max(lat or [0]), len(errs), len(ended)))
        kinds = {}
        for start, ms, kind, _ in rec.events:
            if a <= start < b:
                kinds.setdefault(kind, []).append(ms)
        for kind, v in sorted(kinds.items()):
            print('    %-14s %5d events  p50 %8.1f  p99 %8.1f' % (kind, len(v), pct(v, .5), pct(v, .99)))
        causes = {}
        for c in errs:
            causes[c] = causes.get(c, 0) + 1
        for c, n in sorted(causes.items(), key=lambda x: -x[1]):
            print('    %4d x %s' % (n, c))
    probe_after = [(start, end, ok) for start, end, ok in rec.probe if end >= t_node]
    first_probe = next((end for start, end, ok in probe_after if ok), None)
    refused = sum(1 for start, end, ok in probe_after if not ok and end < (first_probe or t_end))
    if first_probe is not None:
        print('\nprobe session: first successful save %.2f s after the node\'s loss (%d refused before it)'
              % (first_probe - t_node, refused))
    after = sorted((end, start, ok) for start, end, ok, _ in rec.saves if start >= t_node and end < t_app)
    first_ok = next((end for end, start, ok in after if ok), None)
    if first_ok is not None:
        print('working sessions: first successful save %.2f s after the node\'s loss' % (first_ok - t_node))
    failed = [1 for start, end, ok, _ in rec.saves if not ok and t_node <= start < t_app]
    print('saves refused during the node\'s loss: %d of %d' % (len(failed), len(after)))


if __name__ == '__main__':
    main()
