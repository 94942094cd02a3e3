// Reader of compiled scripts ("KSB"): block and label records after a magic and a record count.
#include "script/compiled_script.h"

#include <cstring>
#include <string>

namespace velisto {

namespace {

enum : std::int32_t { RECORD_BLOCK = 0, RECORD_LABEL = 1 };

class CRecordReader {
public:
    CRecordReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    void Seek(std::size_t position) { m_position = position; }

    // True when fewer than 4 bytes remain.
    bool ReadInt(std::int32_t& value)
    {
        if (m_size - m_position < 4) return true;
        const std::uint8_t* p = m_data + m_position;
        value =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                      static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
        m_position += 4;
        return false;
    }

    // A length, then that many bytes and a terminator; the text ends at its first 0 byte.
    bool ReadText(std::string& text)
    {
        std::int32_t length = 0;
        if (ReadInt(length) || length < 0) return true;
        const std::size_t stored = static_cast<std::size_t>(length) + 1;
        if (m_size - m_position < stored) return true;
        const char* p = reinterpret_cast<const char*>(m_data + m_position);
        const void* zero = std::memchr(p, 0, static_cast<std::size_t>(length));
        text.assign(p, zero ? static_cast<const char*>(zero) - p : static_cast<std::size_t>(length));
        m_position += stored;
        return false;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_position = 0;
};

} // namespace

bool IsCompiledScript(const std::uint8_t* data, std::size_t size)
{
    return data && size >= 5 && std::memcmp(data, "KSB", 3) == 0 && data[4] == 0;
}

bool ReadCompiledScript(const std::uint8_t* data, std::size_t size, ScriptBlockList& blocks, ScriptLabelMap& labels)
{
    if (!IsCompiledScript(data, size)) return true;
    CRecordReader reader(data, size);
    reader.Seek(5);
    std::int32_t count = 0;
    if (reader.ReadInt(count)) return true;
    // The count is never used to reserve: a damaged count only ends the loop at the data's end.
    for (std::int32_t record = 0; record < count; ++record) {
        std::int32_t kind = 0;
        std::string text;
        if (reader.ReadInt(kind) || reader.ReadText(text)) return true;
        if (kind == RECORD_LABEL) {
            labels[text] = static_cast<std::int32_t>(blocks.size());
            continue;
        }
        if (kind != RECORD_BLOCK) continue;
        std::int32_t line = 0;
        std::int32_t parameters = 0;
        if (reader.ReadInt(line) || reader.ReadInt(parameters)) return true;
        auto block = std::make_unique<CScriptBlock>(std::move(text), line);
        for (std::int32_t i = 0; i < parameters; ++i) {
            std::string key;
            std::string value;
            if (reader.ReadText(key) || reader.ReadText(value)) return true;
            block->SetParameter(key, value);
        }
        blocks.push_back(std::move(block));
    }
    return false;
}

} // namespace velisto
