// [httpget], [httppost]: one HTTP request at a time, which the script waits for.
#include "tags/http_tags.h"

#include "core/velisto_variables.h"
#include "tags/tag_args.h"

namespace velisto {

CHttpTags::CHttpTags(CTagContext& context) : m_context(context), m_http(context) {}

void CHttpTags::Register(CTagTable& table)
{
    table.Add("httpget", *this, &CHttpTags::TagHttp);
    table.Add("httppost", *this, &CHttpTags::TagHttp);
}

void CHttpTags::TagHttp(CScriptBlock& block, bool)
{
    // A second request is dropped before the state changes, so the wait still returns where it began.
    if (tags::IsFastForwarding(m_context.GetDebugSkipTarget()) || m_http.IsBusy()) return;
    m_context.SetStatus(STATUS_HTTP);
    m_context.GetVariables().SetInt("s.http.cancel", 0);
    m_http.Request(block);
}

void CHttpTags::UpdateWait()
{
    if (m_context.GetVariables().GetInt("s.http.cancel") == 0) {
        if (m_http.Update()) m_context.LeaveMode();
    } else {
        m_http.Cancel();
        m_context.LeaveMode();
    }
}

} // namespace velisto
