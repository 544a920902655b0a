# An HTTP(S) server on 127.0.0.1 for the tests of the online-service clients.
#   http_peer.py REPLIES [CERT KEY]
# REPLIES is a JSON file: a list of {"status": int, "body": text, "hold": bool}; request i gets reply i (the
# last one once the list is used up). A held reply waits until a "release" line arrives on standard input.
# Prints "port N", then one JSON line per request (method, path, fields, body in hex) before replying.
# Ends when standard input ends; every wait is bounded.
import http.server
import json
import os
import ssl
import sys
import threading

replies = json.load(open(sys.argv[1]))
released = threading.Event()
out_lock = threading.Lock()
count = 0


class Handler(http.server.BaseHTTPRequestHandler):
    def handle_one(self):
        global count
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        with out_lock:
            reply = replies[min(count, len(replies) - 1)]
            count += 1
            sys.stdout.write(json.dumps({"method": self.command, "path": self.path,
                                         "fields": list(self.headers.items()), "body": body.hex()}) + "\n")
            sys.stdout.flush()
        if reply.get("hold"):
            released.wait(30)
        data = reply.get("body", "").encode()
        self.send_response(reply.get("status", 200))
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = do_POST = do_PUT = handle_one

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass


server = Server(("127.0.0.1", 0), Handler)
server.timeout = 10
if len(sys.argv) > 3:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    server.socket = context.wrap_socket(server.socket, server_side=True)
sys.stdout.write("port %d\n" % server.server_address[1])
sys.stdout.flush()
threading.Thread(target=server.serve_forever, daemon=True).start()
for line in sys.stdin:
    if line.strip() == "release":
        released.set()
released.set()
os._exit(0)
