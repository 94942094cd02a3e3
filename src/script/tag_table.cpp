// The interpreter's tag table: every script tag name and the handler bound to it.
#include "script/velisto.h"

#include <initializer_list>

#include "tags/backlog_tags.h"
#include "tags/dialog_tags.h"
#include "tags/layer_tags.h"
#include "tags/message_tags.h"
#include "tags/mode_tags.h"
#include "tags/sound_tags.h"
#include "tags/tween_tags.h"
#include "tags/video_tags.h"

namespace velisto {

namespace {

using Member = void (CVelisto::*)(CScriptBlock&, bool);

struct CTagRow {
    const char* name;
    Member handler;
};

// Tags of the event-registration family: "seton" and "delon" with each name.
constexpr const char* kEventTags[] = {
    "click",      "rollover",    "rollout",       "dragin",         "drag",          "dragout",        "push",
    "automodein", "automodeout", "commandskipin", "commandskipout", "controlskipin", "controlskipout", "hidein",
    "hideout",    "backlogin",   "backlogout",    "windowbutton",   "dirchg",        "videofinish",    "soundfinish",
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
        // System and debug tags.
        {"debug", &CVelisto::TagDebug},
        {"debugreload", &CVelisto::TagDebugReload},
        {"caption", &CVelisto::TagCaption},
        {"openbrowser", &CVelisto::TagOpenBrowser},
        {"keyconfig", &CVelisto::TagKeyConfig},
        {"mouse", &CVelisto::TagMouse},
        {"rclick", &CVelisto::TagRClick},
        {"avoid", &CVelisto::TagAvoid},
        {"autosave", &CVelisto::TagAutoSave},
        // Files and UI controls.
        {"file", &CVelisto::TagFile},
        {"httpget", &CVelisto::TagHttp},
        {"httppost", &CVelisto::TagHttp},
        {"slider", &CVelisto::TagSlider},
        {"uidel", &CVelisto::TagUiDel},
        {"ime", &CVelisto::TagIme},
        // Modes.
        {"alreadyread", &CVelisto::TagAlreadyRead},
        // Save data.
        {"save", &CVelisto::TagSave},
        {"load", &CVelisto::TagLoad},
        {"reset", &CVelisto::TagReset},
        {"unison", &CVelisto::TagUnison},
    };
    for (const CTagRow& row : rows) m_tagTable.Add(row.name, *this, row.handler);
    m_dialogTags->Register(m_tagTable);
    m_messageTags->Register(m_tagTable);
    m_modeTags->Register(m_tagTable);
    m_backlogTags->Register(m_tagTable);
    m_layerTags->Register(m_tagTable);
    m_tweenTags->Register(m_tagTable);
    m_soundTags->Register(m_tagTable);
    m_videoTags->Register(m_tagTable);
    for (const char* name : kEventTags) {
        m_tagTable.Add(std::string("seton") + name, *this, &CVelisto::TagSetOn);
        m_tagTable.Add(std::string("delon") + name, *this, &CVelisto::TagDelOn);
    }
}

} // namespace velisto
