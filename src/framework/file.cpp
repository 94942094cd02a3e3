// The plain read-only file over buffered stdio, the base of every file object the engine reads.
#include "framework/file.h"

#include "framework/text_util.h"

namespace velisto {

CFile::CFile() : m_encoding(GetProcessEncoding()) {}

CFile::~CFile() = default;

std::shared_ptr<CFile> CFile::Clone(bool copyState) const
{
    auto copy = std::make_shared<CFile>();
    if (!copyState) return copy;
    copy->m_encoding = m_encoding;
    if (m_handle && !copy->ReopenSystemPath(m_systemPath, m_path)) {
        const auto position = std::ftell(m_handle.get());
        if (position >= 0) std::fseek(copy->m_handle.get(), position, SEEK_SET);
    }
    return copy;
}

bool CFile::Open(const std::string& path)
{
    if (m_handle) Close();
    std::string opened;
    platform::FileHandle handle = platform::OpenFileForReading(ToSystemPath(path, m_encoding), &opened);
    if (!handle) return true;
    m_handle = std::move(handle);
    m_path = path;
    m_systemPath = std::move(opened);
    return false;
}

bool CFile::ReopenSystemPath(const std::string& systemPath, const std::string& path)
{
    if (m_handle) Close();
    std::string opened;
    platform::FileHandle handle = platform::OpenFileForReading(systemPath, &opened);
    if (!handle) return true;
    m_handle = std::move(handle);
    m_path = path;
    m_systemPath = std::move(opened);
    return false;
}

std::size_t CFile::Read(void* buffer, std::size_t n)
{
    if (!m_handle || n == 0) return 0;
    return std::fread(buffer, 1, n, m_handle.get());
}

int CFile::Seek(std::int64_t offset, int origin)
{
    if (!m_handle) return -1;
    return std::fseek(m_handle.get(), static_cast<long>(offset), origin);
}

std::int64_t CFile::Tell()
{
    if (!m_handle) return -1;
    return std::ftell(m_handle.get());
}

std::int64_t CFile::GetSize()
{
    if (!m_handle) return -1;
    const long position = std::ftell(m_handle.get());
    if (position < 0) return -1;
    if (std::fseek(m_handle.get(), 0, SEEK_END) != 0) return -1;
    const long size = std::ftell(m_handle.get());
    std::fseek(m_handle.get(), position, SEEK_SET);
    return size;
}

int CFile::Close()
{
    if (!m_handle) return -1;
    const int result = std::fclose(m_handle.release());
    m_path.clear();
    m_systemPath.clear();
    return result;
}

} // namespace velisto
