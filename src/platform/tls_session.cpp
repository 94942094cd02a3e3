// TLS over a connected non-blocking socket (OpenSSL's libssl): handshake, reads and writes that never wait.
#include "platform/tls_session.h"

#include "platform/tcp_socket.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

namespace velisto::platform {

// The socket under a session: OpenSSL's own socket BIO writes with write(), which raises SIGPIPE
// on a connection the peer has reset; this one sends with MSG_NOSIGNAL.
struct STlsWire {
    // fd is borrowed from the CTcpSocket given to Start and is never closed here, so the socket
    // must stay open while the session is used. eof records a recv that returned 0, answered
    // through BIO_CTRL_EOF.
    int fd = -1;
    bool eof = false;
};

namespace {

int WireWrite(BIO* bio, const char* data, int length)
{
    auto* wire = static_cast<STlsWire*>(BIO_get_data(bio));
    // Retry flags are cleared first and set only for would-block errors, so SSL_get_error can tell
    // try again (WANT_WRITE) from a real failure, which returns -1 with no flag.
    BIO_clear_retry_flags(bio);
    const ssize_t sent = send(wire->fd, data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(bio);
    return static_cast<int>(sent);
}

int WireRead(BIO* bio, char* data, int length)
{
    auto* wire = static_cast<STlsWire*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    // A would-block read sets the read retry flag, which SSL_get_error reports as
    // SSL_ERROR_WANT_READ and Handshake and Receive turn into TLS_WANT_IO or wouldBlock.
    const ssize_t got = recv(wire->fd, data, static_cast<std::size_t>(length), 0);
    // 0 from recv is the peer's orderly close, kept so that the library can ask for it through the
    // EOF control.
    if (got == 0) wire->eof = true;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(bio);
    return static_cast<int>(got);
}

long WireControl(BIO* bio, int command, long, void*)
{
    const auto* wire = static_cast<const STlsWire*>(BIO_get_data(bio));
    switch (command) {
    // Writes go straight to send with nothing buffered, so a flush has nothing to do and succeeds.
    // Other commands answer 0, as unsupported.
    case BIO_CTRL_FLUSH: return 1;
    case BIO_CTRL_EOF: return wire && wire->eof ? 1 : 0;
    default: return 0;
    }
}

int WireCreate(BIO* bio)
{
    // Marks the BIO usable at once; Start attaches its data pointer afterwards.
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* WireMethod()
{
    // Built on first use, once, since function-local static initialisation runs once even with
    // threads. A null result from BIO_meth_new stays cached, and each Start then fails with
    // FAILURE_SETUP.
    static BIO_METHOD* const method = [] {
        // The SOURCE_SINK bit makes it an end BIO; the index from BIO_get_new_index keeps its type
        // apart from the library's own.
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "velisto socket");
        if (!made) return made;
        BIO_meth_set_write(made, WireWrite);
        BIO_meth_set_read(made, WireRead);
        BIO_meth_set_ctrl(made, WireControl);
        BIO_meth_set_create(made, WireCreate);
        return made;
    }();
    return method;
}

std::string EnvironmentText(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// One context while the trust store's location stays the same: the store is read once, not per request.
// It is kept to the end of the process, never freed by a static destructor, which could run after
// the library's own clean-up at exit.
SSL_CTX* ClientContext()
{
    static SSL_CTX* s_context = nullptr;
    static std::string s_location;
    // The newline keeps the two variables apart in the key. Example: file unset and dir "d" give
    // "\nd", while file "d" and dir unset give "d\n", so these settings do not collide.
    const std::string location = EnvironmentText("SSL_CERT_FILE") + '\n' + EnvironmentText("SSL_CERT_DIR");
    if (s_context && location == s_location) return s_context;
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    // TLS 1.2 is the lowest version accepted. Any setup failure frees the new context and returns
    // null, while the previous context stays cached and the next call tries again.
    if (!context || SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_default_verify_paths(context) != 1) {
        SSL_CTX_free(context);
        return nullptr;
    }
    // SSL_VERIFY_PEER with no callback makes a failed chain or name check abort the handshake;
    // Handshake reads the verify result to say why.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    // Partial writes let SSL_write take fewer bytes than asked, as Send's contract allows; the
    // moving-buffer mode lets a retried write pass the same data from another address.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Many servers end a connection without the closing alert; a body cut short that way is still
    // caught by the HTTP framing above.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    // Sessions hold their own reference, so one still open keeps the old context alive.
    SSL_CTX_free(s_context);
    s_context = context;
    s_location = location;
    return s_context;
}

bool IsAddressLiteral(const std::string& host)
{
    // 16 bytes hold either parsed form; only whether parsing succeeds matters.
    unsigned char bytes[16];
    return inet_pton(AF_INET, host.c_str(), bytes) == 1 || inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

struct SVerifyKind {
    long result;
    CTlsSession::FAILURE failure;
};

// Verification results mapped to the caller's failure kinds; Handshake turns any result not listed
// into FAILURE_VERIFY.
const SVerifyKind kVerifyKinds[] = {
    {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, CTlsSession::FAILURE_SELF_SIGNED},
    {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, CTlsSession::FAILURE_SELF_SIGNED},
    {X509_V_ERR_CERT_HAS_EXPIRED, CTlsSession::FAILURE_EXPIRED},
    {X509_V_ERR_CERT_NOT_YET_VALID, CTlsSession::FAILURE_EXPIRED},
    {X509_V_ERR_HOSTNAME_MISMATCH, CTlsSession::FAILURE_HOST_NAME},
    {X509_V_ERR_IP_ADDRESS_MISMATCH, CTlsSession::FAILURE_HOST_NAME},
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, CTlsSession::FAILURE_UNTRUSTED},
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, CTlsSession::FAILURE_UNTRUSTED},
    {X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE, CTlsSession::FAILURE_UNTRUSTED},
    {X509_V_ERR_CERT_UNTRUSTED, CTlsSession::FAILURE_UNTRUSTED},
};

int LibraryReason()
{
    // The newest error on this thread's queue; 0 when the queue is empty, as right after
    // ERR_clear_error.
    const unsigned long error = ERR_peek_last_error();
    return error ? ERR_GET_REASON(error) : 0;
}

} // namespace

// Kept on the heap so that wire keeps one address for its whole life, which the BIO's data pointer
// relies on. SSL_free also frees the BIO that SSL_set_bio handed over.
struct CTlsSession::SState {
    SSL* ssl = nullptr;
    STlsWire wire;
    bool connected = false;
    ~SState()
    {
        if (ssl) SSL_free(ssl);
    }
};

CTlsSession::CTlsSession() = default;

CTlsSession::~CTlsSession() { Close(); }

CTlsSession::STATUS CTlsSession::Fail(FAILURE failure, int detail)
{
    // Clearing the queue keeps a stale entry from becoming the LibraryReason of a later failure.
    m_failure = failure;
    m_detail = detail;
    ERR_clear_error();
    return TLS_FAILED;
}

// Close and the resets make each Start begin a new session and forget any earlier failure.
bool CTlsSession::Start(const CTcpSocket& socket, const std::string& host)
{
    Close();
    m_failure = FAILURE_NONE;
    m_detail = 0;
    ERR_clear_error();
    SSL_CTX* context = ClientContext();
    const BIO_METHOD* method = WireMethod();
    // Fail returns TLS_FAILED, so these comparisons make Start return true.
    if (!context || !method) return Fail(FAILURE_SETUP, LibraryReason()) == TLS_FAILED;
    // Built in a local pointer and moved in only once every step has succeeded; on an early return
    // the SState destructor frees the SSL object, m_state stays empty and Handshake fails with
    // FAILURE_SETUP.
    auto state = std::make_unique<SState>();
    state->wire.fd = socket.GetHandle();
    state->ssl = SSL_new(context);
    BIO* bio = state->ssl ? BIO_new(method) : nullptr;
    if (!bio) return Fail(FAILURE_SETUP, LibraryReason()) == TLS_FAILED;
    BIO_set_data(bio, &state->wire);
    // One BIO serves both directions; from here the SSL object owns it.
    SSL_set_bio(state->ssl, bio, bio);
    bool failed = false;
    // An address literal is checked against the certificate's IP entries and is not sent as SNI; a
    // name is sent as SNI and also set as the host to verify.
    if (IsAddressLiteral(host)) {
        failed = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(state->ssl), host.c_str()) != 1;
    } else {
        // A wildcard in the certificate matches only when it makes up a whole label.
        SSL_set_hostflags(state->ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        failed =
            SSL_set_tlsext_host_name(state->ssl, host.c_str()) != 1 || SSL_set1_host(state->ssl, host.c_str()) != 1;
    }
    if (failed) return Fail(FAILURE_SETUP, LibraryReason()) == TLS_FAILED;
    // Client role: the first Handshake call sends the hello.
    SSL_set_connect_state(state->ssl);
    m_state = std::move(state);
    return false;
}

CTlsSession::STATUS CTlsSession::Handshake()
{
    if (!m_state) return Fail(FAILURE_SETUP, 0);
    if (m_state->connected) return TLS_DONE;
    ERR_clear_error();
    // Each call goes as far as the socket allows; the caller repeats until TLS_DONE or TLS_FAILED,
    // polling the socket in between.
    const int result = SSL_do_handshake(m_state->ssl);
    if (result == 1) {
        m_state->connected = true;
        return TLS_DONE;
    }
    const int error = SSL_get_error(m_state->ssl, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return TLS_WANT_IO;
    // A result other than X509_V_OK means the certificate check stopped the handshake, so that
    // reason takes precedence over the generic one.
    const long verify = SSL_get_verify_result(m_state->ssl);
    if (verify != X509_V_OK) {
        for (const SVerifyKind& kind : kVerifyKinds)
            if (kind.result == verify) return Fail(kind.failure, static_cast<int>(verify));
        return Fail(FAILURE_VERIFY, static_cast<int>(verify));
    }
    // errno is used only for a system-call failure that set it; a SYSCALL with errno 0, such as a
    // connection closed mid-handshake, falls back to the library reason, which may also be 0.
    return Fail(FAILURE_HANDSHAKE, error == SSL_ERROR_SYSCALL && errno ? errno : LibraryReason());
}

long CTlsSession::Send(const void* data, std::size_t length, int* error)
{
    if (!m_state || !m_state->connected) {
        *error = ENOTCONN;
        return -1;
    }
    // A zero-length request returns 0 without calling SSL_write.
    if (length == 0) return 0;
    ERR_clear_error();
    // SSL_write takes an int, so a larger length is cut to INT_MAX; with partial writes on, the
    // caller sends the rest on later calls.
    const int sent = SSL_write(m_state->ssl, data, static_cast<int>(std::min<std::size_t>(length, INT_MAX)));
    if (sent > 0) return sent;
    const int kind = SSL_get_error(m_state->ssl, sent);
    // WANT_READ can come during a write when the library first needs data from the peer; both
    // kinds mean try later and give 0.
    if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE) return 0;
    *error = kind == SSL_ERROR_SYSCALL && errno ? errno : LibraryReason();
    // A failure with neither errno nor a library reason still gets a nonzero code.
    if (*error == 0) *error = EPIPE;
    return -1;
}

long CTlsSession::Receive(void* data, std::size_t length, bool* wouldBlock, int* error)
{
    *wouldBlock = false;
    if (!m_state || !m_state->connected) {
        *error = ENOTCONN;
        return -1;
    }
    ERR_clear_error();
    const int got = SSL_read(m_state->ssl, data, static_cast<int>(std::min<std::size_t>(length, INT_MAX)));
    if (got > 0) return got;
    const int kind = SSL_get_error(m_state->ssl, got);
    // ZERO_RETURN is the peer's close; with SSL_OP_IGNORE_UNEXPECTED_EOF set in ClientContext, a
    // close without the alert is reported the same way.
    if (kind == SSL_ERROR_ZERO_RETURN) return 0;
    if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE) {
        *wouldBlock = true;
        *error = EAGAIN;
        return -1;
    }
    *error = kind == SSL_ERROR_SYSCALL && errno ? errno : LibraryReason();
    // Gives ECONNRESET when neither errno nor the library supplied a code, so error is never 0 on
    // failure.
    if (*error == 0) *error = ECONNRESET;
    return -1;
}

void CTlsSession::Close()
{
    // The connection is dropped at once (no lingering), so no closing alert is waited for.
    m_state.reset();
}

} // namespace velisto::platform
