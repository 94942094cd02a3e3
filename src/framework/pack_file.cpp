// Pack-aware file objects: loose files, entries of ".pfs" packs with their patches, folder packs and alias paths.
#include "framework/pack_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>

#include "framework/installed_files.h"
#include "framework/pack_format.h"
#include "framework/save_folder.h"
#include "framework/string_util.h"
#include "framework/text_encoding.h"
#include "platform/file_system.h"
#include "platform/process_state.h"

namespace velisto {

namespace {

constexpr int kPatchCount = 1000;
// Reads below this size go through the object's buffer (as stdio would), larger ones straight
// into the caller's memory.
constexpr std::size_t kBufferSize = 32 * 1024;
// Large reads are deciphered piece by piece, while each piece is still in the processor's cache.
constexpr std::size_t kDirectPiece = 1024 * 1024;
const char kPackExtension[] = ".pfs";

// Our built-in index key; any fixed value serves as long as the packs were made with it.
constexpr TPackKey kDefaultIndexKey = {0x3b, 0x9e, 0x5a, 0x0c, 0x71, 0xd4, 0xf2, 0x28, 0x6e, 0xc1,
                                       0xa7, 0x43, 0x0f, 0x95, 0xd8, 0xb2, 0x6a, 0x1e, 0x7c, 0x54};

// Process-wide state of the pack file system. Files are opened from the main thread and from the
// image-loader thread, so all of it sits behind one mutex; published packs are immutable.
struct CPackState {
    std::mutex mutex;
    std::string rootPackName = "root.pfs";
    TPackKey indexKey = kDefaultIndexKey;
    std::unordered_map<std::string, CPackFile::TPackPtr> packs;
    // Paths no pack holds, with the reason when a pack in the save folder was refused on the way.
    std::unordered_map<std::string, std::string> misses;
    // Pack files of the save folder refused as the game's, with the reason, until the caches are emptied.
    std::unordered_map<std::string, std::string> refused;
    std::map<std::string, std::string> aliases;
};

CPackState& State()
{
    static CPackState state;
    return state;
}

void ResetPackState()
{
    CPackState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    const CPackState fresh;
    state.rootPackName = fresh.rootPackName;
    state.indexKey = fresh.indexKey;
    state.packs.clear();
    state.misses.clear();
    state.refused.clear();
    state.aliases.clear();
}

[[maybe_unused]] const bool kPackFileRegistered =
    platform::RegisterProcessReset(platform::EProcessHolder::PACK_STATE, &ResetPackState);

// True when a pack of that name was refused, with the reason.
bool FindRefusedPack(const std::string& name, std::string& reason)
{
    auto& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    auto it = state.refused.find(name);
    if (it == state.refused.end()) return false;
    reason = it->second;
    return true;
}

CPackFile::TPackPtr FindCachedPack(const std::string& name)
{
    auto& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    auto it = state.packs.find(name);
    return it == state.packs.end() ? nullptr : it->second;
}

std::uint32_t LoadU32(const std::uint8_t* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
        static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::string JoinComponents(const std::vector<std::string>& parts, std::size_t first, std::size_t last)
{
    std::string text;
    for (std::size_t i = first; i < last; ++i) {
        if (i > first) text += '\\';
        text += parts[i];
    }
    return text;
}

// The non-empty parts of a "\"-separated path. A Shift-JIS trail byte may be "\" (0x5C), so
// those encodings are walked by character; UTF-8 trail bytes never are.
std::size_t CountComponents(const std::string& path, int encoding)
{
    std::size_t count = 0;
    bool inside = false;
    for (std::size_t i = 0; i < path.size();) {
        int trail = 0;
        const bool wide =
            encoding != ENCODING_UTF8 && IsLeadByte(static_cast<unsigned char>(path[i]), encoding, &trail);
        if (!wide && path[i] == '\\') {
            inside = false;
        } else if (!inside) {
            inside = true;
            ++count;
        }
        i += wide ? 1 + static_cast<std::size_t>(trail) : 1;
    }
    return count;
}

// The root pack and its patches are the engine's choice; any other pack is named by a path
// the game gave.
bool IsRootPackOrPatch(const std::string& name)
{
    const std::string root = GetRootPackName();
    if (name == root) return true;
    return name.size() == root.size() + 4 && name.compare(0, root.size(), root) == 0 && name[root.size()] == '.' &&
        std::all_of(name.end() - 3, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

const CPackFile::CFileInfo* FindEntry(const CPackFile::CPackFileInfo& pack, const std::string& path)
{
    auto it = pack.entries.find(path);
    return it == pack.entries.end() ? nullptr : &it->second;
}

} // namespace

TPackKey GetPackIndexKey()
{
    std::lock_guard<std::mutex> lock(State().mutex);
    return State().indexKey;
}

void SetPackIndexKey(const TPackKey& key)
{
    std::lock_guard<std::mutex> lock(State().mutex);
    State().indexKey = key;
}

std::string GetRootPackName()
{
    std::lock_guard<std::mutex> lock(State().mutex);
    return State().rootPackName;
}

void SetRootPackName(const std::string& name)
{
    std::lock_guard<std::mutex> lock(State().mutex);
    State().rootPackName = name;
}

void ClearPackCaches()
{
    {
        std::lock_guard<std::mutex> lock(State().mutex);
        State().packs.clear();
        State().misses.clear();
        State().refused.clear();
    }
    platform::ClearDirectoryCache();
}

void SetPackAlias(const std::string& alias, const std::string& folder)
{
    if (folder.empty()) {
        RemovePackAlias(alias);
        return;
    }
    std::lock_guard<std::mutex> lock(State().mutex);
    State().aliases[alias] = folder;
}

bool GetPackAlias(const std::string& alias, std::string& folder)
{
    std::lock_guard<std::mutex> lock(State().mutex);
    auto it = State().aliases.find(alias);
    if (it == State().aliases.end()) return true;
    folder = it->second;
    return false;
}

void RemovePackAlias(const std::string& alias)
{
    std::lock_guard<std::mutex> lock(State().mutex);
    State().aliases.erase(alias);
}

// ---- entry and pack records ----

void CPackFile::CFileInfo::Save(CSerializer& archive) const
{
    archive.WriteString(path, 0);
    archive.WriteValue32(offset, 0);
    archive.WriteValue32(size, 0);
}

void CPackFile::CFileInfo::Load(CSerializer& archive) { (void)Read(archive); }

bool CPackFile::CFileInfo::Read(CSerializer& archive)
{
    const bool pathMissing = archive.ReadString(path, 0);
    const bool offsetMissing = archive.ReadValue32(offset, 0);
    const bool sizeMissing = archive.ReadValue32(size, 0);
    return pathMissing || offsetMissing || sizeMissing;
}

void CPackFile::CPackFileInfo::SetContentKey(const TPackKey& key)
{
    hasContentKey = true;
    contentKey = key;
    for (std::size_t i = 0; i < m_keyStream.size(); ++i) m_keyStream[i] = key[i % key.size()];
}

// ---- loading packs ----

bool CPackFile::LoadPack(TPackPtr& out, const std::string& name, bool isPatch)
{
    out = FindCachedPack(name);
    if (out) return false;
    std::string refusal;
    if (FindRefusedPack(name, refusal)) {
        m_refusal = refusal;
        return true;
    }

    auto pack = std::make_shared<CPackFileInfo>();
    pack->name = name;
    if (ReadPack(*pack, name)) return true;
    pack->container = platform::SharePositionalFile(Handle());
    if (!pack->container) return true;

    if (!isPatch) {
        char patchName[16];
        for (int i = 0; i < kPatchCount; ++i) {
            std::snprintf(patchName, sizeof patchName, ".%03d", i);
            TPackPtr patch;
            if (LoadPack(patch, name + patchName, true)) continue;
            for (const auto& [path, entry] : patch->entries) pack->entries[path] = entry;
            pack->patches[patch->name] = patch;
        }
    }

    auto& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.packs[name] = pack;
    out = std::move(pack);
    return false;
}

bool CPackFile::ReadPack(CPackFileInfo& pack, const std::string& name)
{
    // Loading through this object ends what it had open, as for a loose file.
    if (IsEntryOpen()) Close();
    if (IsRootPackOrPatch(name) ? OpenUnconfined(name) : CFile::Open(name)) return true;
    // Packs are game content: a save folder, wherever it lies, lends none but those the game installed.
    std::string reason;
    pack.origin = CSaveFolder::GetCodeOrigin(fileno(Handle()), GetSystemPath(), reason, &pack.realPath);
    if (pack.origin == CSaveFolder::ORIGIN_SHARED) {
        std::fprintf(stderr, "velisto: the pack %s is refused: %s\n", name.c_str(), reason.c_str());
        m_refusal = name + ": " + reason;
        CFile::Close();
        std::lock_guard<std::mutex> lock(State().mutex);
        State().refused[name] = m_refusal;
        return true;
    }
    const std::int64_t fileSize = CFile::GetSize();
    if (fileSize < static_cast<std::int64_t>(pack_format::kHeaderSize)) return true;
    const auto size = static_cast<std::uint64_t>(fileSize);

    std::uint8_t magic[4];
    if (CFile::Read(magic, 3) != 3) return true;
    std::uint64_t base = 0;
    if (magic[0] == 'M' && magic[1] == 'Z') {
        if (CFile::Seek(0x1C, SEEK_SET) != 0 || CFile::Read(magic, 4) != 4) return true;
        base = LoadU32(magic);
        if (base == 0) {
            if (CFile::Seek(fileSize - 4, SEEK_SET) != 0 || CFile::Read(magic, 4) != 4) return true;
            base = LoadU32(magic);
        }
        if (base > size - pack_format::kHeaderSize) return true;
        if (CFile::Seek(static_cast<std::int64_t>(base), SEEK_SET) != 0 || CFile::Read(magic, 3) != 3) return true;
    }
    if (magic[0] != 'p' || magic[1] != 'f' || magic[2] < '0' || magic[2] > '9') return true;
    const int version = magic[2] - '0';

    std::uint8_t countBytes[4];
    if (CFile::Read(countBytes, 4) != 4) return true;
    const std::uint32_t count = LoadU32(countBytes);
    // Everything the header announces must be present in the file before anything is allocated.
    const std::uint64_t available = size - base - pack_format::kHeaderSize;

    if (version == 0) {
        if (count > available / pack_format::kRecordSize) return true;
        std::vector<std::uint8_t> records(std::size_t{count} * pack_format::kRecordSize);
        if (CFile::Read(records.data(), records.size()) != records.size()) return true;
        pack_format::AddRecords(pack, records.data(), count, base, size);
        return false;
    }

    if (count > available) return true;
    std::vector<std::uint8_t> index(count);
    if (CFile::Read(index.data(), index.size()) != index.size()) return true;
    if (pack_format::HasIndexXor(version)) pack_format::XorWithKey(index.data(), index.size(), GetPackIndexKey(), 0);
    return pack_format::AddIndex(pack, version, std::move(index), size);
}

bool CPackFile::ListPackEntries(const std::string& packName, std::vector<std::string>& outList)
{
    TPackPtr pack;
    if (LoadPack(pack, packName)) return true;
    outList.clear();
    outList.reserve(pack->entries.size());
    for (const auto& [path, entry] : pack->entries) outList.push_back(path);
    return false;
}

// ---- opening ----

bool CPackFile::Open(const std::string& path)
{
    if (IsEntryOpen()) Close();
    m_refusal.clear();
    if (!OpenPath(path)) return false;
    // The pack lookups leave the handle on the last pack read; a failed open leaves nothing open.
    if (IsOpen()) Close();
    return true;
}

bool CPackFile::OpenPacked(const std::string& path)
{
    m_packedOnly = true;
    const bool failed = Open(path);
    m_packedOnly = false;
    return failed;
}

bool CPackFile::OpenPath(const std::string& path)
{
    std::string converted = path;
    std::replace(converted.begin(), converted.end(), '/', '\\');
    // Every prefix of a path is a folder pack to try, so the work grows with the square of its depth.
    if (CountComponents(converted, GetEncoding()) > platform::kMaxPathComponents) return true;
    const bool hasSeparator = converted.find('\\') != std::string::npos;

    if (!m_packedOnly && !CFile::Open(converted)) {
        const std::int64_t size = CFile::GetSize();
        m_info = CFileInfo(
            std::string(), 0,
            static_cast<std::uint32_t>(std::clamp<std::int64_t>(size, 0, std::numeric_limits<std::uint32_t>::max())));
        m_pack.reset();
        return false;
    }

    TPackPtr root;
    if (!LoadPack(root, GetRootPackName())) {
        if (const CFileInfo* entry = FindEntry(*root, converted)) return UseEntry(root, *entry, converted);
    }
    if (!hasSeparator) return true;
    {
        std::lock_guard<std::mutex> lock(State().mutex);
        const auto miss = State().misses.find(converted);
        if (miss != State().misses.end()) {
            m_refusal = miss->second;
            return true;
        }
    }
    if (!FindInFolderPacks(converted)) return false;
    std::lock_guard<std::mutex> lock(State().mutex);
    State().misses[converted] = m_refusal;
    return true;
}

bool CPackFile::FindInFolderPacks(const std::string& path)
{
    std::vector<std::string> parts;
    SplitString(path, parts, "\\", GetEncoding());

    // Packs already in memory first: a hit there costs no file system access.
    for (std::size_t k = 1; k <= parts.size(); ++k) {
        const std::string prefix = JoinComponents(parts, 0, k);
        TPackPtr pack = FindCachedPack(prefix);
        if (!pack) pack = FindCachedPack(prefix + kPackExtension);
        if (!pack) continue;
        if (const CFileInfo* entry = FindEntry(*pack, JoinComponents(parts, k, parts.size()))) {
            return UseEntry(pack, *entry, path);
        }
    }
    for (std::size_t k = 1; k <= parts.size(); ++k) {
        const std::string prefix = JoinComponents(parts, 0, k);
        TPackPtr pack;
        if (LoadPack(pack, prefix) && LoadPack(pack, prefix + kPackExtension)) continue;
        if (const CFileInfo* entry = FindEntry(*pack, JoinComponents(parts, k, parts.size()))) {
            return UseEntry(pack, *entry, path);
        }
    }
    return true;
}

bool CPackFile::UseEntry(const TPackPtr& pack, const CFileInfo& entry, const std::string& path)
{
    // A patched entry deciphers with its patch's key.
    TPackPtr owner = pack;
    if (entry.path != pack->name) {
        auto it = pack->patches.find(entry.path);
        if (it == pack->patches.end()) return true;
        owner = it->second;
    }
    // An installed pack is the game's only while it is the file installed: someone may write into it since.
    if (owner->origin == CSaveFolder::ORIGIN_INSTALLED) {
        platform::CFileIdentity identity;
        if (platform::GetFileIdentity(owner->container->Descriptor(), identity) ||
            FindInstalledFile(owner->realPath, identity) != EInstalled::UNCHANGED) {
            m_refusal = owner->name + ": it lies in the save folder and changed since the game installed it there";
            return true;
        }
    }
    // The pack lookups may have left the stdio handle on a pack file.
    CFile::Close();
    m_info = entry;
    m_pack = std::move(owner);
    m_container = m_pack->container;
    m_position = m_info.offset;
    m_bufferLength = 0;
    SetStoredPath(path);
    return false;
}

// ---- reading ----

std::size_t CPackFile::Read(void* buffer, std::size_t n)
{
    const std::int64_t position = Tell();
    // Outside the window (after a seek by container position) nothing belongs to the entry.
    if (position < 0 || position >= m_info.size) return 0;
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(n, m_info.size - position));
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    if (IsEntryOpen()) return ReadEntry(bytes, wanted);
    const std::size_t got = CFile::Read(bytes, wanted);
    Decipher(bytes, got, static_cast<std::uint64_t>(position));
    return got;
}

std::size_t CPackFile::ReadEntry(std::uint8_t* out, std::size_t n)
{
    const std::uint64_t entryPosition = m_position - m_info.offset;
    std::size_t done = 0;
    if (m_position >= m_bufferStart && m_position - m_bufferStart < m_bufferLength) {
        const auto from = static_cast<std::size_t>(m_position - m_bufferStart);
        done = std::min(n, m_bufferLength - from);
        CopyDeciphered(out, m_buffer.data() + from, done, entryPosition);
    }
    while (done < n) {
        const std::uint64_t at = m_position + done;
        const std::size_t left = n - done;
        if (left >= kBufferSize) {
            const std::size_t piece = std::min(left, kDirectPiece);
            const std::size_t got = m_container->ReadAt(out + done, piece, at);
            Decipher(out + done, got, entryPosition + done);
            done += got;
            if (got < piece) break;
            continue;
        }
        // The window limits the read-ahead, so the buffer never holds another entry's bytes.
        const std::uint64_t windowEnd = std::uint64_t{m_info.offset} + m_info.size;
        const auto fill = static_cast<std::size_t>(std::min<std::uint64_t>(kBufferSize, windowEnd - at));
        if (m_buffer.size() < kBufferSize) m_buffer.resize(kBufferSize);
        m_bufferStart = at;
        m_bufferLength = m_container->ReadAt(m_buffer.data(), fill, at);
        const std::size_t take = std::min(left, m_bufferLength);
        CopyDeciphered(out + done, m_buffer.data(), take, entryPosition + done);
        done += take;
        break;
    }
    m_position += done;
    return done;
}

bool CPackFile::Deciphers() const { return m_pack && m_pack->hasContentKey && !m_rawMode; }

void CPackFile::CopyDeciphered(std::uint8_t* out, const std::uint8_t* stored, std::size_t n,
                               std::uint64_t entryPosition) const
{
    if (!Deciphers()) {
        std::memcpy(out, stored, n);
        return;
    }
    pack_format::XorCopyWithKeyStream(out, stored, n, m_pack->KeyStream(), static_cast<unsigned>(entryPosition % 20));
}

void CPackFile::Decipher(std::uint8_t* bytes, std::size_t n, std::uint64_t entryPosition) const
{
    if (n == 0 || !Deciphers()) return;
    pack_format::XorWithKeyStream(bytes, n, m_pack->KeyStream(), static_cast<unsigned>(entryPosition % 20));
}

int CPackFile::Seek(std::int64_t offset, int origin)
{
    if (!IsOpen() && !IsEntryOpen()) return origin == SEEK_CUR ? 0 : -1;
    const std::int64_t start = m_info.offset;
    switch (origin) {
    case SEEK_SET: return SeekContainer(start + offset);
    case SEEK_END: return SeekContainer(start + m_info.size + offset);
    case SEEK_CUR: {
        const std::int64_t current = IsEntryOpen() ? static_cast<std::int64_t>(m_position) : CFile::Tell();
        const std::int64_t target = current + offset;
        if (target < start || target > start + m_info.size) return 0;
        return SeekContainer(target);
    }
    default: return SeekContainer(offset);
    }
}

int CPackFile::SeekContainer(std::int64_t position)
{
    if (!IsEntryOpen()) return CFile::Seek(position, SEEK_SET);
    // As stdio: a position before the start of the file is refused, one past its end is not.
    if (position < 0) return -1;
    m_position = static_cast<std::uint64_t>(position);
    return 0;
}

std::int64_t CPackFile::Tell()
{
    const std::int64_t position = IsEntryOpen() ? static_cast<std::int64_t>(m_position) : CFile::Tell();
    if (position < 0) return -1;
    const std::int64_t relative = position - m_info.offset;
    return relative < 0 || relative > m_info.size ? -1 : relative;
}

std::int64_t CPackFile::GetSize() { return m_info.size; }

int CPackFile::Close()
{
    m_info = CFileInfo();
    m_bufferLength = 0;
    if (!IsEntryOpen()) return CFile::Close();
    m_container.reset();
    SetStoredPath(std::string());
    return 0;
}

std::string CPackFile::GetPackName() const { return m_pack ? m_pack->name : std::string(); }

CSaveFolder::ORIGIN CPackFile::GetCodeOrigin(std::string& reason) const
{
    return IsEntryOpen() ? m_pack->origin : CFile::GetCodeOrigin(reason);
}

std::shared_ptr<CFile> CPackFile::Clone(bool copyState) const
{
    std::shared_ptr<CPackFile> copy = MakeEmpty();
    if (!copyState) return copy;
    copy->SetEncoding(GetEncoding());
    copy->m_pack = m_pack;
    copy->m_rawMode = m_rawMode;
    if (IsEntryOpen()) {
        copy->m_info = m_info;
        copy->m_container = m_container;
        copy->m_position = m_position;
        copy->SetStoredPath(GetPath());
        return copy;
    }
    std::FILE* handle = Handle();
    if (!handle || copy->OpenSystemPath(GetSystemPath(), GetPath(), IsConfined())) return copy;
    copy->m_info = m_info;
    const long position = std::ftell(handle);
    if (position >= 0) (void)copy->CFile::Seek(position, SEEK_SET);
    return copy;
}

// ---- alias paths ----

bool CVelistoPackFile::Open(const std::string& path)
{
    if (path.empty() || path[0] != ':') return CPackFile::Open(path);
    const std::string::size_type separator = path.find_first_of("/\\", 1);
    const std::string alias = path.substr(1, separator == std::string::npos ? std::string::npos : separator - 1);
    if (alias.empty()) return true;
    std::string folder;
    if (GetPackAlias(alias, folder)) return true;
    return CPackFile::Open(separator == std::string::npos ? folder : folder + path.substr(separator));
}

} // namespace velisto
