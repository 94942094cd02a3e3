// The interpreter's tag table: every script tag name and the handler bound to it.
#include "script/velisto.h"

#include "tags/backlog_tags.h"
#include "tags/debug_tags.h"
#include "tags/dialog_tags.h"
#include "tags/event_tags.h"
#include "tags/file_tags.h"
#include "tags/flow_tags.h"
#include "tags/http_tags.h"
#include "tags/layer_tags.h"
#include "tags/message_tags.h"
#include "tags/mode_tags.h"
#include "tags/save_tags.h"
#include "tags/sound_tags.h"
#include "tags/system_tags.h"
#include "tags/tween_tags.h"
#include "tags/ui_tags.h"
#include "tags/var_tags.h"
#include "tags/video_tags.h"

namespace velisto {

// Each group's Register receives the same m_tagTable in turn. Every m_*Tags pointer is
// dereferenced without a check, so all of them must be set before this runs.
void CVelisto::FillTagTable()
{
    // Groups register in this fixed order; whether a later group can rebind a name that an earlier
    // one set depends on Register and on the table type.
    m_dialogTags->Register(m_tagTable);
    m_messageTags->Register(m_tagTable);
    m_modeTags->Register(m_tagTable);
    m_backlogTags->Register(m_tagTable);
    m_layerTags->Register(m_tagTable);
    m_tweenTags->Register(m_tagTable);
    m_soundTags->Register(m_tagTable);
    m_videoTags->Register(m_tagTable);
    m_eventTags->Register(m_tagTable);
    m_flowTags->Register(m_tagTable);
    m_saveTags->Register(m_tagTable);
    m_varTags->Register(m_tagTable);
    m_systemTags->Register(m_tagTable);
    m_debugTags->Register(m_tagTable);
    m_uiTags->Register(m_tagTable);
    m_fileTags->Register(m_tagTable);
    m_httpTags->Register(m_tagTable);
}

} // namespace velisto
