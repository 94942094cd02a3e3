// The interpreter's tag table: every script tag name and the handler bound to it.
#include "script/velisto.h"

#include <initializer_list>

#include "tags/dialog_tags.h"
#include "tags/event_tags.h"
#include "tags/flow_tags.h"
#include "tags/save_tags.h"
#include "tags/var_tags.h"

namespace velisto {

namespace {

using Member = void (CVelisto::*)(CScriptBlock&, bool);

struct CTagRow {
    const char* name;
    Member handler;
};

} // namespace

void CVelisto::FillTagTable()
{
    const CTagRow rows[] = {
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
    };
    for (const CTagRow& row : rows) m_tagTable.Add(row.name, *this, row.handler);
    m_dialogTags->Register(m_tagTable);
    m_eventTags->Register(m_tagTable);
    m_flowTags->Register(m_tagTable);
    m_saveTags->Register(m_tagTable);
    m_varTags->Register(m_tagTable);
}

} // namespace velisto
