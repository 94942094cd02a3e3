// A test certificate authority made by the openssl program, and a Python HTTPS server whose listeners
// show certificates of several kinds; every request a listener reads, every failed handshake and every
// SNI name it sees goes to a log.
#pragma once

#include "support/python_server.h"
#include "support/test_env.h"

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include <unistd.h>

namespace velisto::test {

// Certificates made once per process: ca.pem is the authority a test trusts; "good" is signed by it
// for localhost, 127.0.0.1 and ::1; "untrusted" is signed by another authority; "wronghost" by the
// trusted one for another name only; "self" signs itself; "expired" is the good one's twin whose time
// ended in 2020.
class CTestCertificates {
public:
    static const CTestCertificates& Get()
    {
        static const CTestCertificates made;
        return made;
    }

    bool IsMade() const { return m_made; }
    const std::string& GetLog() const { return m_log; }
    std::string Folder() const { return m_dir.Path().string(); }
    std::string AuthorityFile() const { return m_dir / "ca.pem"; }
    static bool HasTool() { return access("/usr/bin/openssl", X_OK) == 0; }

private:
    CTempDir m_dir;
    bool m_made = false;
    std::string m_log;

    CTestCertificates()
    {
        if (!HasTool()) return;
        // P-256 keys: quick to make, and every TLS stack takes them.
        const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        const std::string authority = " -days 30 -addext basicConstraints=critical,CA:TRUE -addext "
                                      "keyUsage=critical,keyCertSign,cRLSign";
        const auto leaf = [&](const std::string& name, const std::string& ca, const std::string& names) {
            return "printf 'subjectAltName=" + names +
                "\\nbasicConstraints=CA:FALSE\\nextendedKeyUsage=serverAuth\\n' > " + name + ".ext && openssl req " +
                key + " -keyout " + name + ".key -out " + name + ".csr -subj /CN=" + name +
                " && openssl x509 -req -in " + name + ".csr -CA " + ca + ".pem -CAkey " + ca +
                ".key -CAcreateserial -days 30 -out " + name + ".crt -extfile " + name + ".ext";
        };
        const std::string here = "DNS:localhost,IP:127.0.0.1,IP:::1";
        // openssl ca alone sets the dates of a certificate freely: this one ended in 2020.
        const std::string expired =
            "printf '[ca]\\ndefault_ca=d\\n[d]\\ndatabase=index.txt\\nnew_certs_dir=.\\nserial=serial\\n"
            "default_md=sha256\\npolicy=p\\ncopy_extensions=copy\\n[p]\\ncommonName=supplied\\n' > expired.cnf && "
            "touch index.txt && echo 01 > serial && openssl req " +
            key + " -keyout expired.key -out expired.csr -subj /CN=localhost -addext subjectAltName=" + here +
            " && openssl ca -batch -config expired.cnf -cert ca.pem -keyfile ca.key -in expired.csr -out expired.crt "
            "-startdate 20200101000000Z -enddate 20200201000000Z -notext";
        const std::string script = "cd " + Quote(Folder()) + " && openssl req -x509 " + key +
            " -keyout ca.key -out ca.pem -subj /CN=Velisto-Test-CA" + authority + " && openssl req -x509 " + key +
            " -keyout other.key -out other.pem -subj /CN=Untrusted-CA" + authority + " && " + leaf("good", "ca", here) +
            " && " + leaf("untrusted", "other", here) + " && " + leaf("wronghost", "ca", "DNS:elsewhere.test") +
            " && openssl req -x509 " + key +
            " -keyout self.key -out self.crt -days 30 -subj /CN=localhost -addext subjectAltName=" + here + " && " +
            expired + " && echo made";
        m_log = RunCommand("( " + script + " ) 2>&1");
        m_made = m_log.find("made") != std::string::npos && std::filesystem::exists(m_dir / "expired.crt");
    }
};

// Trusts the test authority alone for the object's lifetime, through the standard variables.
class CTrustTestAuthority {
public:
    CTrustTestAuthority()
        : m_file("SSL_CERT_FILE", CTestCertificates::Get().AuthorityFile()),
          m_dir("SSL_CERT_DIR", m_empty.Path().string())
    {}

private:
    CTempDir m_empty;
    CScopedEnv m_file;
    CScopedEnv m_dir;
};

// The HTTPS server: one listener per certificate kind and a plain one ("plain"), all on 127.0.0.1
// (the "good" one on ::1 as well). Paths:
//   /echo         the request it got, head and body
//   /chunked      "abc" and 26 "z" in two chunks
//   /bytes/N      N bytes "d"
//   /to-plain     302 to the plain listener's /echo
//   /to-host      302 to https://localhost on the good listener's /echo (another host name)
//   /to-path      302 to /echo on the same server
//   /to-local     302 to 127.0.0.2 (loopback, where nothing listens)
inline constexpr const char* kPythonTlsServer = R"PY(
    def setup(self):
        if self.server.context:
            try:
                self.request.do_handshake()
            except Exception:
                note('%s handshake-failed' % self.server.name)
                raise
        super().setup()
    def answer(self):
        body = self.request_body()
        note('%s %s %s' % (self.server.name, self.command, self.path))
        p = self.path
        if p.startswith('/echo'):
            self.echo(body)
        elif p == '/chunked':
            self.raw(b'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n1A\r\n' + b'z' * 26 + b'\r\n0\r\n\r\n')
        elif p.startswith('/bytes/'):
            n = int(p[7:])
            self.raw(b'HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n' % n + b'd' * n)
        elif p.startswith('/to-'):
            to = {'/to-plain': 'http://127.0.0.1:%d/echo' % PORTS['plain'],
                  '/to-host': 'https://localhost:%d/echo' % PORTS['good'],
                  '/to-path': '/echo',
                  '/to-local': 'http://127.0.0.2:%d/echo' % PORTS['plain']}[p]
            self.raw(b'HTTP/1.1 302 Found\r\nLocation: %s\r\nContent-Length: 0\r\n\r\n' % to.encode())
        else:
            self.raw(b'HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n')
    do_GET = answer
    do_POST = answer

import socket, ssl, sys, threading
FOLDER, LOG = sys.argv[1], sys.argv[2]
lock = threading.Lock()
def note(text):
    with lock:
        with open(LOG, 'a') as log:
            log.write(text + '\n')
PORTS = {}
class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    def handle_error(self, request, address): pass
    def get_request(self):
        sock, address = self.socket.accept()
        if self.context:
            sock = self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, address
class Server6(Server):
    address_family = socket.AF_INET6
def start(name, certificate, address, port, kind):
    server = kind((address, port), Handler)
    server.name, server.context = name, None
    if certificate:
        server.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        server.context.load_cert_chain('%s/%s.crt' % (FOLDER, certificate), '%s/%s.key' % (FOLDER, certificate))
        server.context.sni_callback = lambda sock, sni, context: note('%s sni %s' % (name, sni))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]
