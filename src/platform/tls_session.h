// TLS over a connected non-blocking socket (OpenSSL's libssl): handshake, reads and writes that never wait.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace velisto::platform {

class CTcpSocket;

// One client session. The server's certificate is verified against the system's trust store (the
// standard SSL_CERT_FILE and SSL_CERT_DIR variables override it) for the host name, which also goes out
// as SNI unless it is an address literal. Nothing of the caller's is sent before the handshake is done.
class CTlsSession {
public:
    enum STATUS { TLS_DONE, TLS_WANT_IO, TLS_FAILED };
    // Why a session failed, for the message the caller shows.
    enum FAILURE {
        FAILURE_NONE,
        FAILURE_SETUP,       // the library could not make a session
        FAILURE_UNTRUSTED,   // the certificate chain does not lead to a trusted authority
        FAILURE_SELF_SIGNED, // the server showed a self-signed certificate
        FAILURE_EXPIRED,     // a certificate of the chain has expired or is not valid yet
        FAILURE_HOST_NAME,   // the certificate is for another host
        FAILURE_VERIFY,      // the certificate was refused for another reason
        FAILURE_HANDSHAKE,   // the handshake failed (protocol error, alert, connection lost)
    };

    CTlsSession();
    ~CTlsSession();
    CTlsSession(const CTlsSession&) = delete;
    CTlsSession& operator=(const CTlsSession&) = delete;

    // Binds the session to the connected socket for the host; true on failure.
    bool Start(const CTcpSocket& socket, const std::string& host);
    // One step of the handshake: TLS_WANT_IO until the network has brought what the next step needs.
    STATUS Handshake();
    // As CTcpSocket::Send: bytes taken, 0 when none could be taken now, -1 on failure.
    long Send(const void* data, std::size_t length, int* error);
    // As CTcpSocket::Receive: bytes read, 0 when the peer closed, -1 with wouldBlock or on failure.
    long Receive(void* data, std::size_t length, bool* wouldBlock, int* error);
    void Close();

    FAILURE GetFailure() const { return m_failure; }
    // The verification result (X509_V_ERR_*) of a refused certificate, else the errno or library
    // reason of the failure; 0 when none.
    int GetFailureDetail() const { return m_detail; }

    struct SState;

private:
    STATUS Fail(FAILURE failure, int detail);

    std::unique_ptr<SState> m_state;
    FAILURE m_failure = FAILURE_NONE;
    int m_detail = 0;
};

} // namespace velisto::platform
