// Pack-aware file objects: loose files, entries of ".pfs" packs with their patches, folder packs and alias paths.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/file.h"
#include "framework/save_folder.h"
#include "framework/serializer.h"

namespace velisto {

using TPackKey = std::array<std::uint8_t, 20>;

// The key that packs of versions 3, 5, 7 and 9 XOR over their index. Packs can only be read with
// the key their maker used, so start-up may replace the built-in one.
TPackKey GetPackIndexKey();
void SetPackIndexKey(const TPackKey& key);

// The pack searched before the folder packs; "root.pfs" until start-up chooses one.
std::string GetRootPackName();
void SetRootPackName(const std::string& name);

// Empties the pack cache and the miss cache (and the cached folder listings). Open files keep
// the packs they read from.
void ClearPackCaches();

// Alias paths ":name/rest" open folder + "/rest". An empty folder removes the alias.
void SetPackAlias(const std::string& alias, const std::string& folder);
// True when the alias is absent (folder unchanged).
[[nodiscard]] bool GetPackAlias(const std::string& alias, std::string& folder);
void RemovePackAlias(const std::string& alias);

class CPackFile : public CFile {
public:
    // Where an entry's bytes are: the container file and the window [offset, offset + size).
    class CFileInfo : public ISerializable {
    public:
        CFileInfo() = default;
        CFileInfo(std::string containerPath, std::uint32_t entryOffset, std::uint32_t entrySize)
            : path(std::move(containerPath)), offset(entryOffset), size(entrySize)
        {}

        void Save(CSerializer& archive) const override;
        void Load(CSerializer& archive) override;
        // As Load; true when a value was missing or cut short.
        [[nodiscard]] bool Read(CSerializer& archive);

        std::string path;
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
    };

    // One loaded pack. Immutable once published in the pack cache, so it is read without a lock.
    class CPackFileInfo {
    public:
        void SetContentKey(const TPackKey& key);
        // The content key repeated, so 160 bytes (the widest vector block) from any phase 0-19 can be read.
        const std::uint8_t* KeyStream() const { return m_keyStream.data(); }

        std::string name;
        std::unordered_map<std::string, CFileInfo> entries;
        bool hasContentKey = false;
        TPackKey contentKey{};
        // Patches whose entries were merged in, by their names (the container paths of those entries).
        std::unordered_map<std::string, std::shared_ptr<const CPackFileInfo>> patches;
        // The pack's file, kept open while the pack lives: opening an entry then costs no system call.
        std::shared_ptr<const platform::CPositionalFile> container;
        // Where the pack's file lies (never the save folder, but for a pack installed there) and its real path.
        CSaveFolder::ORIGIN origin = CSaveFolder::ORIGIN_GAME;
        std::string realPath;

    private:
        std::array<std::uint8_t, 180> m_keyStream{};
    };

    using TPackPtr = std::shared_ptr<const CPackFileInfo>;

    CPackFile() = default;

    // A clone of an open entry shares the pack's positional reader (no position to share); a
    // clone of a loose file opens the file again.
    std::shared_ptr<CFile> Clone(bool copyState) const override;
    // Opens a loose file, else an entry of the root pack, else of a pack named after leading folders.
    [[nodiscard]] bool Open(const std::string& path) override;
    // As Open, but only pack entries count: a loose file of that name is passed over.
    [[nodiscard]] bool OpenPacked(const std::string& path);
    std::size_t Read(void* buffer, std::size_t n) override;
    [[nodiscard]] int Seek(std::int64_t offset, int origin) override;
    std::int64_t Tell() override;
    std::int64_t GetSize() override;
    int Close() override;

    std::string GetPackName() const;
    // Where the open file comes from, judged from the file itself (CSaveFolder::GetCodeOrigin); an entry
    // is its pack's, whose file was judged when it was loaded and is checked again at each entry opened.
    CSaveFolder::ORIGIN GetCodeOrigin(std::string& reason) const override;
    // Why the last Open found nothing where a pack or an entry lay in the save folder; empty otherwise.
    const std::string& GetRefusal() const { return m_refusal; }
    // True when the pack does not load; otherwise outList holds every entry path.
    [[nodiscard]] bool ListPackEntries(const std::string& packName, std::vector<std::string>& outList);
    // On: reads return the stored bytes, without removing the content XOR.
    void SetRawMode(bool on) { m_rawMode = on; }

    // Loads (or finds cached) the pack called name, reading through this object's handle, which
    // is left open on the pack. Unless isPatch, the patches name.000 to name.999 are merged in. A pack
    // file in the save folder loads only when the game installed it there: a refused one stays refused,
    // with its reason, until the caches are emptied. Returns true on failure (out empty).
    [[nodiscard]] bool LoadPack(TPackPtr& out, const std::string& name, bool isPatch);
    [[nodiscard]] bool LoadPack(TPackPtr& out, const std::string& name) { return LoadPack(out, name, false); }

    const CFileInfo& GetFileInfo() const { return m_info; }

protected:
    // A new unopened object of the same kind, for Clone.
    virtual std::shared_ptr<CPackFile> MakeEmpty() const { return std::make_shared<CPackFile>(); }

private:
    [[nodiscard]] bool OpenPath(const std::string& path);
    [[nodiscard]] bool ReadPack(CPackFileInfo& pack, const std::string& name);
    [[nodiscard]] bool UseEntry(const TPackPtr& pack, const CFileInfo& entry, const std::string& path);
    [[nodiscard]] bool FindInFolderPacks(const std::string& path);

    // An open entry reads by position from its pack's container; a loose file (and a pack being
    // loaded) through the stdio handle of CFile.
    bool IsEntryOpen() const { return m_container != nullptr; }
    std::size_t ReadEntry(std::uint8_t* out, std::size_t n);
    bool Deciphers() const;
    void Decipher(std::uint8_t* bytes, std::size_t n, std::uint64_t entryPosition) const;
    // n stored bytes into out, deciphered when the entry needs it.
    void CopyDeciphered(std::uint8_t* out, const std::uint8_t* stored, std::size_t n,
                        std::uint64_t entryPosition) const;
    [[nodiscard]] int SeekContainer(std::int64_t position);

    CFileInfo m_info;
    TPackPtr m_pack;
    bool m_rawMode = false;
    bool m_packedOnly = false;
    std::string m_refusal;
    std::shared_ptr<const platform::CPositionalFile> m_container;
    std::uint64_t m_position = 0; // container position of the open entry
    // Stored bytes of the open entry from container position m_bufferStart on, for small reads;
    // allocated at the first small read and kept for the object's next entries.
    std::vector<std::uint8_t> m_buffer;
    std::uint64_t m_bufferStart = 0;
    std::size_t m_bufferLength = 0;
};

// The file object every loader uses: a CPackFile that also opens alias paths.
class CVelistoPackFile : public CPackFile {
public:
    [[nodiscard]] bool Open(const std::string& path) override;

protected:
    std::shared_ptr<CPackFile> MakeEmpty() const override { return std::make_shared<CVelistoPackFile>(); }
};

} // namespace velisto
