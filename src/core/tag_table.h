// The tag table: every script tag name and the handler bound to it.
#pragma once

#include <functional>
#include <string>
#include <unordered_map>

#include "core/caret.h"
#include "framework/script_block.h"

namespace velisto {

class CTagTable {
public:
    // The block with its "$" values evaluated; replay is true while a loaded slot's records are played again.
    using THandler = std::function<void(CScriptBlock& block, bool replay)>;
    using TRows = std::unordered_map<std::string, THandler>;

    void Add(const std::string& name, THandler handler) { m_rows[name] = std::move(handler); }
    template <class TFamily>
    void Add(const std::string& name, TFamily& family, void (TFamily::*handler)(CScriptBlock&, bool))
    {
        Add(name, [&family, handler](CScriptBlock& block, bool replay) { (family.*handler)(block, replay); });
    }
    // Null for a name no handler is bound to.
    const THandler* Find(const std::string& name) const
    {
        const auto row = m_rows.find(name);
        return row == m_rows.end() ? nullptr : &row->second;
    }
    TRows::const_iterator begin() const { return m_rows.begin(); }
    TRows::const_iterator end() const { return m_rows.end(); }

private:
    TRows m_rows;
};

// A group of tags with the state they share: it binds its handlers, and a restart keeps only what its rule says.
class CTagFamily : public CScriptStatus {
public:
    virtual ~CTagFamily() = default;
    virtual void Register(CTagTable& table) = 0;
    virtual void Restart() = 0;
};

} // namespace velisto