for name in ['good', 'untrusted', 'wronghost', 'self', 'expired', 'plain']:
    PORTS[name] = start(name, None if name == 'plain' else name, '127.0.0.1', 0, Server)
try:
    start('good', 'good', '::1', PORTS['good'], Server6)
except OSError:
    pass
print(' '.join('%s=%d' % item for item in PORTS.items()), flush=True)
threading.Event().wait()
)PY";

class CTlsTestServer {
public:
    CTlsTestServer()
        : m_server(std::string(kPythonHttpHandler) + kPythonTlsServer,
                   {CTestCertificates::Get().Folder(), m_dir / "requests.log"})
    {
        std::istringstream line(m_server.GetFirstLine());
        std::string entry;
        while (line >> entry) {
            const auto equals = entry.find('=');
            if (equals != std::string::npos) m_ports[entry.substr(0, equals)] = std::atoi(entry.c_str() + equals + 1);
        }
    }

    // 0 when the server did not start.
    int Port(const std::string& listener) const
    {
        const auto found = m_ports.find(listener);
        return found == m_ports.end() ? 0 : found->second;
    }
    std::string Url(const std::string& listener, const std::string& path, const std::string& host = "127.0.0.1") const
    {
        return (listener == "plain" ? "http://" : "https://") + host + ":" + std::to_string(Port(listener)) + path;
    }
    // Lines "LISTENER METHOD PATH", "LISTENER handshake-failed" and "LISTENER sni NAME", in order.
    std::string Log() const { return ReadFileBytes(m_dir / "requests.log"); }

private:
    CTempDir m_dir;
    CPythonServer m_server;
    std::map<std::string, int> m_ports;
};

} // namespace velisto::test
