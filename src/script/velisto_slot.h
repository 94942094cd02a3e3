// The members a save slot holds, handed to a visitor (core/slot_key.h) by the interpreter.
#pragma once

#include "script/velisto.h"
#include "tags/debug_tags.h"
#include "tags/system_tags.h"

namespace velisto {

// The families', the key configuration, the variables and the backlog; the save manager adds its own replay
// records.
template <class TVisit>
void CVelisto::VisitSlot(TVisit& visit)
{
    m_modes.Visit(visit);
    m_flow.Visit(visit);
    m_systemTags->Visit(visit);
    m_debugTags->Visit(visit);
    m_text.Visit(visit);
    m_effects.Visit(visit);
    m_hide.Visit(visit);
    m_backlogSettings.Visit(visit);
    m_glyphs.Visit(visit);
    m_events.Visit(visit);
    m_hooks.Visit(visit);
    m_channels.Visit(visit);
    m_tweens.Visit(visit);
    visit.Object({65, 63}, *m_keyConfig);
    visit.Object({30, 64}, *m_variables);
    visit.Backlog({31, 66}, m_backLog);
}

} // namespace velisto
