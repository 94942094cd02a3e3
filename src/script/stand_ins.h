// Least forms of the services of later subsystems (debug server, tool link, text entry) the interpreter owns; each is replaced by its real class in its own issue.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audio/sound_manager.h"
#include "framework/script_block.h"
#include "framework/serializer.h"
#include "framework/tween.h"
#include "script/save_data.h"
#include "stage/stage.h"
#include "text/backlog.h"
#include "text/font_property.h"
#include "text/linkable_text_layer.h"

namespace velisto {

class CVelisto;
class CScriptBlock;

// A nested namespace keeps these symbols apart from the real classes once those are linked in;
// a using-declaration below would then clash at compile time rather than at link time.
namespace standin {

class CProcessCommunication {
public:
    bool Send(const void*, std::size_t) { return true; }
    bool Poll() { return true; }
};

class CServerSocket {
public:
    void Update() {}
};
class CServerSocketFactory {};
class CIme {};
class CTextField {};

} // namespace standin

using standin::CIme;
using standin::CProcessCommunication;
using standin::CServerSocket;
using standin::CServerSocketFactory;
using standin::CTextField;

} // namespace velisto
