// Stored records shaped like the engine's, and byte helpers, shared by the archive tests.
#pragma once

#include "framework/serializer.h"

#include <memory>
#include <string>
#include <vector>

namespace velisto::archive_test {

using Bytes = std::vector<std::uint8_t>;

// A null memory gives an empty vector. Otherwise the result is a copy of Size bytes from Data.
inline Bytes ToBytes(const std::shared_ptr<CMemory>& memory)
{
    if (!memory) return {};
    return Bytes(memory->Data(), memory->Data() + memory->Size());
}

// Little-endian u32 words: every count, length and table entry of the format is one.
inline Bytes Words(std::initializer_list<std::uint32_t> words)
{
    Bytes out;
    for (std::uint32_t word : words) {
        // Lowest byte first, so 0x01020304 becomes 04 03 02 01.
        for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(word >> shift));
    }
    return out;
}

// a is taken by value and b is appended to that copy, so joining blocks with + leaves both
// operands unchanged.
inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Only the string's bytes, with no terminator and no length prefix.
inline Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A layout-0 archive whose root holds key 1 at offset 0, over the given data bytes.
inline Bytes WithRootKey1(const Bytes& data)
{
    // The six words go after the data. For example, 3 data bytes give 27 bytes in all, the last
    // word being 3.
    return data + Words({1, 0, 1, 1, 0, static_cast<std::uint32_t>(data.size())});
}

// Keyless is set before Open. Open's result is discarded, so the archive comes back whether or not
// the bytes opened, and a test can probe how it behaves afterwards.
inline std::unique_ptr<CSerializer> OpenBytes(const Bytes& bytes, int layout = 0, bool keyless = false)
{
    auto archive = std::make_unique<CSerializer>();
    archive->SetKeyless(keyless);
    (void)archive->Open(layout, MakeMemoryStream(bytes));
    return archive;
}

// ---- stored objects shaped like the engine's records ----

struct CValue : ISerializable {
    // Not explicit, so a plain uint32 converts to a CValue. The value is stored under key 1.
    CValue(std::uint32_t value = 0) : v(value) {}
    std::uint32_t v;
    void Save(CSerializer& a) const override { a.WriteValue32(v, 1); }
    void Load(CSerializer& a) override { a.ReadValue32(v, 1); }
};

// Line, name and parameters, like a script block.
struct CBlock : ISerializable {
    CBlock() = default;
    CBlock(std::int32_t l, std::string n, std::map<std::string, std::string> p)
        : line(l), name(std::move(n)), params(std::move(p))
    {}
    std::int32_t line = 0;
    std::string name;
    std::map<std::string, std::string> params;
    // Load must read in the same order and under the same keys as Save: line under 2, name under
    // 3, then the string map.
    void Save(CSerializer& a) const override
    {
        a.WriteValue32(line, 2);
        a.WriteString(name, 3);
        a.SaveStringMap(params);
    }
    void Load(CSerializer& a) override
    {
        a.ReadValue32(line, 2);
        a.ReadString(name, 3);
        a.LoadStringMap(params);
    }
    bool operator==(const CBlock& o) const { return line == o.line && name == o.name && params == o.params; }
};

// Quote bytes, variables and nested local frames, like a variable store.
struct CFrame : ISerializable {
    std::set<std::uint8_t> quotes;
    std::unordered_map<std::string, std::string> vars;
    std::deque<std::shared_ptr<CFrame>> locals;
    void Save(CSerializer& a) const override
    {
        a.SaveByteSet(quotes);
        a.SaveStringHashMap(vars, 2);
        a.SaveObjectDeque(locals);
    }
    void Load(CSerializer& a) override
    {
        a.LoadByteSet(quotes);
        a.LoadStringHashMap(vars, 2);
        a.LoadObjectDeque(locals);
    }
    // Locals are compared by what they point to, not by pointer, so a tree loaded back equals the
    // one saved. Every entry is dereferenced, so none may be null.
    bool operator==(const CFrame& o) const
    {
        if (quotes != o.quotes || vars != o.vars || locals.size() != o.locals.size()) return false;
        for (std::size_t i = 0; i < locals.size(); ++i) {
            if (!(*locals[i] == *o.locals[i])) return false;
        }
        return true;
    }
    // Follows only the front local at each level: Sample's frame gives 3 (frame, inner, inner's
    // local), and the second local is not counted.
    std::size_t Depth() const { return locals.empty() ? 1 : 1 + locals.front()->Depth(); }
};

// State, file, pending blocks and the current block, like a script position.
struct CCaret : ISerializable {
    std::uint32_t state = 0;
    std::string file;
    std::deque<CBlock> pending;
    CBlock block;
    void Save(CSerializer& a) const override
    {
        a.WriteValue32(state, 1);
        a.WriteString(file, 3);
        a.SaveBlockDeque(pending);
        a.SaveObject(block, 8);
    }
    void Load(CSerializer& a) override
    {
        a.ReadValue32(state, 1);
        a.ReadString(file, 3);
        a.LoadBlockDeque(pending);
        a.LoadObject(block, 8);
    }
    // Needs CBlock::operator== to compare the pending deques.
    bool operator==(const CCaret& o) const
    {
        return state == o.state && file == o.file && pending == o.pending && block == o.block;
    }
};

