// Infix expressions over script variables, integers and texts, evaluated to a text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "core/variables.h"

namespace velisto {

class CCompute : public CVariables {
public:
    enum : int {
        OP_MUL = 4,
        OP_DIV = 8,
        OP_MOD = 16,
        OP_ADD = 32,
        OP_SUB = 64,
        OP_LT = 512,
        OP_GT = 1024,
        OP_LE = 2048,
        OP_GE = 4096,
        OP_EQ = 8192,
        OP_NE = 16384,
        OP_AND = 262144,
        OP_OR = 524288,
    };
    // Parentheses (and name splices) nested deeper than this make the expression fail.
    static constexpr int kMaxDepth = 200;
    // A text an expression builds (a join or a spliced name) longer than this makes it fail, so a
    // short script or save slot cannot make the engine hold gigabytes.
    static constexpr std::size_t kMaxTextSize = std::size_t{16} << 20;

    CCompute();

    // The value as a text; the empty text for any failure. Unknown names are created with 0.
    std::string Evaluate(const char* expression);
    std::string Evaluate(const std::string& expression) { return Evaluate(expression.c_str()); }
    // Whether the last evaluation failed because a text it built would pass kMaxTextSize.
    bool IsTextTooLong() const { return m_textTooLong; }

    void AddQuoteChar(unsigned char c) { m_quoteChars.insert(c); }
    bool IsQuoteChar(unsigned char c) const { return m_quoteChars.count(c) != 0; }
    int GetEncoding() const { return m_encoding; }
    void SetEncoding(int encoding) { m_encoding = encoding; }

    // The operator at the cursor and its length in bytes; 0 when there is none.
    static int GetOperator(const char* cursor, int* length = nullptr);

protected:
    std::set<std::uint8_t> m_quoteChars;

private:
    class CValue;
    class CLevel;
    struct CToken;
    class CTokenizer;

    // Evaluates the tokens up to the end of the text or the ")" closing this level into value.
    // True on failure.
    [[nodiscard]] bool ParseExpression(CTokenizer& tokens, int depth, CValue& value);
    void AddNumber(CLevel& level, const CToken& number);
    void AddText(CLevel& level, std::string&& text);
    void AddParenthesised(CTokenizer& tokens, int depth, CLevel& level);
    // A name from its first piece on, its splices evaluated; name is the level's buffer.
    void AddName(CTokenizer& tokens, int depth, CLevel& level, CToken&& piece, std::string& name);
    [[nodiscard]] bool AppendSplice(CTokenizer& tokens, int depth, const CToken& piece, std::string& name);
    // Fails the evaluation when the level already ends with a value; true on failure.
    [[nodiscard]] bool ValueMisplaced(const CLevel& level);
    [[nodiscard]] bool FinishLevel(CLevel& level, CValue& value);
    [[nodiscard]] bool Apply(int op, CValue& left, CValue& right);
    // Appends to a text the expression builds; true (and the too-long mark) past kMaxTextSize.
    [[nodiscard]] bool AppendText(std::string& text, const char* data, std::size_t size);
    std::size_t CharLength(const char* cursor) const;
    CValue MakeNumber(const char* begin, const char* end, int base, bool negative);
    CValue FindOrCreate(const std::string& name);

    int m_encoding;
    bool m_failed = false;
    bool m_textTooLong = false;
};

} // namespace velisto
