#!/usr/bin/env python3
"""The save server [unison] talks to, for the tests: info, down and up as the engine expects them.

Files live under $VELISTO_SYNC_STORE/APPNAME/ID/FILENAME; a file's modification time is its time on the
server. The first folder of the request path may name a fault ("/500/sync" ...); "/sync" behaves.
Each GET target is appended to requests.log; the last upload's fields go to last_upload.txt.
Prints the port it listens on (127.0.0.1) as its first line. Given a certificate and its key as
arguments it answers over TLS.
"""
import email
import email.policy
import http.server
import os
import socketserver
import ssl
import sys
import time
import urllib.parse

ROOT = os.environ['VELISTO_SYNC_STORE']
PASSWORD = 'p&ss w%rd'


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.1'

    def log_message(self, *args):
        pass

    def reply(self, status, body, content_type='text/plain'):
        self.send_response(status)
        self.send_header('Content-Type', content_type)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def fault(self):
        parts = urllib.parse.urlsplit(self.path).path.strip('/').split('/')
        return parts[0] if len(parts) > 1 else ''

    def stored(self, fields):
        for key in ('appname', 'id', 'filename'):
            value = fields.get(key, '')
            if not value or '/' in value or value in ('.', '..'):
                return None
        return os.path.join(ROOT, fields['appname'], fields['id'], fields['filename'])

    def do_GET(self):
        with open(os.path.join(ROOT, 'requests.log'), 'a') as log:
            log.write(self.path + '\n')
        fault = self.fault()
        # strict: a pass sent without its "&" encoded would split into another field.
        fields = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(self.path).query, keep_blank_values=True))
        mode = fields.get('mode')
        if fault == 'hanginfo' or (fault == 'hang' and mode == 'down'):
            time.sleep(30)
            return
        if mode == 'info' and fault == 'ngonly':
            return self.reply(200, b'NG')
        if mode == 'info' and fault == 'garbage':
            return self.reply(200, b'<html>busy</html>', 'text/html')
        if fields.get('pass') != PASSWORD:
            return self.reply(200, b'NG,wrong password')
        path = self.stored(fields)
        if path is None:
            return self.reply(200, b'NG,bad name')
        if mode == 'info':
            seconds = int(os.stat(path).st_mtime) if os.path.isfile(path) else 0
            return self.reply(200, b'OK,%d\r\n' % seconds)
        if mode != 'down':
            return self.reply(200, b'NG,bad mode')
        with open(path, 'rb') as stream:
            data = stream.read()
        if fault == '500':
            return self.reply(500, b'<html><body>Internal Server Error</body></html>', 'text/html')
        if fault == 'html':
            return self.reply(200, b'<html><body>Down for maintenance</body></html>', 'text/html')
        if fault == 'empty':
            return self.reply(200, b'', 'application/octet-stream')
        if fault == 'emptychunked':
            self.wfile.write(b'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n')
            self.wfile.flush()
            return
        if fault == 'bothframings':
            # Read by its length, the body is an empty chunked one and most of the file after it.
            self.wfile.write(b'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: %d\r\n\r\n0\r\n\r\n'
                             % len(data) + data[:len(data) - 5])
            self.wfile.flush()
            self.close_connection = True
            return
        if fault == 'twolengths':
            self.wfile.write(b'HTTP/1.1 200 OK\r\nContent-Length: 0\r\nContent-Length: 5\r\n\r\n' + data[:5])
            self.wfile.flush()
            self.close_connection = True
            return
        if fault == 'status2000':
            # A status of four digits, whose first three read as 200.
            self.wfile.write(b'HTTP/1.1 2000 OK\r\nContent-Length: %d\r\n\r\n' % len(data) + data)
            self.wfile.flush()
            self.close_connection = True
            return
        if fault == 'chunkedcapital':
            self.wfile.write(b'HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n%x\r\n' % len(data) + data
                             + b'\r\n0\r\n\r\n')
            self.wfile.flush()
            return
        if fault == 'lengthblanks':
            self.wfile.write(b'HTTP/1.1 200 OK\r\nContent-Length:\t%d \r\n\r\n' % len(data) + data)
            self.wfile.flush()
            return
        if fault == 'half':
            self.send_response(200)
            self.send_header('Content-Length', str(len(data)))
            self.end_headers()
            self.wfile.write(data[:len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
            return
        return self.reply(200, data, 'application/octet-stream')

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length') or 0))
        head = b'Content-Type: ' + self.headers.get('Content-Type', '').encode() + b'\r\n\r\n'
        message = email.message_from_bytes(head + body, policy=email.policy.HTTP)
        order, fields, upload_name, upload_type = [], {}, '', ''
        for part in message.iter_parts():
            name = part.get_param('name', header='content-disposition')
            order.append(name)
            payload = part.get_payload(decode=True)
            if part.get_filename() is not None:
                upload_name, upload_type = part.get_filename(), part.get_content_type()
                fields[name] = payload
            else:
                fields[name] = payload.decode('utf-8', 'replace')
        with open(os.path.join(ROOT, 'last_upload.txt'), 'w') as log:
            log.write('order=%s\n' % ','.join(order))
            for key in ('mode', 'appname', 'id', 'filename', 'filetime'):
                log.write('%s=%s\n' % (key, fields.get(key, '')))
            log.write('upload_name=%s\nupload_type=%s\n' % (upload_name, upload_type))
        fault = self.fault()
        if fault == 'upng':
            return self.reply(200, b'NG,disk full')
        if fault == 'upgarbage':
            return self.reply(200, b'<html>stored?</html>', 'text/html')
        if fields.get('pass') != PASSWORD:
            return self.reply(200, b'NG,wrong password')
        path = self.stored(fields)
        if fields.get('mode') != 'up' or path is None or not isinstance(fields.get('file'), bytes):
            return self.reply(200, b'NG,bad upload')
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'wb') as stream:
            stream.write(fields['file'])
        seconds = int(fields['filetime'])
        os.utime(path, (seconds, seconds))
        return self.reply(200, b'OK,stored' if fault == 'upokmore' else b'OK')


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


server = Server(('127.0.0.1', 0), Handler)
if len(sys.argv) > 2:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
