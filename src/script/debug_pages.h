// The debug web server's pages: variables, script position, memory use, the glyph cache, game files
// and Lua code sent by a development tool on this machine.
#pragma once

#include "net/http_actor.h"

#include <memory>
#include <string>

namespace velisto {

class CVelisto;

class CDebugActor : public CHttpActor {
public:
    CDebugActor(std::unique_ptr<platform::CTcpSocket> socket, const std::string& peer, CVelisto* engine,
                std::string serverRoot);

    void OnGet(const std::string& target) override;
    void OnPost(const std::string& target, const char* body, std::size_t length) override;

    // The game-folder path of the file a target names below root, joined as the pack layer opens it;
    // true when the target is refused (it could leave the root, or the root is empty).
    static bool ResolveFileTarget(const std::string& root, const std::string& target, int encoding, std::string* path);

private:
    void ReplyText(const std::string& body);
    void SendFile(const std::string& target);

    CVelisto* m_engine;
    std::string m_serverRoot;
};

class CDebugActorFactory : public CActorFactory {
public:
    CDebugActorFactory(CVelisto* engine, std::string serverRoot) : m_engine(engine), m_serverRoot(std::move(serverRoot))
    {}

    std::unique_ptr<CActor> CreateActor(std::unique_ptr<platform::CTcpSocket> socket, const std::string& peer) override;

private:
    CVelisto* m_engine;
    std::string m_serverRoot;
};

} // namespace velisto
