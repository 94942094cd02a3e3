// The one HTTP request of [httpget] and [httppost]: started by the tag, polled by the frame update.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/script_block.h"

namespace velisto {

class CHttpSocket;
class CTagContext;

class CVelistoHttp {
public:
    // Result codes besides an HTTP status.
    enum : int { RESULT_NOT_SENT = -1, RESULT_SEND_FAILED = -2, RESULT_RECEIVE_FAILED = -3 };

    // The context takes the result variables and the errors, and runs the tag's event.
    explicit CVelistoHttp(CTagContext& context);
    virtual ~CVelistoHttp();
    CVelistoHttp(const CVelistoHttp&) = delete;
    CVelistoHttp& operator=(const CVelistoHttp&) = delete;

    // True when the block was dropped because a request is running.
    bool Request(const CScriptBlock& block);
    // One poll; true when no request exists, so the wait can end.
    bool Update();
    // Drops the request with no result; an unfinished download file goes with it.
    void Cancel();
    // Writes the result variables and runs the tag's event.
    void SetResult(int code, const std::string& text);

    bool IsBusy() const { return m_socket != nullptr; }

private:
    // A request refused before a socket exists, with the reason in the log.
    void Refuse(int errorCode, const char* reason);
    void WriteResult(int code, const std::string& text, int errorCode, int systemError);
    // A failed request's result: its code, or -1 when nothing was sent, and the message of its cause.
    void WriteFailure(const CHttpSocket& socket, int code, std::string text);
    // The POST body and its content type from the form attributes.
    void BuildForm(std::string& body, std::string& contentType);

    CTagContext& m_context;
    bool m_useNat64 = false;
    std::shared_ptr<CHttpSocket> m_socket;
    CScriptBlock m_block;
    // Where the request under way downloads to, in the save folder; empty for a body kept in memory.
    std::string m_saveFile;
};

} // namespace velisto
