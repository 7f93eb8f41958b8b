#!/usr/bin/env python3
"""A model server over https for the packaging test: lists one model, notes
each request line in a file, and writes its port to a file once it listens.
Usage: https_model_server.py CERTIFICATE KEY PORT_FILE REQUESTS_FILE"""
import http.server
import json
import ssl
import sys

certificate, key, port_file, requests_file = sys.argv[1:5]


class ModelServer(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(requests_file, "a") as requests:
            requests.write(self.requestline + "\n")
        body = json.dumps({"object": "list", "data": [{"id": "packaged-model", "object": "model"}]}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *arguments):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), ModelServer)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(certificate, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_file + ".part", "w") as port:
    port.write(str(server.server_address[1]))
# Renamed once whole: the test reads it as soon as it appears.
import os
os.rename(port_file + ".part", port_file)
server.serve_forever()
