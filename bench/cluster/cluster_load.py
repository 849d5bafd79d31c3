#!/usr/bin/env python3
"""Signed-in sessions working the customer list through the web front end of
`scripts/cluster`, before and during the loss of one database node and of
one app instance.

  bench/cluster/cluster_load.py [--sessions 20] [--phase 30] [--think 1.0]
                                [--customers 20000] [--save-every 3]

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
first successful save of a session that was open at that moment. Figures
only: nothing here passes or fails.
"""
import argparse
import http.client
import json
import os
import random
import re
import signal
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


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--sessions', type=int, default=20)
    p.add_argument('--phase', type=float, default=30)
    p.add_argument('--think', type=float, default=1.0)
    p.add_argument('--customers', type=int, default=20000)
    p.add_argument('--save-every', type=int, default=3)
    args = p.parse_args()
    args.sessions = max(1, min(args.sessions, 200))
    args.password = os.environ.get('TAVRIN_ADMIN_PASSWORD', '')
    if not args.password:
        sys.exit('TAVRIN_ADMIN_PASSWORD is not set')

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
