// [hide], [backlog] and [backloglayer]: the views a player opens from a wait (the hidden message window, the
// backlog), the backlog's scroll list in the layer tree, backlog writing switches, queries and margins.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>

#include "core/tag_context.h"
#include "core/tag_table.h"
#include "tags/icon_info.h"

namespace velisto {

class CBackLog;

class CBacklogTags : public CTagFamily {
public:
    // [hide]: hiding the message window.
    struct CHideSettings {
        bool allowed = false;
        std::set<std::string> layers;
        bool request = false;

        template <class TVisit>
        void Visit(TVisit& visit)
        {
            visit.Flag({15, 31}, allowed);
            visit.Texts({16, 32}, layers);
        }
    };

    // [backlog] and [backloglayer]: the backlog's settings (its pages are the CBackLog's).
    struct CBacklogSettings {
        std::string messageLayer = "backlog";
        // Where [backloglayer bind=] puts the scroll list; not part of a slot.
        std::string layerId = "backlog";
        bool write = true;
        bool includeFont = true;
        bool allowed = false;
        std::set<std::string> hideLayers;
        std::map<std::string, CIconInfo> layers;
        bool request = false;

        template <class TVisit>
        void Visit(TVisit& visit)
        {
            visit.Text({62, 33}, messageLayer);
            visit.Flag({52, 34}, write);
            visit.Flag({61, 35}, includeFont);
            visit.Flag({17, 36}, allowed);
            visit.Texts({37, 37}, hideLayers);
            visit.ObjectMap({20, 38}, layers);
        }
    };

    // The engine's backlog, read through its pointer: a load replaces it. The scroll list [backloglayer bind=]
    // puts in the layer tree shows it.
    CBacklogTags(CTagContext& context, const std::shared_ptr<CBackLog>& backlog);

    void Register(CTagTable& table) override;
    // Keeps nothing.
    void Restart() override;
    template <class TVisit>
    void Visit(TVisit& visit)
    {
        m_hide.Visit(visit);
        m_backlog.Visit(visit);
    }

    const CHideSettings& GetHideSettings() const { return m_hide; }
    const CBacklogSettings& GetBacklogSettings() const { return m_backlog; }
    CBackLog& GetPages() const { return *m_backLog; }
    bool IsBacklogWriting() const { return m_backlog.write; }
    // [writebacklog].
    void SetBacklogWriting(bool on) { m_backlog.write = on; }
    // [exec]: the next wait opens the view; the frame loop takes the request as it does.
    void RequestHide() { m_hide.request = true; }
    void RequestBacklog() { m_backlog.request = true; }
    void TakeHideRequest() { m_hide.request = false; }
    void TakeBacklogRequest() { m_backlog.request = false; }
    // A message layer was renamed: its backlog indicator follows, and so does the backlog's own layer name.
    void MoveMessageLayer(const std::string& from, const std::string& to);

private:
    void TagHide(CScriptBlock& block, bool replay);
    void TagBacklog(CScriptBlock& block, bool replay);
    void TagBacklogLayer(CScriptBlock& block, bool replay);

    CTagContext& m_context;
    const std::shared_ptr<CBackLog>& m_backLog;
    CHideSettings m_hide;
    CBacklogSettings m_backlog;
};

} // namespace velisto
