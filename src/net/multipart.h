// multipart/form-data bodies: one part each, and the body written from a list of them.
#pragma once

#include "framework/serializer.h"

#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace velisto {

class CMimeMultiPart {
public:
    CMimeMultiPart(const std::string& header, const std::string& textBody) : m_header(header), m_textBody(textBody) {}
    CMimeMultiPart(const std::string& header, std::shared_ptr<CMemory> byteBody)
        : m_header(header), m_byteBody(std::move(byteBody))
    {}
    virtual ~CMimeMultiPart() = default;

    const std::string& GetHeader() const { return m_header; }
    // The byte body when present, else the text body.
    std::string GetBody() const;

private:
    std::string m_header;
    std::string m_textBody;
    std::shared_ptr<CMemory> m_byteBody;
};

// Writes the parts and returns the boundary, made from the time; when that text occurs in a part it
// gets a suffix, so no part can end the body early.
std::string WriteMultipartBody(const std::vector<std::shared_ptr<CMimeMultiPart>>& parts, CBinaryStream& stream);
std::string WriteMultipartBody(const std::vector<std::shared_ptr<CMimeMultiPart>>& parts, CBinaryStream& stream,
                               std::time_t now);

// The part header of the form field named name.
std::string FormDataHeader(const std::string& name);

// The multipart/form-data body of the parts; contentType gets the type with its boundary.
std::string MultipartFormBody(const std::vector<std::shared_ptr<CMimeMultiPart>>& parts, std::string& contentType);

} // namespace velisto
