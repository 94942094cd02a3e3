// Drives an HTTP socket as a frame loop would, until its response ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "net/http_socket.h"
#include "support/patience.h"

namespace velisto::test {

// Polls until the response ends, or (a fault) patience runs out.
inline CHttpSocket::READ PollHttpResponse(CHttpSocket& socket, std::string* body, std::uint64_t* length)
{
    for (CPatience patience; patience.Lasts();) {
        const auto read = socket.ReadResponse(body, length);
        if (read != CHttpSocket::READ_PENDING) return read;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return CHttpSocket::READ_PENDING;
}

} // namespace velisto::test
