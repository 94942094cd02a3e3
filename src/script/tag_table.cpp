// The interpreter's tag table: every script tag name and the handler bound to it.
#include "script/velisto.h"

#include <initializer_list>

#include "tags/debug_tags.h"
#include "tags/dialog_tags.h"
#include "tags/file_tags.h"
#include "tags/http_tags.h"
#include "tags/system_tags.h"
#include "tags/ui_tags.h"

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
        // Modes.
        {"automode", &CVelisto::TagAutoMode},
        {"skip", &CVelisto::TagSkip},
        {"alreadyread", &CVelisto::TagAlreadyRead},
        {"hide", &CVelisto::TagHide},
        {"backlog", &CVelisto::TagBacklog},
        {"exec", &CVelisto::TagExec},
        {"backloglayer", &CVelisto::TagBacklogLayer},
        // Message text.
        {"print", &CVelisto::TagPrint},
        {"rt", &CVelisto::TagRt},
        {"rp", &CVelisto::TagRp},
        {"fontdefault", &CVelisto::TagFontDefault},
        {"fontinit", &CVelisto::TagFontInit},
        {"font", &CVelisto::TagFont},
        {"/font", &CVelisto::TagFontEnd},
        {"ruby", &CVelisto::TagRuby},
        {"/ruby", &CVelisto::TagRubyEnd},
        {"prohibit", &CVelisto::TagProhibit},
        {"indent", &CVelisto::TagIndent},
        {"wordparts", &CVelisto::TagWordParts},
        {"glyph", &CVelisto::TagGlyph},
        // Message layers, effects, links and the backlog.
        {"chgmsg", &CVelisto::TagChgMsg},
        {"/chgmsg", &CVelisto::TagChgMsgEnd},
        {"scetween", &CVelisto::TagSceTween},
        {"scein", &CVelisto::TagSceIn},
        {"sceout", &CVelisto::TagSceOut},
        {"link", &CVelisto::TagLink},
        {"/link", &CVelisto::TagLinkEnd},
        {"linkreset", &CVelisto::TagLinkEnable},
        {"linkenable", &CVelisto::TagLinkEnable},
        {"linkdisable", &CVelisto::TagLinkDisable},
        {"writebacklog", &CVelisto::TagWriteBacklog},
        // Layer tweens and animations.
        {"lytween", &CVelisto::TagLyTween},
        {"lytweendel", &CVelisto::TagLyTweenDel},
        {"tweenset", &CVelisto::TagTweenSet},
        {"/tweenset", &CVelisto::TagTweenSetEnd},
        {"anime", &CVelisto::TagAnime},
        // Sound and video.
        {"splay", &CVelisto::TagSPlay},
        {"sfadein", &CVelisto::TagSPlay},
        {"sstop", &CVelisto::TagSStop},
        {"sfadeout", &CVelisto::TagSStop},
        {"sxfade", &CVelisto::TagSXFade},
        {"sfade", &CVelisto::TagSFade},
        {"span", &CVelisto::TagSPan},
        {"seplay", &CVelisto::TagSePlay},
        {"sefadein", &CVelisto::TagSePlay},
        {"sestop", &CVelisto::TagSeStop},
        {"sefadeout", &CVelisto::TagSeStop},
        {"sefade", &CVelisto::TagSeFade},
        {"sepan", &CVelisto::TagSePan},
        {"voice", &CVelisto::TagVoice},
        {"/voice", &CVelisto::TagVoiceEnd},
        {"video", &CVelisto::TagVideo},
        // Layers, transitions and screen shots.
        {"lyc", &CVelisto::TagLyc},
        {"lydel", &CVelisto::TagLyDel},
        {"animedel", &CVelisto::TagLyDel},
        {"lyrename", &CVelisto::TagLyRename},
        {"lyprop", &CVelisto::TagLyProp},
        {"lyevent", &CVelisto::TagLyEvent},
        {"lydrag", &CVelisto::TagLyDrag},
        {"lyedit", &CVelisto::TagLyEdit},
        {"lysave", &CVelisto::TagLySave},
        {"flip", &CVelisto::TagFlip},
        {"trans", &CVelisto::TagTrans},
        {"takess", &CVelisto::TagTakeSs},
        {"savess", &CVelisto::TagSaveSs},
        // Save data.
        {"save", &CVelisto::TagSave},
        {"load", &CVelisto::TagLoad},
        {"reset", &CVelisto::TagReset},
        {"unison", &CVelisto::TagUnison},
    };
    for (const CTagRow& row : rows) m_tagTable.Add(row.name, *this, row.handler);
    m_dialogTags->Register(m_tagTable);
    m_systemTags->Register(m_tagTable);
    m_debugTags->Register(m_tagTable);
    m_uiTags->Register(m_tagTable);
    m_fileTags->Register(m_tagTable);
    m_httpTags->Register(m_tagTable);
    for (const char* name : kEventTags) {
        m_tagTable.Add(std::string("seton") + name, *this, &CVelisto::TagSetOn);
        m_tagTable.Add(std::string("delon") + name, *this, &CVelisto::TagDelOn);
    }
}

} // namespace velisto
