// The development-tool link against a tool played by the test: order and pacing of messages, the checks on
// the tool's objects, and messages and answers that do not fit the block.
#include "net/process_communication.h"

#include "support/fake_tool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velisto {
namespace {

using test::CFakeTool;

// Keeps the answers the engine's link would drop.
class CRecordingLink : public CProcessCommunication {
public:
    using CProcessCommunication::CProcessCommunication;
    void OnReply(const void* data, std::uint32_t length) override
    {
        replies.emplace_back(static_cast<const char*>(data), length);
    }
    std::vector<std::string> replies;
};

// Appends the one zero byte that LinkSendText also puts on the wire, so "first" is expected to
// arrive as six bytes.
std::string LinkText(const std::string& text) { return text + std::string(1, '\0'); }

// Sends the text with its zero terminator, so the length is size() + 1. In these tests Send and
// Poll return true where the link is unusable and false while it works.
bool LinkSendText(CProcessCommunication& link, const std::string& text)
{
    return link.Send(text.c_str(), text.size() + 1);
}

TEST(ProcessCommunicationTest, WithoutTheToolNothingIsSentOrKept)
{
    // Each row leaves one object missing; a link needs all three.
    enum { NONE, NO_MAP, NO_SERVER, NO_CLIENT };
    // Each row builds a fresh tool, so an object unlinked in one row exists again in the next.
    for (int missing : {NONE, NO_MAP, NO_SERVER, NO_CLIENT}) {
        CFakeTool tool;
        ASSERT_TRUE(tool.IsReady());
        SToolLinkNames names = SToolLinkNames::FromBase(tool.Base());
        // With the "_absent" suffix none of the three objects exist. The other rows keep the real
        // base and remove just one object below.
        if (missing == NONE) names = SToolLinkNames::FromBase(tool.Base() + "_absent");
        if (missing == NO_MAP) shm_unlink(tool.MapName().c_str());
        if (missing == NO_SERVER) sem_unlink(tool.ServerName().c_str());
        if (missing == NO_CLIENT) sem_unlink(tool.ClientName().c_str());
        CProcessCommunication link(names);
        EXPECT_FALSE(link.IsUsable()) << missing;
        EXPECT_EQ("", link.GetRefusal()) << missing << ": a missing tool is no fault";
        EXPECT_TRUE(LinkSendText(link, "one")) << missing;
        EXPECT_TRUE(LinkSendText(link, "two")) << missing;
        // Poll on an unusable link reports true, like Send, and nothing is queued for later.
        EXPECT_TRUE(link.Poll()) << missing;
        EXPECT_EQ(0u, link.GetQueuedCount()) << missing;
        std::string message;
        EXPECT_FALSE(tool.TakeMessage(&message)) << missing << ": " << message;
    }
}

TEST(ProcessCommunicationTest, MessagesGoOneAtATimeInOrderEachAfterItsAnswer)
{
    CFakeTool tool;
    ASSERT_TRUE(tool.IsReady());
    CRecordingLink link(SToolLinkNames::FromBase(tool.Base()));
    ASSERT_TRUE(link.IsUsable()) << link.GetRefusal();
    // The first four bytes of the block hold the message length, so the room left is the block
    // size minus 4. A 16-byte block leaves 12.
    EXPECT_EQ(tool.Size() - 4, link.GetCapacity());

    // Three texts in three frames while the tool answers slowly.
    std::string message;
    // The link is idle, so the first text goes straight into the block and the tool can take it
    // before any poll.
    EXPECT_FALSE(LinkSendText(link, "first"));
    EXPECT_FALSE(link.Poll());
    ASSERT_TRUE(tool.TakeMessage(&message));
    EXPECT_EQ(LinkText("first"), message);
    // "second" and "third" wait behind the unanswered "first", which is why two are queued below.
    EXPECT_FALSE(LinkSendText(link, "second"));
    EXPECT_FALSE(link.Poll());
    EXPECT_FALSE(LinkSendText(link, "third"));
    EXPECT_FALSE(link.Poll());
    EXPECT_FALSE(tool.TakeMessage(&message)) << "only one message is out before its answer: " << message;
    EXPECT_EQ(2u, link.GetQueuedCount());
    EXPECT_EQ(LinkText("first"), tool.ReadBlock()) << "the block still holds the unanswered message";

    std::vector<std::string> seen = {"first"};
    for (const char* next : {"second", "third"}) {
        // Each answer acknowledges the message last taken. The following Poll reads that answer
        // and only then writes the next queued text into the block.
        tool.Answer("ack " + seen.back());
        EXPECT_FALSE(link.Poll());
        ASSERT_TRUE(tool.TakeMessage(&message)) << next;
        EXPECT_EQ(LinkText(next), message);
        EXPECT_FALSE(link.Poll()) << "a poll without an answer sends nothing";
        EXPECT_FALSE(tool.TakeMessage(&message));
        seen.push_back(next);
    }
    tool.Answer("ack third");
    EXPECT_FALSE(link.Poll());
    EXPECT_FALSE(link.IsInFlight());
    // Every answer reaches OnReply once, in the order the messages left.
    EXPECT_EQ((std::vector<std::string>{"ack first", "ack second", "ack third"}), link.replies);

    // Idle again: the next message leaves at once.
    EXPECT_FALSE(link.Send("EXIT", 5));
    // Five bytes: the four letters and the terminator, passed with an explicit length.
    ASSERT_TRUE(tool.TakeMessage(&message));
    EXPECT_EQ(std::string("EXIT", 5), message);
}

TEST(ProcessCommunicationTest, AToolThatStopsAnsweringCostsBoundedMemoryAndTheNewestMessagesStay)
{
    // A 2 MiB block, so each message of about 1 MiB fits whole and only the queue limit decides
    // what is kept.
    CFakeTool tool(2u << 20);
    ASSERT_TRUE(tool.IsReady());
    CRecordingLink link(SToolLinkNames::FromBase(tool.Base()));
    ASSERT_TRUE(link.IsUsable()) << link.GetRefusal();
    const std::string chunk(1u << 20, 'x');
    constexpr int kMessages = 12;
    for (int i = 0; i < kMessages; ++i) {
        // Each message is its decimal index, the 1 MiB chunk and a zero byte. With indices up to
        // 11 that is at most chunk + 3 bytes.
        EXPECT_FALSE(LinkSendText(link, std::to_string(i) + chunk));
        EXPECT_FALSE(link.Poll());
    }
    // chunk + 3 is the largest message size here, so this bounds the memory the held messages
    // take.
    EXPECT_LE(link.GetQueuedCount() * (chunk.size() + 3), CProcessCommunication::kMaxQueuedBytes);
    EXPECT_GE(link.GetQueuedCount(), 3u);

    // The tool comes back: the first message, then the newest ones in order.
    std::vector<std::string> heads;
    std::string message;
    // Each answer followed by a poll lets the link send one more held message. The loop ends when
    // the tool finds nothing new.
    for (int i = 0; i < kMessages && tool.TakeMessage(&message); ++i) {
        // Strips the chunk and the terminator to leave the index. "11" + chunk + NUL gives "11".
        heads.push_back(message.substr(0, message.size() - chunk.size() - 1));
        tool.Answer("ok");
        link.Poll();
    }
    ASSERT_FALSE(heads.empty());
    // "0" left before the tool stopped answering, so it sits in the block and is taken first.
    EXPECT_EQ("0", heads.front());
    EXPECT_EQ(std::to_string(kMessages - 1), heads.back());
    // Starts at 2 because the step from "0" to the oldest kept message may skip the dropped ones.
    // Only later neighbours must be consecutive.
    for (std::size_t i = 2; i < heads.size(); ++i)
        EXPECT_EQ(std::stoi(heads[i - 1]) + 1, std::stoi(heads[i])) << "the kept messages are the newest, in order";
}

TEST(ProcessCommunicationTest, ObjectsOthersCouldReachAreRefused)
{
    struct SCase {
        const char* name;
        int object; // 0 the block, 1 the engine's signal, 2 the tool's signal
        mode_t mode;
        bool otherOwner; // the engine runs as someone else than the objects' owner
        bool emptyFile = false;
        bool folder = false; // there, but no object can be opened from it
    };
    const SCase cases[] = {
        {"block readable by all", 0, 0644, false},     {"block for the group", 0, 0660, false},
        {"block executable", 0, 0700, false},          {"engine signal for all", 1, 0666, false},
        {"tool signal for the group", 2, 0620, false}, {"block read only", 0, 0400, false},
        {"owned by another user", 0, 0600, true},      {"engine signal an empty file", 1, 0600, false, true},
        {"block an empty file", 0, 0600, false, true}, {"block a folder", 0, 0700, false, false, true},
    };
    for (const SCase& c : cases) {
        CFakeTool tool;
        ASSERT_TRUE(tool.IsReady());
        const std::string files[] = {tool.MapFile(), tool.ServerFile(), tool.ClientFile()};
        // Only the object picked by the row gets the looser mode. The other two stay as the tool
        // made them.
        ASSERT_EQ(0, chmod(files[c.object].c_str(), c.mode)) << c.name;
        SToolLinkNames names = SToolLinkNames::FromBase(tool.Base());
        // The link expects a different owner than the files actually have, which the link must
        // refuse.
        if (c.otherOwner) names.owner += 1;
        if (c.emptyFile) {
            ASSERT_EQ(0, truncate(files[c.object].c_str(), 0)) << c.name;
        }
        // Replaces the object's file with a folder of the same name.
        if (c.folder) {
            ASSERT_EQ(0, unlink(files[c.object].c_str())) << c.name;
            ASSERT_EQ(0, mkdir(files[c.object].c_str(), c.mode)) << c.name;
        }
        CProcessCommunication link(names);
        EXPECT_FALSE(link.IsUsable()) << c.name;
        // The refusal must name the tool's base, so a user can tell which objects were rejected.
        EXPECT_NE(std::string::npos, link.GetRefusal().find(tool.Base())) << c.name << ": " << link.GetRefusal();
        EXPECT_TRUE(LinkSendText(link, "secret")) << c.name;
        // The tool itself cannot wait on a semaphore whose file was emptied.
        std::string message;
        // For emptied files the tool side cannot be checked, so such rows only need the link
        // itself to refuse.
        EXPECT_TRUE(c.emptyFile || !tool.TakeMessage(&message)) << c.name;
        // Removes the folder this row made, which rmdir needs to be empty to do.
        if (c.folder) rmdir(files[c.object].c_str());
    }
}

TEST(ProcessCommunicationTest, ObjectsOfAnotherUserAreRefused)
{
    if (geteuid() != 0) GTEST_SKIP() << "giving the objects to another user needs root";
    for (int object = 0; object < 3; ++object) {
        CFakeTool tool;
        ASSERT_TRUE(tool.IsReady());
        const std::string files[] = {tool.MapFile(), tool.ServerFile(), tool.ClientFile()};
        // The refusal checked below must quote the same user number the file is given here.
        ASSERT_EQ(0, chown(files[object].c_str(), 65534, 65534)) << object;
        CProcessCommunication link(SToolLinkNames::FromBase(tool.Base()));
        EXPECT_FALSE(link.IsUsable()) << object;
        EXPECT_NE(std::string::npos, link.GetRefusal().find("belongs to user 65534")) << link.GetRefusal();
    }
}

TEST(ProcessCommunicationTest, MessagesLongerThanTheBlockAreCut)
{
    struct SCase {
        const char* name;
        std::string bytes;
        std::string arrives;
    };
    // A block of 16 bytes leaves 12 for the message.
    const SCase cases[] = {
        {"text that fits", LinkText("abcdefghijk"), LinkText("abcdefghijk")},
        {"text cut after its last whole line", LinkText("ab\ncd\nefghijklmn\n"), LinkText("ab\ncd\n")},
        {"text without a line end", LinkText("abcdefghijklmnopq"), LinkText("abcdefghijk")},
        {"bytes that are no text", std::string("0123456789abcdef"), std::string("0123456789ab")},
    };
    for (const SCase& c : cases) {
        CFakeTool tool(16);
        ASSERT_TRUE(tool.IsReady());
        // Fills the whole block with a non-zero byte, so a cut text must carry a terminator
        // written by the link rather than one left in the block.
        std::memset(tool.Block(), 0x7E, tool.Size());
        CProcessCommunication link(SToolLinkNames::FromBase(tool.Base()));
        ASSERT_TRUE(link.IsUsable()) << link.GetRefusal();
        // Text is cut at its last whole line that still fits with its terminator: "ab\ncd\n" plus
        // NUL is 7 of the 12 bytes. Without a line end it is cut to 11 bytes plus NUL. Bytes
        // without a final zero are cut to the raw first 12.
        EXPECT_FALSE(link.Send(c.bytes.data(), c.bytes.size())) << c.name;
        std::string message;
        ASSERT_TRUE(tool.TakeMessage(&message)) << c.name;
        EXPECT_EQ(c.arrives, message) << c.name;
    }
}

TEST(ProcessCommunicationTest, AnswerLengthsAreClampedToTheBlock)
{
    struct SCase {
        const char* name;
        std::int64_t lengthField;
        std::uint32_t seen;
    };
    const SCase cases[] = {
        {"as long as the answer", 3, 3}, {"empty", 0, 0}, {"the whole room", 60, 60}, {"one past the block", 61, 60},
        {"largest", 0xFFFFFFFF, 60},
    };
    for (const SCase& c : cases) {
        // A 64-byte block leaves 60 bytes of answer room behind the length.
        CFakeTool tool(64);
        ASSERT_TRUE(tool.IsReady());
        CRecordingLink link(SToolLinkNames::FromBase(tool.Base()));
        ASSERT_TRUE(link.IsUsable()) << link.GetRefusal();
        ASSERT_FALSE(LinkSendText(link, "hello"));
        std::string message;
        ASSERT_TRUE(tool.TakeMessage(&message));
        // Writes "yes" but puts the row's value in the length field. Values above 60, up to
        // 0xFFFFFFFF, must be read as 60, and 0 as an empty answer.
        tool.Answer("yes", c.lengthField);
        EXPECT_FALSE(link.Poll()) << c.name;
        ASSERT_EQ(1u, link.replies.size()) << c.name;
        // The reply size follows the clamped length field, not the three bytes written.
        EXPECT_EQ(c.seen, link.replies[0].size()) << c.name;
        // An answer ends the wait whatever its length, even an empty or clamped one.
        EXPECT_FALSE(link.IsInFlight()) << c.name;
    }
}

TEST(ProcessCommunicationTest, BlocksTooSmallShrunkOrSignalsLeftOverAreHandled)
{
    {
        // Four bytes hold only the length field, leaving no room for a message.
        CFakeTool tool(4);
        ASSERT_TRUE(tool.IsReady());
        CProcessCommunication link(SToolLinkNames::FromBase(tool.Base()));
        EXPECT_FALSE(link.IsUsable()) << "a block without room after the length";
        EXPECT_NE(std::string::npos, link.GetRefusal().find("too small")) << link.GetRefusal();
    }
    {
        // A signal from an earlier game is no answer to this one's first message.
        CFakeTool tool;
        ASSERT_TRUE(tool.IsReady());
        // Two answer signals are left over before the link exists.
        tool.SignalAnswerOnly();
        tool.SignalAnswerOnly();
        CRecordingLink link(SToolLinkNames::FromBase(tool.Base()));
        ASSERT_FALSE(LinkSendText(link, "first"));
        // The leftover signals must not count as the answer to "first", so it stays in flight and
        // no reply is recorded.
        EXPECT_FALSE(link.Poll());
        EXPECT_TRUE(link.IsInFlight());
        EXPECT_TRUE(link.replies.empty());
    }
    {
        // The tool cuts its block while a message is out: touching the lost pages would kill the game.
        CFakeTool tool;
        ASSERT_TRUE(tool.IsReady());
        CRecordingLink link(SToolLinkNames::FromBase(tool.Base()));
        ASSERT_FALSE(LinkSendText(link, "first"));
        ASSERT_FALSE(LinkSendText(link, "second"));
        // Cuts the shared block to zero bytes behind the link's back, while "first" is out and
        // "second" is queued.
        const int fd = shm_open(tool.MapName().c_str(), O_RDWR, 0);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(0, ftruncate(fd, 0));
        close(fd);
        // Signals an answer without writing one, so the link has to look at the block and notice
        // its new size.
        tool.SignalAnswerOnly();
        // The poll must detect the smaller block and give up on the link instead of reading the
        // answer.
        EXPECT_TRUE(link.Poll());
        EXPECT_FALSE(link.IsUsable());
        EXPECT_NE(std::string::npos, link.GetRefusal().find("shrank")) << link.GetRefusal();
        EXPECT_TRUE(link.replies.empty());
        // After the refusal the link drops further messages like any unusable link.
        EXPECT_TRUE(LinkSendText(link, "third"));
    }
}

} // namespace
} // namespace velisto
