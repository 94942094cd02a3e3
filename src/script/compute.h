// Infix expressions over script variables, integers and texts, evaluated to a text.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "script/variables.h"

namespace velisto {

class CCompute : public CVariables {
public:
    enum : int {
        OP_MUL = 4, OP_DIV = 8, OP_MOD = 16,
        OP_ADD = 32, OP_SUB = 64,
        OP_LT = 512, OP_GT = 1024, OP_LE = 2048, OP_GE = 4096,
        OP_EQ = 8192, OP_NE = 16384,
        OP_AND = 262144, OP_OR = 524288,
    };
    // Parentheses (and name splices) nested deeper than this make the expression fail.
    static constexpr int kMaxDepth = 200;

    CCompute();

    // The value as a text; the empty text for any failure. Unknown names are created with 0.
    std::string Evaluate(const char* expression);
    std::string Evaluate(const std::string& expression) { return Evaluate(expression.c_str()); }

    void AddQuoteChar(unsigned char c) { m_quoteChars.insert(c); }
    bool IsQuoteChar(unsigned char c) const { return m_quoteChars.count(c) != 0; }
    int GetEncoding() const { return m_encoding; }
    void SetEncoding(int encoding) { m_encoding = encoding; }

    // The operator at the cursor and its length in bytes; 0 when there is none.
    static int GetOperator(const char* cursor, int* length = nullptr);

protected:
    std::set<std::uint8_t> m_quoteChars;

    // Evaluates up to the end of the text or the ")" closing this level (the cursor ends after it).
    // Null on failure.
    CVariant* ParseExpression(const char*& cursor, int depth);

    CVariant* MakeNumber(const std::string& digits, int base);
    CVariant* MakeInt(std::int32_t value);
    CVariant* MakeText(const std::string& text);
    CVariant* FindOrCreate(const std::string& name);

private:
    struct CItem {
        CVariant* value;
        int op;  // 0 for a value item
    };

    CVariant* EvaluateList(std::vector<CItem>& items);
    bool ApplyPass(std::vector<CItem>& items, int operators);
    CVariant* Apply(int op, CVariant& left, CVariant& right);
    std::size_t CharLength(const char* cursor) const;

    int m_encoding;
    std::vector<std::unique_ptr<CVariant>> m_pool;
    bool m_failed = false;
};

} // namespace velisto