// Its operator== is missing, so CRich compares keys.keys directly.
struct CKeys : ISerializable {
    std::map<int, std::set<int>> keys;
    void Save(CSerializer& a) const override { a.SaveIntSetMap(keys); }
    void Load(CSerializer& a) override { a.LoadIntSetMap(keys); }
};

// One archive using every value and container kind, nested several levels deep.
struct CRich {
    std::uint32_t number = 0;
    std::string text;
    std::uint8_t byte = 0;
    float ratio = 0;
    bool flag = false;
    std::int32_t negative = 0;
    CFrame frame;
    CCaret caret;
    CKeys keys;
    std::unordered_map<std::string, std::string> table;
    std::vector<CBlock> blocks;
    std::uint32_t trailing = 0;
    std::string trailingText;

    // Edge values: a NUL inside text, bytes above 0x7F, an empty variable name and value, quote
    // byte 0xFF, negative map keys, an empty set and frames three levels deep.
    static CRich Sample()
    {
        CRich r;
        r.number = 0xDEADBEEF;
        // The explicit length 3 keeps the NUL, which a plain literal would end at.
        r.text = std::string("a\0b", 3) + "\xe3\x83\x86\xe3\x82\xad";
        r.byte = 0xFE;
        r.ratio = -1.5f;
        r.flag = true;
        r.negative = -123456;
        r.frame.quotes = {'"', '\'', 0xFF};
        r.frame.vars = {{"x", "1"}, {"name", "Alice"}, {"", ""}};
        auto inner = std::make_shared<CFrame>();
        inner->vars = {{"i", "0"}};
        inner->locals.push_back(std::make_shared<CFrame>());
        inner->locals.back()->vars = {{"deep", "yes"}};
        auto second = std::make_shared<CFrame>();
        second->quotes = {'`'};
        r.frame.locals = {inner, second};
        r.caret.state = 7;
        r.caret.file = "first.ks";
        r.caret.pending = {CBlock(3, "image", {{"file", "bg"}, {"layer", "0"}}), CBlock(0, "@", {})};
        r.caret.block = CBlock(12, "print", {{"data", "hello"}});
        r.keys.keys = {{0, {13, 32}}, {1, {27}}, {5, {}}, {-2, {-7}}};
        r.table = {{"g.a", "1"}, {"g.b", "two"}};
        r.blocks = {CBlock(1, "wait", {{"time", "100"}})};
        r.trailing = 42;
        r.trailingText = "end";
        return r;
    }

    // Read must follow the same order and keys, 1 to 11 and then the two key-0 values. A mismatch
    // would read the wrong record.
    void Write(CSerializer& a) const
    {
        a.WriteValue32(number, 1);
        a.WriteString(text, 2);
        a.WriteByte(byte, 3);
        a.WriteValue32(ratio, 4);
        a.WriteBool(flag, 5);
        a.WriteValue32(negative, 6);
        a.SaveObject(frame, 7);
        a.SaveObject(caret, 8);
        a.SaveObject(keys, 9);
        a.SaveStringHashMap(table, 10);
        a.SaveObjects(blocks, 11);
        // Values without key follow the last keyed value read back.
        a.WriteValue32(trailing, 0);
        a.WriteString(trailingText, 0);
    }

    void Read(CSerializer& a)
    {
        a.ReadValue32(number, 1);
        a.ReadString(text, 2);
        a.ReadByte(byte, 3);
        a.ReadValue32(ratio, 4);
        a.ReadBool(flag, 5);
        a.ReadValue32(negative, 6);
        a.LoadObject(frame, 7);
        a.LoadObject(caret, 8);
        a.LoadObject(keys, 9);
        a.LoadStringHashMap(table, 10);
        a.LoadObjects(blocks, 11);
        a.ReadValue32(trailing, 0);
        a.ReadString(trailingText, 0);
    }

    bool operator==(const CRich& o) const
    {
        return number == o.number && text == o.text && byte == o.byte && ratio == o.ratio && flag == o.flag &&
            negative == o.negative && frame == o.frame && caret == o.caret && keys.keys == o.keys.keys &&
            table == o.table && blocks == o.blocks && trailing == o.trailing && trailingText == o.trailingText;
    }
};

// Keyless is set before any value is written. The bytes are those of Finish, or empty if it
// returns null.
inline Bytes WriteRich(bool keyless)
{
    CSerializer a(16);
    a.SetKeyless(keyless);
    CRich::Sample().Write(a);
    return ToBytes(a.Finish());
}

} // namespace velisto::archive_test
