// The members a save slot holds, handed to a visitor (core/slot_key.h) by the interpreter.
#pragma once

#include "script/velisto.h"
#include "tags/backlog_tags.h"
#include "tags/debug_tags.h"
#include "tags/event_tags.h"
#include "tags/flow_tags.h"
#include "tags/message_tags.h"
#include "tags/mode_tags.h"
#include "tags/system_tags.h"

namespace velisto {

// The families', the key configuration, the variables and the backlog; the save manager adds its own replay
// records.
template <class TVisit>
void CVelisto::VisitSlot(TVisit& visit)
{
    m_modeTags->Visit(visit);
    m_flowTags->Visit(visit);
    m_flow.Visit(visit);
    m_systemTags->Visit(visit);
    m_debugTags->Visit(visit);
    m_messageTags->VisitText(visit);
    m_messageTags->VisitEffects(visit);
    m_backlogTags->Visit(visit);
    m_messageTags->VisitGlyphs(visit);
    m_eventTags->Visit(visit);
    m_hooks.Visit(visit);
    visit.Object({65, 63}, *m_keyConfig);
    visit.Object({30, 64}, *m_variables);
    visit.Backlog({31, 66}, m_backLog);
}

} // namespace velisto
