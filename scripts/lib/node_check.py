#!/usr/bin/python3
"""HTTP health check of one Galera node for HAProxy (`option httpchk`).

  node_check.py --listen PORT --node HOST:PORT --credentials FILE
                [--bind 127.0.0.1] [--timeout 1.5]

Answers 200 while the node is in the primary component and synced (4) or
donating (2: a mariabackup copy does not stop its writes), 503 otherwise:
a node that merely accepts a login may be joining, cut off or frozen. One
connection to the node is kept and asked per check, so a check costs one
query rather than a client process and a login. The credentials file is a
client option file ([client] user=, password=) of an account that needs no
right at all: it only reads status variables.
"""
import argparse
import configparser
import http.server

import pymysql

QUERY = ("select variable_name, variable_value from information_schema.global_status "
         "where variable_name in ('WSREP_CLUSTER_STATUS', 'WSREP_LOCAL_STATE')")
SERVING_STATES = {'2', '4'}


class Node:
    def __init__(self, host, port, user, password, timeout):
        self.args = dict(host=host, port=port, user=user, password=password, connect_timeout=timeout,
                         read_timeout=timeout, write_timeout=timeout, autocommit=True)
        self.conn = None

    def state(self):
        """(cluster status, local state), or None when the node did not answer in time."""
        try:
            if self.conn is None:
                self.conn = pymysql.connect(**self.args)
            with self.conn.cursor() as cur:
                cur.execute(QUERY)
                values = {name.upper(): value for name, value in cur.fetchall()}
            return values.get('WSREP_CLUSTER_STATUS'), values.get('WSREP_LOCAL_STATE')
        except (pymysql.MySQLError, OSError):
            # A frozen node leaves the socket half-read: start afresh.
            if self.conn is not None:
                try:
                    self.conn.close()
                except Exception:
                    pass
            self.conn = None
            return None


def handler_for(node):
    class Check(http.server.BaseHTTPRequestHandler):
        def answer(self, body_wanted):
            state = node.state()
            serving = state is not None and state[0] == 'Primary' and state[1] in SERVING_STATES
            text = ('%s %s\n' % state if state else 'no answer\n').encode()
            self.send_response(200 if serving else 503)
            self.send_header('Content-Type', 'text/plain')
            self.send_header('Content-Length', str(len(text)))
            self.end_headers()
            if body_wanted:
                self.wfile.write(text)

        def do_GET(self):
            self.answer(True)

        def do_HEAD(self):
            self.answer(False)

        def log_message(self, *args):
            pass  # HAProxy logs the changes of state

    return Check


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--listen', type=int, required=True)
    p.add_argument('--bind', default='127.0.0.1')
    p.add_argument('--node', required=True)
    p.add_argument('--credentials', required=True)
    p.add_argument('--timeout', type=float, default=1.5)
    args = p.parse_args()
    ini = configparser.ConfigParser(interpolation=None)
    ini.read(args.credentials)
    host, port = args.node.rsplit(':', 1)
    node = Node(host, int(port), ini['client']['user'], ini['client']['password'], args.timeout)
    server = http.server.HTTPServer((args.bind, args.listen), handler_for(node))
    server.serve_forever()


if __name__ == '__main__':
    main()
