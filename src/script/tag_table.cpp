// The interpreter's tag table: every script tag name and the handler bound to it.
#include "script/velisto.h"

#include <initializer_list>

namespace velisto {

namespace {

using Member = void (CVelisto::*)(CScriptBlock&, bool);

struct CTagRow {
    const char* name;
    Member handler;
};

// Tags of the event-registration family; their handlers land with the event issue.
constexpr const char* kEventTags[] = {
    "click", "rollover", "rollout", "dragin", "drag", "dragout", "push", "automodein", "automodeout",
    "commandskipin", "commandskipout", "controlskipin", "controlskipout", "hidein", "hideout", "backlogin",
    "backlogout", "windowbutton", "dirchg", "videofinish", "soundfinish",
};

// Rows whose handlers come with later issues.
constexpr const char* kLaterTags[] = {
    // modes
    "automode", "skip", "alreadyread", "hide", "backlog", "exec",
    // save data
    "save", "load", "unison", "reset",
    // system and interface
    "debug", "debugreload", "dialog", "caption", "openbrowser", "keyconfig", "mouse", "rclick", "avoid",
    "autosave", "slider", "uidel",
    // message text
    "print", "rt", "rp", "scein", "sceout", "fontdefault", "fontinit", "font", "/font", "scetween", "prohibit",
    "indent", "wordparts", "ruby", "/ruby", "link", "/link", "linkreset", "linkenable", "linkdisable", "chgmsg",
    "/chgmsg", "backloglayer", "writebacklog", "glyph", "ime",
    // layers, tweens and screen
    "lyc", "lydel", "lyrename", "lyprop", "lyevent", "lydrag", "lyedit", "lysave", "lytween", "lytweendel",
    "tweenset", "/tweenset", "anime", "animedel", "flip", "trans", "takess", "savess",
    // sound and video
    "splay", "sfadein", "sfadeout", "sstop", "sxfade", "sfade", "span", "seplay", "sefadein", "sefadeout", "sestop",
    "sefade", "sepan", "voice", "/voice", "video",
    // files and network
    "file", "httpget", "httppost",
};

} // namespace

void CVelisto::FillTagTable()
{
    const CTagRow rows[] = {
        {CScriptBlock::kJumpName, &CVelisto::TagGoto},
        {"tag", &CVelisto::TagTag},
        {"stop", &CVelisto::TagStop},
        {"jump", &CVelisto::TagJump},
        {"call", &CVelisto::TagCall},
        {"return", &CVelisto::TagReturn},
        {"exit", &CVelisto::TagExit},
        {"calllua", &CVelisto::TagCallLua},
        {"callnative", &CVelisto::TagCallNative},
        {"@", &CVelisto::TagClickWait},
        {"wait", &CVelisto::TagWait},
        {"if", &CVelisto::TagIf},
        {"elseif", &CVelisto::TagIf},
        {"loop", &CVelisto::TagIf},
        {"macroadd", &CVelisto::TagMacroAdd},
        {"macrodel", &CVelisto::TagMacroDel},
        {"lua", &CVelisto::TagIgnore},
        {"statusbar", &CVelisto::TagIgnore},
        {"vibrate", &CVelisto::TagIgnore},
        {"trophy", &CVelisto::TagIgnore},
        {"var", &CVelisto::TagVar},
        {"debugprint", &CVelisto::TagDebugPrint},
    };
    const auto bind = [this](const std::string& name, Member handler) {
        m_tagTable.emplace(name, [this, handler](CScriptBlock& block, bool replay) { (this->*handler)(block, replay); });
    };
    for (const CTagRow& row : rows) bind(row.name, row.handler);
    for (const char* name : kLaterTags) bind(name, &CVelisto::TagNotYetAvailable);
    for (const char* name : kEventTags) {
        bind(std::string("seton") + name, &CVelisto::TagNotYetAvailable);
        bind(std::string("delon") + name, &CVelisto::TagNotYetAvailable);
    }
}

} // namespace velisto
