// [httpget], [httppost]: one HTTP request at a time, which the script waits for.
#pragma once

#include "core/tag_context.h"
#include "core/tag_table.h"
#include "tags/velisto_http.h"

namespace velisto {

class CHttpTags : public CTagFamily {
public:
    explicit CHttpTags(CTagContext& context);

    void Register(CTagTable& table) override;
    // A request in flight runs on and reports to the new game.
    void Restart() override {}

    // The request's wait, once a frame: polls it, or drops it once the script set "s.http.cancel"; the wait
    // ends when no request is left.
    void UpdateWait();

private:
    void TagHttp(CScriptBlock& block, bool replay);

    CTagContext& m_context;
    CVelistoHttp m_http;
};

} // namespace velisto
