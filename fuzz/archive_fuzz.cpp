// Fuzz target for the binary archive: any bytes, read in both layouts and keyless, then written back.
#include "framework/serializer.h"

#include <algorithm>
#include <cstring>

namespace {

using velisto::CSerializer;
using velisto::ISerializable;

// How deep frames nested while reading: the archive stops entering blocks at a fixed depth, and what
// it did not enter cannot be expected to read back the same way.
int g_depth = 0;
// Deepest frame nesting reached during the current read of a root; reset before each read and
// checked against a cap of 200 afterwards.
int g_maxDepth = 0;

// A leaf record with keys 2 and 3 and a string map, used on its own, in a deque inside the caret
// and as a vector in the root.
struct CBlock : ISerializable {
    std::int32_t line = 0;
    std::string name;
    std::map<std::string, std::string> params;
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

// Frames hold frames through locals, so a single input can nest them as deep as the archive
// allows.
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
        // The count goes up before any child is read, so the outermost frame counts as depth 1 and
        // the maximum records the deepest point reached.
        g_maxDepth = std::max(g_maxDepth, ++g_depth);
        a.LoadByteSet(quotes);
        a.LoadStringHashMap(vars, 2);
        a.LoadObjectDeque(locals);
        // Dropped after the children, so sibling frames at one level do not add to each other's
        // depth.
        --g_depth;
    }
    bool operator==(const CFrame& o) const
    {
        if (quotes != o.quotes || vars != o.vars || locals.size() != o.locals.size()) return false;
        for (std::size_t i = 0; i < locals.size(); ++i) {
            // Compares the pointed-to frames, so two separately loaded trees can be equal.
            if (!(*locals[i] == *o.locals[i])) return false;
        }
        return true;
    }
};

// No equality operator of its own; the caret compares the inner map directly.
struct CKeys : ISerializable {
    std::map<int, std::set<int>> keys;
    void Save(CSerializer& a) const override { a.SaveIntSetMap(keys); }
    void Load(CSerializer& a) override { a.LoadIntSetMap(keys); }
};

struct CCaret : ISerializable {
    std::uint32_t state = 0;
    bool homing = false;
    std::uint8_t glyph = 0;
    float offset = 0;
    std::string file;
    std::deque<CBlock> pending;
    CBlock block;
    CKeys keys;
    void Save(CSerializer& a) const override
    {
        a.WriteValue32(state, 1);
        a.WriteBool(homing, 2);
        a.WriteString(file, 3);
        a.WriteByte(glyph, 4);
        a.WriteValue32(offset, 5);
        a.SaveBlockDeque(pending);
        a.SaveObject(block, 8);
        a.SaveObject(keys, 9);
    }
    void Load(CSerializer& a) override
    {
        a.ReadValue32(state, 1);
        a.ReadBool(homing, 2);
        a.ReadString(file, 3);
        a.ReadByte(glyph, 4);
        a.ReadValue32(offset, 5);
        a.LoadBlockDeque(pending);
        a.LoadObject(block, 8);
        a.LoadObject(keys, 9);
    }
    bool operator==(const CCaret& o) const
    {
        // Float bits, so a NaN read back compares equal.
        return state == o.state && homing == o.homing && glyph == o.glyph &&
            std::memcmp(&offset, &o.offset, sizeof offset) == 0 && file == o.file && pending == o.pending &&
            block == o.block && keys.keys == o.keys.keys;
    }
};

// Not serializable itself: Write and Read are called straight on the archive, and must name the
// same fields with the same keys in the same order for the round trip below to compare equal.
struct CRoot {
    std::uint32_t number = 0;
    std::string text;
    std::int32_t negative = 0;
    CFrame frame;
    CCaret caret;
    std::unordered_map<std::string, std::string> table;
    std::vector<CBlock> blocks;
    std::uint32_t trailing = 0;
    std::string trailingText;

    void Write(CSerializer& a) const
    {
        a.WriteValue32(number, 1);
        a.WriteString(text, 2);
        a.WriteValue32(negative, 3);
        a.SaveObject(frame, 7);
        a.SaveObject(caret, 8);
        a.SaveStringHashMap(table, 10);
        a.SaveObjects(blocks, 11);
        a.WriteValue32(trailing, 0);
        a.WriteString(trailingText, 0);
    }
    void Read(CSerializer& a)
    {
        a.ReadValue32(number, 1);
        a.ReadString(text, 2);
        a.ReadValue32(negative, 3);
        a.LoadObject(frame, 7);
        a.LoadObject(caret, 8);
        a.LoadStringHashMap(table, 10);
        a.LoadObjects(blocks, 11);
        a.ReadValue32(trailing, 0);
        a.ReadString(trailingText, 0);
    }
    bool operator==(const CRoot& o) const
    {
        return number == o.number && text == o.text && negative == o.negative && frame == o.frame && caret == o.caret &&
            table == o.table && blocks == o.blocks && trailing == o.trailing && trailingText == o.trailingText;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // An input the memory stream cannot be made from is skipped.
    auto memory = velisto::MakeMemoryStream(std::vector<std::uint8_t>(data, data + size));
    if (!memory) return 0;
    // Four passes over the same stream: both layouts, each keyed and keyless.
    for (int layout : {0, 1}) {
        for (bool keyless : {false, true}) {
            CSerializer reader;
            reader.SetKeyless(keyless);
            (void)reader.Open(layout, memory);
            CRoot root;
            // Reset here so the cap check below sees only this pass's depth.
            g_maxDepth = 0;
            root.Read(reader);
            // Past this depth the archive may not have entered some frames, so they need not read
            // back identically and the equality check is skipped.
            const bool nearDepthCap = g_maxDepth > 200;
            // A direct block visit, as readers of effect lists make.
            if (!reader.EnterBlock(12, true)) {
                // Key 12 is used by no field of the root, so this reads whatever block the input
                // puts there.
                std::uint32_t value = 0;
                reader.ReadValue32(value, 1);
                reader.LeaveBlock();
            }

            // Whatever was read writes and reads back unchanged.
            CSerializer writer;
            writer.SetKeyless(keyless);
            root.Write(writer);
            CSerializer again;
            again.SetKeyless(keyless);
            // The written archive is opened with layout 0 whatever layout was read; failing to
            // open its own output is a crash.
            if (again.Open(0, writer.Finish())) __builtin_trap();
            CRoot copy;
            copy.Read(again);
            // Everything read must survive one write and read unchanged, except when nesting came
            // near the cap.
            if (!nearDepthCap && !(copy == root)) __builtin_trap();
        }
    }
    return 0;
}
