// Fuzz target: the server's HTTP request parser over any bytes, cut into pieces where the first bytes say.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/http_actor.h"

namespace {

// Writes down every request it is handed, in order.
class CFuzzHttpActor : public velisto::CHttpActor {
public:
    CFuzzHttpActor() : CHttpActor(nullptr, "127.0.0.1") {}
    void OnGet(const std::string& target) override
    {
        calls += "GET " + target + "\n";
        SendResponse("200", target.data(), target.size(), false);
    }
    void OnPost(const std::string& target, const char* body, std::size_t length) override
    {
        if (body[length] != '\0' || length > kMaxBodyBytes) __builtin_trap();
        calls += "POST " + target + " " + std::string(body, length) + "\n";
    }
    std::string calls;
};

// The calls and the answers, without the Date lines, which follow the clock.
std::string Parse(const std::string& bytes, std::size_t cut)
{
    CFuzzHttpActor actor;
    actor.OnReceive(bytes.data(), cut);
    actor.OnReceive(bytes.data() + cut, bytes.size() - cut);
    std::string sent = actor.GetPendingSend();
    for (std::size_t at = sent.find("\r\nDate: "); at != std::string::npos; at = sent.find("\r\nDate: ", at + 2))
        sent.erase(at + 2, sent.find("\r\n", at + 2) - at);
    return actor.calls + "|" + sent + "|" + std::to_string(actor.IsFinished());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) return 0;
    const std::string bytes(reinterpret_cast<const char*>(data + 2), size - 2);
    const std::size_t cut = bytes.empty() ? 0 : (std::size_t(data[0]) << 8 | data[1]) % bytes.size();
    // Where the reads split plays no part in the outcome.
    if (Parse(bytes, cut) != Parse(bytes, 0)) __builtin_trap();
    return 0;
}
