// The development-tool link: one message at a time through the tool's shared memory, answered before the next.
#pragma once

#include "platform/shared_memory.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace velisto {

// The tool's three objects: the message block and the two signals. Tests give their own names so that
// parallel runs do not meet; the owner the objects must have can be set as well.
struct SToolLinkNames {
    std::string map;
    std::string server;
    std::string client;
    unsigned owner = 0;

    // "/" + base + "_map", "_server" and "_client", owned by the engine's user.
    static SToolLinkNames FromBase(const std::string& base);
};

// The tool's usual base name, or the one VELISTO_TOOL_LINK names.
SToolLinkNames DefaultToolLinkNames();

// Main thread only, no thread of its own: the answer's signal is tested without waiting once per Poll.
class CProcessCommunication {
public:
    // Messages queued while one is out, and the bytes mapped: what a tool that stops answering can cost.
    static constexpr std::size_t kMaxQueuedBytes = 4u << 20;
    static constexpr std::size_t kMaxMappedBytes = 16u << 20;

    CProcessCommunication();
    explicit CProcessCommunication(const SToolLinkNames& names);
    virtual ~CProcessCommunication();
    CProcessCommunication(const CProcessCommunication&) = delete;
    CProcessCommunication& operator=(const CProcessCommunication&) = delete;

    // The answering side's hook; the engine never answers.
    virtual void OnRequest(void* data, std::uint32_t& length);
    // Receives each answer; the engine drops them.
    virtual void OnReply(const void* data, std::uint32_t length);

    // true when the link is unusable. Queued behind any message still out or waiting, so order is kept.
    // A message longer than the block is cut; a text keeps its whole lines that fit and its 0 byte.
    bool Send(const void* data, std::size_t length);
    // true when the link is unusable. Takes an answer when one has come, then sends the oldest waiting message.
    bool Poll();

    bool IsUsable() const { return m_usable; }
    // Why objects that were there were refused; empty when they were missing or taken.
    const std::string& GetRefusal() const { return m_refusal; }
    bool IsInFlight() const { return m_inFlight; }
    std::size_t GetQueuedCount() const { return m_queue.size(); }
    // The room for a message's bytes after its length.
    std::size_t GetCapacity() const { return m_usable ? m_mapping.GetSize() - 4 : 0; }

private:
    void Write(const std::string& message);
    void Enqueue(std::string message);
    // The tool cut the block under us: the link stops rather than touch what is gone.
    bool CheckMapping();

    platform::CSharedMemory m_mapping;
    platform::CNamedSemaphore m_serverEvent;
    platform::CNamedSemaphore m_clientEvent;
    bool m_usable = false;
    bool m_inFlight = false;
    std::deque<std::string> m_queue;
    std::size_t m_queuedBytes = 0;
    std::string m_refusal;
};

} // namespace velisto
