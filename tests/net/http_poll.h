// Drives an HTTP socket as a frame loop would, until its response ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "net/http_socket.h"

namespace velisto::test {

// Polls until the response ends; the bound (about 12 s) keeps a fault from hanging the suite.
inline CHttpSocket::READ PollHttpResponse(CHttpSocket& socket, std::string* body, std::uint64_t* length)
{
    for (int i = 0; i < 60000; ++i) {
        const auto read = socket.ReadResponse(body, length);
        if (read != CHttpSocket::READ_PENDING) return read;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return CHttpSocket::READ_PENDING;
}

} // namespace velisto::test
