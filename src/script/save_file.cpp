// Save files: the "BOW" container, writing and reading the slot, global and system files, and their hooks.
#include "core/save_data.h"

#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <system_error>

#include "framework/dynamic_variables.h"
#include "framework/file_util.h"
#include "framework/save_folder.h"
#include "framework/setting_keys.h"
#include "platform/process_state.h"
#include "script/velisto.h"

namespace velisto {

namespace {

// Type codes stored in header byte 3, right after the three-byte magic; LoadFile sends slot files
// one way and global and system files another by this byte.
constexpr char kTypeSlot = 'S';
constexpr char kTypeGlobal = 'G';
constexpr char kTypeSystem = 'X';
// Header layout: magic at 0, type at 3, little-endian version at 4, plain size at 8, then the zlib
// stream.
constexpr std::size_t kHeaderSize = 12;

// Little-endian: bytes 01 02 00 00 give 0x0201, which is 513. Each byte is widened to 32 bits
// before its shift.
std::uint32_t GetU32(const std::uint8_t* bytes)
{
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
        std::uint32_t{bytes[3]} << 24;
}

// The inverse of GetU32, lowest byte first.
void PutU32(std::uint8_t* bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Exactly plain bytes from one complete zlib stream, or nothing.
std::shared_ptr<CMemory> Inflate(const std::uint8_t* bytes, std::size_t size, std::uint32_t plain)
{
    // The buffer is exactly the declared plain size, and avail_out keeps inflate from writing past
    // it.
    auto out = MakeMemory(plain);
    if (!out) return nullptr;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return nullptr;
    stream.next_in = const_cast<Bytef*>(bytes);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = out->Data();
    stream.avail_out = plain;
    // One call with Z_FINISH; a stream that ends early, one that needs more room than plain, or
    // one that yields fewer bytes all return nullptr.
    const int result = inflate(&stream, Z_FINISH);
    const bool complete = result == Z_STREAM_END && stream.total_out == plain;
    // Runs on every path after a successful init, so zlib's state is released whatever the result.
    inflateEnd(&stream);
    return complete ? out : nullptr;
}

} // namespace

// ---- serializer extensions ----

std::vector<std::shared_ptr<ISerializerExtension>>& GetSerializerExtensions()
{
    // A function-local static is built on first use, so the list does not depend on the order in
    // which files' statics start.
    static std::vector<std::shared_ptr<ISerializerExtension>> extensions;
    return extensions;
}

namespace {
// Save data registers its own again when the next one is made.
[[maybe_unused]] const bool kSaveFileRegistered = platform::RegisterProcessReset(
    platform::EProcessHolder::SERIALIZER_EXTENSIONS, [] { GetSerializerExtensions().clear(); });
} // namespace

// The value is wrapped in a key-0 block, and the first extension whose Write takes it ends the
// search. True means none did; the block is closed either way.
bool WriteExtensionValue(CSerializer& archive, const boost::any& value)
{
    archive.BeginValue(0, true);
    bool unknown = true;
    for (const auto& extension : GetSerializerExtensions()) {
        if (extension->Write(archive, value)) {
            unknown = false;
            break;
        }
    }
    archive.EndBlock();
    return unknown;
}

bool ReadExtensionValue(CSerializer& archive, boost::any& value)
{
    // True from EnterBlock means no block to read, and the value is left as it was.
    if (archive.EnterBlock(0, true)) return true;
    bool unknown = true;
    for (const auto& extension : GetSerializerExtensions()) {
        if (extension->Read(archive, value)) {
            unknown = false;
            break;
        }
    }
    if (!archive.IsKeyless()) archive.LeaveBlock();
    return unknown;
}

bool CSaveData::CTweenInfoSerializer::Write(CSerializer& archive, const boost::any& value)
{
    // any_cast on a pointer gives null for another held type; a held null pointer is refused too,
    // so the next extension gets its turn.
    const auto* held = boost::any_cast<CTextLayer::CTweenInfo*>(&value);
    if (!held || !*held) return false;
    SaveTweenInfo(archive, **held);
    return true;
}

bool CSaveData::CTweenInfoSerializer::Read(CSerializer& archive, boost::any& value)
{
    // Reading fills an object in place, so the caller must already hold a non-null CTweenInfo
    // pointer in the any.
    auto* held = boost::any_cast<CTextLayer::CTweenInfo*>(&value);
    if (!held || !*held) return false;
    LoadTweenInfo(archive, **held);
    return true;
}

// ---- construction ----

CSaveData::CSaveData() = default;

// The no-save setting is read once here; a later change does not reach this instance.
CSaveData::CSaveData(CVelisto& engine) : m_engine(&engine)
{
    m_noSave = CDynamicVariables::GetInstance().GetBool(settings::kNoSave);
    // One per process: every interpreter made (tests make many) would otherwise add another.
    auto& extensions = GetSerializerExtensions();
    // The dynamic_cast finds a tween serializer added by an earlier instance, so the shared list
    // holds at most one.
    for (const auto& extension : extensions) {
        if (dynamic_cast<CTweenInfoSerializer*>(extension.get())) return;
    }
    extensions.push_back(std::make_shared<CTweenInfoSerializer>());
}

// ---- the container ----

bool CSaveData::EncodeFile(const CMemory& plain, char type, std::vector<std::uint8_t>& encoded)
{
    // compressBound is the worst-case output size, so compress2 cannot run out of room; the buffer
    // then shrinks to header plus the real size. True means compression failed.
    uLongf compressedSize = compressBound(plain.Size());
    encoded.resize(kHeaderSize + compressedSize);
    std::memcpy(encoded.data(), "BOW", 3);
    encoded[3] = static_cast<std::uint8_t>(type);
    // The version written here has to fall in the range DecodeFile accepts, or the file cannot be
    // read back.
    PutU32(&encoded[4], static_cast<std::uint32_t>(kVersion));
    PutU32(&encoded[8], plain.Size());
    // compress2 makes the stream the format asks for: level 9, window bits 15, memory level 8.
    if (compress2(&encoded[kHeaderSize], &compressedSize, plain.Data(), plain.Size(), 9) != Z_OK) return true;
    encoded.resize(kHeaderSize + compressedSize);
    return false;
}

bool CSaveData::DecodeFile(const std::uint8_t* bytes, std::size_t size, CSaveFileContent& content)
{
    // True refuses the file; eight bytes cover the magic, the type and the version.
    if (size < 8 || size > kMaxFileSize || std::memcmp(bytes, "BOW", 3) != 0) return true;
    const std::uint32_t version = GetU32(bytes + 4);
    if (version < 1000 || version > 1099) return true;
    content.type = static_cast<char>(bytes[3]);
    content.version = static_cast<std::int32_t>(version);
    // From 1002 the header carries the plain size. It must be non-zero, within kMaxPlainSize and
    // at most kMaxRatio times the compressed size, so a small file cannot claim a huge buffer;
    // compressed is 64-bit, so the product does not wrap.
    if (version >= 1002) {
        if (size < kHeaderSize) return true;
        const std::uint32_t plain = GetU32(bytes + 8);
        const std::uint64_t compressed = size - kHeaderSize;
        if (plain == 0 || plain > kMaxPlainSize || plain > compressed * kMaxRatio) return true;
        content.layout = 0;
        content.archive = Inflate(bytes + kHeaderSize, compressed, plain);
        return content.archive == nullptr;
    }
    // Older files hold the archive unpacked from byte 8 on: 1000 is read with layout 1 and 1001
    // with layout 0.
    content.layout = version == 1000 ? 1 : 0;
    content.archive = MakeMemoryStream(std::vector<std::uint8_t>(bytes + 8, bytes + size));
    return content.archive == nullptr;
}

bool CSaveData::WriteFile(CSerializer& archive, char type, std::uint32_t& sizeHint, const std::string& file)
{
    // Returning false makes a disabled save or one with no engine count as success.
    if (m_noSave || !m_engine) return false;
    const CSaveFolder folder = CSaveFolder::Saves();
    // No save folder configured (a headless tool or test): nothing to write to.
    if (!folder.IsSet()) return false;
    const std::shared_ptr<CMemory> plain = archive.Finish();
    std::vector<std::uint8_t> encoded;
    if (!plain || EncodeFile(*plain, type, encoded)) {
        m_engine->Log(1, "セーブデータを作成できません file:%s", file.c_str());
        return true;
    }
    std::string path;
    // The name must have no control characters in the script's encoding and must resolve inside
    // the save folder before anything is written.
    if (CSaveFolder::HasControlCharacter(file, m_engine->GetScriptEncoding()) || ResolveSaveFile(file, path)) {
        m_engine->Log(1, "セーブデータの名前が不正です file:%s", file.c_str());
        return true;
    }
    // Paths enter this set when LoadKeepingDamaged could not keep a damaged file aside; they are
    // never written again in this process.
    if (m_unreplaceable.count(path)) {
        m_engine->Log(1, "壊れたセーブデータを残すため書き込みません file:%s", file.c_str());
        return true;
    }
    std::string error;
    if (folder.WriteResolved(path, {{encoded.data(), encoded.size()}}, error)) {
        m_engine->Log(1, "セーブデータを書き込めません file:%s (%s)", file.c_str(), error.c_str());
        return true;
    }
    while (sizeHint < plain->Size() && sizeHint < (1u << 31)) sizeHint *= 2;
    return false;
}

bool CSaveData::ResolveSaveFile(const std::string& file, std::string& path)
{
    const CSaveFolder folder = CSaveFolder::Saves();
    if (!folder.IsSet()) return true;
    // Writers killed mid-write leave their temporaries; nothing else ever removes them.
    if (!m_noSave && folder.GetSystemPath() != m_sweptFolder) {
        m_sweptFolder = folder.GetSystemPath();
        folder.RemoveStaleTemporaries();
    }
    return folder.Resolve(file, m_engine->GetScriptEncoding(), path);
}

bool CSaveData::ReadSaveFile(const std::string& file, std::vector<std::uint8_t>& bytes)
{
    std::string path;
    // True when the name does not resolve or the read fails; the read stops at kMaxFileSize bytes.
    return ResolveSaveFile(file, path) || CSaveFolder::Saves().ReadResolved(path, kMaxFileSize, bytes);
}

// ---- saving and loading ----

bool CSaveData::Save(int mode, bool forced, const std::string& file)
{
    // The counters and the last name change even when nothing is written.
    ++m_saveCount;
    m_lastFile = file;
    if (forced) ++m_forcedSaveCount;
    if (!m_engine) return false;
    bool failed = false;
    // An empty name skips the slot file; Load uses this to write only the global and system files.
    if (!file.empty()) {
        // Before anything is written, so what the hook changes is part of the slot.
        m_engine->GetHooks().Call(CLuaHooks::SAVE, m_engine->GetLua(), *m_engine, "[Lua] onSave %s: %s",
                                  {{"file", file}});
        auto archive = CSerializer::CreateForWrite(m_slotSizeHint);
        WriteSlot(*archive, mode);
        failed |= WriteFile(*archive, kTypeSlot, m_slotSizeHint, file);
    }
    CVelistoVariables& variables = m_engine->GetVariables();
    // Both the global and the system file are written only when forced or when a global variable
    // changed.
    if (!forced && !variables.IsGlobalsChanged()) return failed;

    auto global = CSerializer::CreateForWrite(m_globalSizeHint);
    WriteAlreadyRead(*global, m_engine->GetAlreadyRead());
    variables.SaveByPrefix(*global, 2, "g.");
    failed |= WriteFile(*global, kTypeGlobal, m_globalSizeHint, "saveg.dat");
    variables.SetGlobalsChanged(false);

    auto system = CSerializer::CreateForWrite(m_systemSizeHint);
    variables.SaveByPrefix(*system, 1, "s.");
    failed |= WriteFile(*system, kTypeSystem, m_systemSizeHint, "system.dat");
    return failed;
}

// With saveFirst, the global and system files are written first (forced, no slot); then the file
// is loaded with any type accepted.
bool CSaveData::Load(bool saveFirst, const std::string& file)
{
    if (!m_engine) return true;
    if (saveFirst) Save(0, true, std::string());
    return LoadFile(file, 0);
}

bool CSaveData::LoadFile(const std::string& file, char expectedType)
{
    std::vector<std::uint8_t> bytes;
    if (ReadSaveFile(file, bytes)) return true;
    CSaveFileContent content;
    if (DecodeFile(bytes.data(), bytes.size(), content)) return true;
    // An expected type of 0 accepts any type.
    if (expectedType != 0 && content.type != expectedType) return true;
    // The decoded archive holds its own buffer, so the raw bytes are freed before the restore.
    bytes = std::vector<std::uint8_t>();
    m_loadedVersion = content.version;
    if (content.type == kTypeSlot) {
        // Checked whole before the game restarts: a refused slot leaves the game where it was.
        if (LoadSlot(content.layout, content.archive, file)) return true;
    } else {
        CSerializer archive;
        if (archive.Open(content.layout, content.archive) || ReadGlobalFile(archive, content.type)) return true;
    }
    // onLoad runs only after a load that succeeded.
    m_engine->GetHooks().Call(CLuaHooks::LOAD, m_engine->GetLua(), *m_engine, "[Lua] onLoad %s: %s", {{"file", file}});
    return false;
}

bool CSaveData::ReadGlobalFile(CSerializer& archive, char type)
{
    // Another type applies nothing, as a file of a later kind would.
    if (type != kTypeGlobal && type != kTypeSystem) return false;
    // Already-read data is gathered in a local map and replaces the engine's only after the
    // variables also load.
    std::map<std::string, std::set<std::int32_t>> read;
    if (type == kTypeGlobal && (ReadAlreadyRead(archive, read) || archive.IsDamaged())) return true;
    // Prefix level 2 for global and 1 for system, matching the SaveByPrefix calls in Save.
    if (m_engine->GetVariables().LoadByPrefix(archive, type == kTypeGlobal ? 2 : 1)) return true;
    if (type == kTypeGlobal) m_engine->GetAlreadyRead() = std::move(read);
    return false;
}

void CSaveData::LoadKeepingDamaged(const std::string& file)
{
    // The two fixed file names must have their own type; any other name accepts any type.
    const char expected = file == "saveg.dat" ? kTypeGlobal : file == "system.dat" ? kTypeSystem : 0;
    // LoadFile returns false on success, and then there is nothing to keep.
    if (!m_engine || !LoadFile(file, expected)) return;
    std::string path;
    std::error_code code;
    // Not there at all is a first start, not damage.
    if (ResolveSaveFile(file, path) || !std::filesystem::exists(std::filesystem::symlink_status(path, code))) return;
    if (m_noSave) {
        m_engine->Log(1, "セーブデータが壊れています file:%s", file.c_str());
        return;
    }
    std::string keptAs;
    std::string error;
    // KeepAside is true on failure; recording the path makes WriteFile refuse to replace the
    // damaged file.
    if (CSaveFolder::Saves().KeepAside(path, ".damaged", keptAs, error)) {
        m_unreplaceable.insert(path);
        m_engine->Log(1, "セーブデータが壊れています file:%s (別名で残せないため上書きしません: %s)", file.c_str(),
                      error.c_str());
        return;
    }
    // Only the file name of the copy kept aside is logged, not its full path.
    const std::string keptName = std::filesystem::path(keptAs).filename().string();
    m_engine->Log(1, "セーブデータが壊れています file:%s (%s として残しました)", file.c_str(), keptName.c_str());
}

void CSaveData::WriteAlreadyRead(CSerializer& archive, const std::map<std::string, std::set<std::int32_t>>& read)
{
    // Layout: the scenario count, then for each its name, its index count and each index as a
    // 32-bit value; ReadAlreadyRead must read in this order.
    archive.BeginValue(1, false);
    archive.WriteCount(read.size());
    for (const auto& [name, indexes] : read) {
        archive.WriteString(name, 0);
        archive.WriteCount(indexes.size());
        for (std::int32_t index : indexes) archive.WriteValue32(static_cast<std::uint32_t>(index), 0);
    }
}

bool CSaveData::ReadAlreadyRead(CSerializer& archive, std::map<std::string, std::set<std::int32_t>>& read)
{
    // read is cleared only once the block is found; after a later failure it holds a partial
    // result, which ReadGlobalFile discards.
    if (archive.EnterBlock(1, false)) return true;
    read.clear();
    std::uint32_t count = 0;
    // Each scenario takes at least its name's length and its index count.
    if (archive.ReadCount(count, 8)) return true;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string name;
        std::uint32_t indexCount = 0;
        if (archive.ReadString(name, 0) || archive.ReadCount(indexCount, 4)) return true;
        std::set<std::int32_t>& indexes = read[name];
        // Indexes go into a set, so a repeated index is stored once.
        for (std::uint32_t j = 0; j < indexCount; ++j) {
            std::int32_t index = 0;
            if (archive.ReadValue32(index, 0)) return true;
            indexes.insert(index);
        }
    }
    return false;
}

} // namespace velisto
