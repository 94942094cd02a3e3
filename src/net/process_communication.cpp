// The development-tool link: one message at a time through the tool's shared memory, answered before the next.
#include "net/process_communication.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace velisto {

namespace {

// Used when the VELISTO_TOOL_LINK variable is unset or empty.
constexpr const char* kDefaultBase = "Velisto_Debug";
constexpr std::size_t kLengthBytes = 4;

// Room for the length and at least one byte after it.
constexpr std::size_t kSmallestMapping = kLengthBytes + 1;

// Least significant byte first: a length of 300 is stored as 0x2C, 0x01, 0, 0.
void StoreLength(unsigned char* at, std::uint32_t length)
{
    for (std::size_t i = 0; i < kLengthBytes; ++i) at[i] = static_cast<unsigned char>(length >> (8 * i));
}

std::uint32_t LoadLength(const unsigned char* at)
{
    // One read of the tool's bytes: the value clamped is the value used.
    unsigned char bytes[kLengthBytes];
    std::memcpy(bytes, at, kLengthBytes);
    std::uint32_t length = 0;
    for (std::size_t i = 0; i < kLengthBytes; ++i) length |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
    return length;
}

// The bytes as they fit into capacity. A text cut keeps its whole lines when any fit, and its 0 byte.
std::string FitMessage(const void* data, std::size_t length, std::size_t capacity)
{
    const char* bytes = static_cast<const char*>(data);
    if (length <= capacity) return std::string(bytes, length);
    // Only a message ending in a 0 byte counts as text; any other message is cut plainly at
    // capacity.
    const bool text = length > 0 && bytes[length - 1] == '\0';
    if (!text) return std::string(bytes, capacity);
    // With capacity 10 and the 13 bytes "ab\ncdefghijk" plus 0, the last line end within the first
    // 9 bytes is at index 2, so "ab\n" and the 0 byte are sent; with no line end there, the first
    // 9 bytes and the 0 are.
    std::size_t keep = capacity - 1;
    if (const void* lineEnd = memrchr(bytes, '\n', keep))
        keep = static_cast<std::size_t>(static_cast<const char*>(lineEnd) - bytes) + 1;
    std::string message(bytes, keep);
    message += '\0';
    return message;
}

} // namespace

// Each name is the base with a leading slash and its suffix, so base X gives /X_map, /X_server and
// /X_client.
SToolLinkNames SToolLinkNames::FromBase(const std::string& base)
{
    SToolLinkNames names;
    names.map = "/" + base + "_map";
    names.server = "/" + base + "_server";
    names.client = "/" + base + "_client";
    names.owner = platform::CurrentUserId();
    return names;
}

SToolLinkNames DefaultToolLinkNames()
{
    const char* base = std::getenv("VELISTO_TOOL_LINK");
    return SToolLinkNames::FromBase(base && *base ? base : kDefaultBase);
}

CProcessCommunication::CProcessCommunication() : CProcessCommunication(DefaultToolLinkNames()) {}

CProcessCommunication::CProcessCommunication(const SToolLinkNames& names)
{
    // All three are opened even when one fails, and the first nonempty error text becomes the
    // refusal.
    std::string errors[3];
    const bool mapFailed = m_mapping.Open(names.map, names.owner, kMaxMappedBytes, &errors[0]);
    const bool serverFailed = m_serverEvent.Open(names.server, names.owner, &errors[1]);
    const bool clientFailed = m_clientEvent.Open(names.client, names.owner, &errors[2]);
    for (const std::string& error : errors) {
        if (m_refusal.empty()) m_refusal = error;
    }
    if (!mapFailed && m_mapping.GetSize() < kSmallestMapping && m_refusal.empty())
        m_refusal = names.map + " is too small to hold a message";
    // On any failure all three are closed and m_usable stays false, so Send and Poll return true
    // at once.
    if (mapFailed || serverFailed || clientFailed || !m_refusal.empty()) {
        m_mapping.Close();
        m_serverEvent.Close();
        m_clientEvent.Close();
        return;
    }
    // A signal left from an earlier game would pass for the answer to our first message.
    while (m_clientEvent.TryTake()) {}
    m_usable = true;
}

CProcessCommunication::~CProcessCommunication() = default;

void CProcessCommunication::OnRequest(void*, std::uint32_t&) {}

void CProcessCommunication::OnReply(const void*, std::uint32_t) {}

// Returns true only when the link is unusable; while a reply is awaited or others wait, the
// message is queued so the order is kept.
bool CProcessCommunication::Send(const void* data, std::size_t length)
{
    if (!m_usable) return true;
    std::string message = FitMessage(data, length, GetCapacity());
    if (m_inFlight || !m_queue.empty()) {
        Enqueue(std::move(message));
        return false;
    }
    Write(message);
    return false;
}

bool CProcessCommunication::Poll()
{
    if (!m_usable) return true;
    // The reply length comes from the tool and is clamped to the capacity before OnReply reads it.
    if (m_inFlight && m_clientEvent.TryTake()) {
        if (!CheckMapping()) return true;
        const std::uint32_t length =
            static_cast<std::uint32_t>(std::min<std::size_t>(LoadLength(m_mapping.GetData()), GetCapacity()));
        OnReply(m_mapping.GetData() + kLengthBytes, length);
        m_inFlight = false;
    }
    // One queued message is written per call, and only after the reply to the previous one has
    // been taken.
    if (!m_inFlight && !m_queue.empty()) {
        const std::string message = std::move(m_queue.front());
        m_queue.pop_front();
        m_queuedBytes -= message.size();
        Write(message);
    }
    return !m_usable;
}

// Length first, then bytes, then the signal; m_inFlight holds later messages back until the client
// event answers.
void CProcessCommunication::Write(const std::string& message)
{
    if (!CheckMapping()) return;
    unsigned char* block = m_mapping.GetData();
    StoreLength(block, static_cast<std::uint32_t>(message.size()));
    std::copy(message.begin(), message.end(), block + kLengthBytes);
    m_serverEvent.Signal();
    m_inFlight = true;
}

// The oldest messages are dropped while the total passes kMaxQueuedBytes, yet the newest one stays
// even when it alone is larger.
void CProcessCommunication::Enqueue(std::string message)
{
    m_queuedBytes += message.size();
    m_queue.push_back(std::move(message));
    // A tool that stopped answering: the newest messages stay.
    while (m_queuedBytes > kMaxQueuedBytes && m_queue.size() > 1) {
        m_queuedBytes -= m_queue.front().size();
        m_queue.pop_front();
    }
}

// A block that is no longer whole ends the link for good: the queue is dropped and later calls
// return true.
bool CProcessCommunication::CheckMapping()
{
    if (m_mapping.IsWhole()) return true;
    m_usable = false;
    m_inFlight = false;
    m_queue.clear();
    m_queuedBytes = 0;
    m_refusal = "the tool's message block shrank while the link used it";
    return false;
}

} // namespace velisto
