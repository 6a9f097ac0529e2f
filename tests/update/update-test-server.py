#!/usr/bin/env python3
"""update-test-server.py ROOT CERT KEY CHAIN - serves the files below ROOT
over HTTPS on a free port of 127.0.0.1 and prints "ACCEPT 127.0.0.1:PORT".

The server's certificate goes out with the root that issued it (CHAIN), and
connections stay open after an answer (HTTP/1.1): Qt's TLS under Wine drops
the end of a body when the server closes at once after it."""
import functools
import http.server
import ssl
import sys
import tempfile

root, cert, key, chain = sys.argv[1:5]
http.server.SimpleHTTPRequestHandler.protocol_version = "HTTP/1.1"
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=root)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
with tempfile.NamedTemporaryFile("w", suffix=".pem") as full:
    with open(cert) as leaf, open(chain) as issuer:
        full.write(leaf.read() + issuer.read())
    full.flush()
    context.load_cert_chain(full.name, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print("ACCEPT 127.0.0.1:%d" % server.server_address[1], flush=True)
server.serve_forever()
