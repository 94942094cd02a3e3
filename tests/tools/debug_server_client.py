"""Drives a running game's debug server from outside: every page with curl, refused requests, and a
load of many parallel clients beside a stalled one. Prints RESULT lines; ends the game when done."""
import socket
import subprocess
import sys
import threading
import time

port = int(sys.argv[1])
base = 'http://127.0.0.1:%d' % port


def result(name, value):
    print('RESULT %s=%s' % (name, str(value).replace('\n', '\\n')), flush=True)


def curl(*args):
    out = subprocess.run(['curl', '-s', '-w', '\n%{http_code}', '--max-time', '10'] + list(args),
                         capture_output=True)
    text = out.stdout.decode('utf-8', 'replace')
    body, _, code = text.rpartition('\n')
    return code, body


def lua(name, code):
    return curl('--data-binary', code, base + '/lua/' + name)[1]


def raw_request(request):
    with socket.create_connection(('127.0.0.1', port), timeout=10) as s:
        s.sendall(request)
        got = b''
        while b'\r\n\r\n' not in got:
            piece = s.recv(4096)
            if not piece:
                return got
            got += piece
        head, _, body = got.partition(b'\r\n\r\n')
        length = 0
        for line in head.split(b'\r\n'):
            if line.lower().startswith(b'content-length:'):
                length = int(line.split(b':')[1])
        while len(body) < length:
            piece = s.recv(4096)
            if not piece:
                break
            body += piece
        return head + b'\r\n\r\n' + body


deadline = time.time() + 90
while time.time() < deadline:
    try:
        socket.create_connection(('127.0.0.1', port), timeout=1).close()
        break
    except OSError:
        time.sleep(0.2)

for name, target in [('var_one', '/var/greeting'), ('var_all', '/var'), ('trace', '/trace'),
                     ('memory', '/memory_layer'), ('font_cache', '/font_cache'), ('index', '/'),
                     ('css', '/css/site.css'), ('missing', '/nothing.html')]:
    code, body = curl(base + target)
    result(name, code + ' ' + body)
code, body = curl('-H', 'Origin: http://evil.example', base + '/var/greeting')
result('origin', code)
code, body = curl('-H', 'Host: evil.example', base + '/var/greeting')
result('host', code)
# What an image or a link on a page of another site makes a browser send, and a page of the server itself.
code, body = curl('-H', 'Sec-Fetch-Site: cross-site', base + '/font_cache')
result('cross_site', code)
code, body = curl('-H', 'Referer: http://evil.example/page.html', base + '/font_cache')
result('foreign_referer', code)
code, body = curl('-H', 'Sec-Fetch-Site: same-origin', '-H', 'Referer: ' + base + '/', base + '/var/greeting')
result('same_origin', code + ' ' + body)
code, body = curl('-6', 'http://[::1]:%d/var/greeting' % port)
result('ipv6', code + ' ' + body)
for name, args in [('dotdot_as_is', ['--path-as-is', base + '/../system.ini']),
                   ('dotdot_encoded', [base + '/%2e%2e/system.ini']),
                   ('slash_encoded', [base + '/..%2fsystem.ini']),
                   ('absolute', ['--path-as-is', base + '//etc/passwd'])]:
    code, body = curl(*args)
    result(name, code + (' LEAK' if 'WINDOWS' in body or 'root:' in body else ''))
result('lua', lua('pong', "function pong() engine:setHttpResponse('pong ' .. engine:var('greeting')) end"))
code, body = curl('--data-binary', 'x = 1', base + '/lua')
result('lua_unnamed', code)
ss = subprocess.run(['ss', '-ltnH', 'sport = :%d' % port], capture_output=True, text=True).stdout.split()
result('listening', ' '.join(sorted(w for w in ss if w.endswith(':%d' % port))))


def frames():
    return int(lua('frames', "function frames() engine:setHttpResponse(tostring(counted)) end"))


stalled = socket.create_connection(('127.0.0.1', port))
stalled.sendall(b'GET /var/greeting HT')
start, first = time.time(), frames()
time.sleep(1.5)
idle = (frames() - first) / (time.time() - start)

answered = []
lock = threading.Lock()


def client():
    for _ in range(20):
        try:
            reply = raw_request(b'GET /var/greeting HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n')
        except OSError:
            continue
        if reply.startswith(b'HTTP/1.1 200') and reply.endswith(b'hello'):
            with lock:
                answered.append(1)


threads = [threading.Thread(target=client) for _ in range(50)]
start, first = time.time(), frames()
for t in threads:
    t.start()
for t in threads:
    t.join()
loaded = (frames() - first) / (time.time() - start)
result('load_answered', len(answered))
result('frame_rate', '%.1f %.1f' % (idle, loaded))
stalled.sendall(b'TP/1.1\r\n\r\n')
stalled.settimeout(60)
got = b''
while b'\r\n' not in got:
    piece = stalled.recv(4096)
    if not piece:
        break
    got += piece
result('stalled', got.split(b'\r\n')[0].decode())
stalled.close()
lua('finish', "function finish() engine:debug('driver finished') end")
