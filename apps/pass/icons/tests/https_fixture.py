#!/usr/bin/python3
"""A loopback HTTPS server for the site-icon tests: answers from a table of routes and logs
every request as one line "HOST GET PATH".

usage: https_fixture.py CERT KEY ROUTES LOG
ROUTES is a JSON object keyed "HOST PATH" whose values may hold "status" (200), "headers",
"body" (text), "file" (a path), "size" (that many bytes of "x"), "delay" (seconds), "no_length" (the body runs to
the connection's end). Any other
request gets 404. The port goes to standard output; the server ends when standard input closes.
"""
import http.server
import json
import pathlib
import ssl
import sys
import threading
import time

cert, key, routes_path, log_path = sys.argv[1:5]
routes = json.loads(pathlib.Path(routes_path).read_text())
log_lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        host = (self.headers.get("Host") or "").split(":")[0]
        with log_lock, open(log_path, "a") as log:
            log.write(f"{host} GET {self.path} {self.headers.get('User-Agent')}\n")
        route = routes.get(f"{host} {self.path}")
        if route is None:
            route = {"status": 404, "body": "not here"}
        if "delay" in route:
            time.sleep(route["delay"])
        if "file" in route:
            body = pathlib.Path(route["file"]).read_bytes()
        elif "size" in route:
            body = b"x" * route["size"]
        else:
            body = route.get("body", "").encode()
        self.send_response(route.get("status", 200))
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        if route.get("no_length"):
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
print(server.server_address[1], flush=True)
sys.stdin.read()
