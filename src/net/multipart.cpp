// multipart/form-data bodies: one part each, and the body written from a list of them.
#include "net/multipart.h"

namespace velisto {

// A byte body, when set, takes the place of the text body and is copied whole by its size, so zero
// bytes inside it stay.
std::string CMimeMultiPart::GetBody() const
{
    if (!m_byteBody) return m_textBody;
    return std::string(reinterpret_cast<const char*>(m_byteBody->Data()), m_byteBody->Size());
}

std::string FormDataHeader(const std::string& name) { return "Content-Disposition: form-data; name=\"" + name + "\""; }

std::string MultipartFormBody(const std::vector<std::shared_ptr<CMimeMultiPart>>& parts, std::string& contentType)
{
    CBinaryStream stream;
    // WriteMultipartBody returns the boundary without its two leading dashes, which is the form
    // the Content-Type parameter takes.
    contentType = "multipart/form-data; boundary=" + WriteMultipartBody(parts, stream);
    std::string body;
    // A stream that flattens to nothing leaves the body empty.
    if (const auto flat = stream.Flatten()) body.assign(reinterpret_cast<const char*>(flat->Data()), flat->Size());
    return body;
}

std::string WriteMultipartBody(const std::vector<std::shared_ptr<CMimeMultiPart>>& parts, CBinaryStream& stream)
{
    return WriteMultipartBody(parts, stream, std::time(nullptr));
}

std::string WriteMultipartBody(const std::vector<std::shared_ptr<CMimeMultiPart>>& parts, CBinaryStream& stream,
                               std::time_t now)
{
    // Each body is built once and then used both for the clash search and for the writing.
    std::vector<std::string> bodies;
    bodies.reserve(parts.size());
    for (const auto& part : parts) bodies.push_back(part->GetBody());
    // With now at 1000 the stamp is "--1000"; if any body or part header holds it, "--1000_1",
    // then "--1000_2" and so on are tried until none does, and the caller gets "1000" or "1000_1".
    const std::string stamp = "--" + std::to_string(static_cast<long long>(now));
    std::string boundary = stamp;
    for (int suffix = 1;; ++suffix) {
        bool clash = false;
        for (std::size_t i = 0; i < parts.size() && !clash; ++i)
            clash = bodies[i].find(boundary) != std::string::npos ||
                parts[i]->GetHeader().find(boundary) != std::string::npos;
        if (!clash) break;
        boundary = stamp + "_" + std::to_string(suffix);
    }
    auto write = [&stream](const std::string& text) { stream.Write(text.data(), text.size()); };
    for (std::size_t i = 0; i < parts.size(); ++i) {
        write(boundary + "\r\n" + parts[i]->GetHeader() + "\r\n\r\n");
        write(bodies[i]);
        write("\r\n");
    }
    write(boundary + "--\r\n");
    return boundary.substr(2);
}

} // namespace velisto
