// Binary archive: shared byte windows, a chunked byte stream and the keyed archive of nested blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velisto {

// A window on a shared byte buffer. The shared pointer also keeps alive whatever owns the bytes.
class CMemory {
public:
    CMemory(std::shared_ptr<std::uint8_t> data, std::uint32_t offset, std::uint32_t size);

    std::uint8_t* Data() const { return data_.get() + offset_; }
    std::uint32_t Size() const { return size_; }
    std::uint32_t Offset() const { return offset_; }
    const std::shared_ptr<std::uint8_t>& Buffer() const { return data_; }

    // Narrows the window; never widens it.
    void Shrink(std::uint32_t size);

private:
    std::shared_ptr<std::uint8_t> data_;
    std::uint32_t offset_;
    std::uint32_t size_;
};

// A new zero-filled buffer of size bytes.
std::shared_ptr<CMemory> MakeMemory(std::uint32_t size);
// A window over the first size bytes of an existing buffer.
std::shared_ptr<CMemory> MakeMemoryStream(std::shared_ptr<std::uint8_t> buffer, std::uint32_t size);
// Takes the bytes over; empty when they do not fit in 32-bit sizes.
std::shared_ptr<CMemory> MakeMemoryStream(std::vector<std::uint8_t> bytes);

// Appends into chunks that are never moved until Flatten; reads from one attached buffer.
class CBinaryStream {
public:
    explicit CBinaryStream(std::uint32_t blockSize = 1024);

    void Write(const void* bytes, std::size_t n);
    // All chunks joined, also the read buffer from then on; empty when nothing was written or the
    // stream passed 4 GiB (the format's sizes are 32-bit, so such a stream cannot be stored).
    std::shared_ptr<CMemory> Flatten();
    // Joins the chunks into one with room for room more bytes, so that a tail of known size is written
    // without a further chunk and the next Flatten copies nothing.
    void FlattenWithRoom(std::uint32_t room);
    void Attach(std::shared_ptr<CMemory> buffer);
    void Clear();

    // Copies n bytes only when n bytes remain; returns true (and stays) otherwise.
    [[nodiscard]] bool Read(void* bytes, std::uint32_t n);
    // The next n bytes in place, advancing past them; nullptr (and stays) when fewer remain.
    const std::uint8_t* ReadSpan(std::uint32_t n);

    std::uint32_t Position() const { return position_; }
    void SetPosition(std::uint32_t position) { position_ = position; }
    std::uint32_t Size() const { return readBuffer_ ? readBuffer_->Size() : 0; }
    std::uint32_t Remaining() const { return position_ < Size() ? Size() - position_ : 0; }

private:
    std::vector<std::shared_ptr<CMemory>> chunks_;
    std::shared_ptr<CMemory> readBuffer_;
    std::uint32_t blockSize_;
    std::uint32_t position_ = 0;
    std::uint32_t used_ = 0;
    std::uint32_t room_ = 0;
    std::uint8_t* tail_ = nullptr;
    bool overflowed_ = false;
};

std::shared_ptr<CBinaryStream> MakeBinaryStream(std::uint32_t blockSize = 1024);

class CSerializer;

class ISerializable {
public:
    virtual ~ISerializable() = default;
    virtual void Save(CSerializer& archive) const = 0;
    virtual void Load(CSerializer& archive) = 0;
};

// How object containers hold their elements: by value, or through shared_ptr / unique_ptr (an
// element read back is made with make_shared / make_unique; a null element is stored as a
// default one). The element type must derive from ISerializable and be default-constructible.
template <class TElement>
struct TSerialElement {
    static const ISerializable& Get(const TElement& element) { return element; }
    static ISerializable& Get(TElement& element) { return element; }
    static TElement Make() { return TElement(); }
};

template <class T>
struct TSerialElement<std::shared_ptr<T>> {
    static const ISerializable& Get(const std::shared_ptr<T>& element) { return element ? *element : Default(); }
    static ISerializable& Get(std::shared_ptr<T>& element) { return *element; }
    static std::shared_ptr<T> Make() { return std::make_shared<T>(); }
    static const T& Default()
    {
        static const T value;
        return value;
    }
};

template <class T>
struct TSerialElement<std::unique_ptr<T>> {
    static const ISerializable& Get(const std::unique_ptr<T>& element) { return element ? *element : Default(); }
    static ISerializable& Get(std::unique_ptr<T>& element) { return *element; }
    static std::unique_ptr<T> Make() { return std::make_unique<T>(); }
    static const T& Default()
    {
        static const T value;
        return value;
    }
};

// Values under integer keys in nested blocks. Layout 0 keeps every block's key table at the end of
// the archive (the only layout written); layout 1, read only, keeps each table in front of its block.
// Readers return true when the target was left unchanged (absent key, or data cut short; a cut-short
// text becomes empty). A damaged archive reads as absent keys and empty containers.
class CSerializer {
public:
    explicit CSerializer(std::uint32_t blockSize = 1024);
    static std::shared_ptr<CSerializer> CreateForWrite(std::uint32_t blockSize);

    int Layout() const { return layout_; }
    bool IsKeyless() const { return keyless_; }
    // Keyless: no keys are recorded or looked up and no blocks opened; values follow one another. A
    // reader stops where the values end, so what the writer left out (an object written only in some
    // modes) reads as absent rather than from the key tables.
    void SetKeyless(bool keyless) { keyless_ = keyless; }
    const std::shared_ptr<CBinaryStream>& Stream() const { return stream_; }

    // Writing.
    void BeginValue(std::uint32_t key, bool open);
    void EndBlock();
    std::shared_ptr<CMemory> Finish();
    void Reset();

    void WriteByte(std::uint8_t value, std::uint32_t key);
    void WriteBool(bool value, std::uint32_t key);
    void WriteValue32(std::uint32_t value, std::uint32_t key);
    void WriteValue32(std::int32_t value, std::uint32_t key);
    void WriteValue32(float value, std::uint32_t key);
    void WriteString(const std::string& text, std::uint32_t key);
    void SaveObject(const ISerializable& object, std::uint32_t key);

    // Reading. Open returns true when the buffer is no valid archive of the layout; every key then
    // reads as absent (a keyless reader still sees the bytes from offset 0).
    [[nodiscard]] bool Open(int layout, std::shared_ptr<CMemory> buffer);
    [[nodiscard]] bool OpenMemory(std::shared_ptr<CMemory> buffer) { return Open(0, std::move(buffer)); }
    // True when the key is absent or the block cannot be entered; LeaveBlock only after false.
    [[nodiscard]] bool EnterBlock(std::uint32_t key, bool open);
    void LeaveBlock();
    // True once Open refused the buffer or a read since found a present value cut short, a count
    // larger than the data, a block it could not enter or no budget left; absent keys do not count
    // (a keyless reader meets the end of its values as a value cut short).
    bool IsDamaged() const { return damaged_; }

    bool ReadByte(std::uint8_t& target, std::uint32_t key);
    bool ReadBool(bool& target, std::uint32_t key);
    bool ReadValue32(std::uint32_t& target, std::uint32_t key);
    bool ReadValue32(std::int32_t& target, std::uint32_t key);
    bool ReadValue32(float& target, std::uint32_t key);
    bool ReadString(std::string& target, std::uint32_t key);
    bool LoadObject(ISerializable& object, std::uint32_t key);

    // Containers; each reader empties its container only when the key is present.
    void SaveStringMap(const std::map<std::string, std::string>& map);
    bool LoadStringMap(std::map<std::string, std::string>& map);
    void SaveStringHashMap(const std::unordered_map<std::string, std::string>& map, std::uint32_t key);
    bool LoadStringHashMap(std::unordered_map<std::string, std::string>& map, std::uint32_t key);
    void SaveByteSet(const std::set<std::uint8_t>& set);
    bool LoadByteSet(std::set<std::uint8_t>& set);
    void SaveIntSetMap(const std::map<int, std::set<int>>& map);
    bool LoadIntSetMap(std::map<int, std::set<int>>& map);

    template <class TElement>
    void SaveObjectDeque(const std::deque<TElement>& objects)
    {
        SaveObjects(objects, kObjectDequeKey);
    }
    template <class TElement>
    bool LoadObjectDeque(std::deque<TElement>& objects)
    {
        return LoadObjects(objects, kObjectDequeKey);
    }
    template <class TElement>
    void SaveBlockDeque(const std::deque<TElement>& blocks)
    {
        SaveObjects(blocks, kBlockDequeKey);
    }
    template <class TElement>
    bool LoadBlockDeque(std::deque<TElement>& blocks)
    {
        return LoadObjects(blocks, kBlockDequeKey);
    }

    // Any sequence of objects (deque, vector) under the caller's key: count, then one block each.
    template <class TContainer>
    void SaveObjects(const TContainer& objects, std::uint32_t key);
    template <class TContainer>
    bool LoadObjects(TContainer& objects, std::uint32_t key);

    // One element of an object container: a block without key (plain Save/Load when keyless).
    void SaveElement(const ISerializable& object);
    void LoadElement(ISerializable& object);
    void WriteCount(std::size_t count);
    // Reads a count of elements of at least minBytes each (0: objects, bounded by the blocks left);
    // true when it is unreadable, more than the remaining data can hold, or past the read budget.
    [[nodiscard]] bool ReadCount(std::uint32_t& count, std::uint32_t minBytes);

    static constexpr std::uint32_t kStringMapKey = 4;
    static constexpr std::uint32_t kByteSetKey = 1;
    static constexpr std::uint32_t kObjectDequeKey = 3;
    static constexpr std::uint32_t kBlockDequeKey = 6;
    static constexpr std::uint32_t kIntSetMapKey = 1;

private:
    struct CScope {
        explicit CScope(std::uint32_t startPosition = 0) : start(startPosition), table(11) {}
        // Where the block's data begins; reading layout 1: where the block ends.
        std::uint32_t start;
        std::unordered_map<std::uint32_t, std::uint32_t> table;
    };

    // Reading work is bounded by a budget per Open, so damaged data whose positions point back
    // into itself cannot make a reader loop or repeat itself for long; honest readers use a few
    // units per byte. Nesting is capped so damaged data cannot exhaust the stack.
    static constexpr std::uint64_t kBudgetPerByte = 16;
    static constexpr std::uint64_t kBudgetBase = 4096;
    static constexpr std::size_t kMaxDepth = 256;

    void CloseScope();
    // Bytes a value read may use: up to the end of the data area when keyless, else to the buffer's end.
    std::uint32_t Available() const;
    const std::uint8_t* Take(std::uint32_t n);
    void WriteU32(std::uint32_t value);
    [[nodiscard]] bool ReadU32(std::uint32_t& value);
    [[nodiscard]] bool ReadTableEntries(CScope& scope, std::uint32_t count, std::uint64_t base, std::uint64_t limit,
                                        std::uint32_t end);
    [[nodiscard]] bool OpenLayout0();
    [[nodiscard]] bool OpenLayout1();
    [[nodiscard]] bool EnterLayout0Block();
    [[nodiscard]] bool EnterLayout1Block();

    int layout_ = 0;
    std::shared_ptr<CBinaryStream> stream_;
    bool keyless_ = false;
    bool damaged_ = false;
    std::uint64_t budget_ = 0;
    std::size_t keylessDepth_ = 0;
    std::uint32_t dataEnd_ = 0xFFFFFFFFu;
    std::deque<CScope> scopes_;
    std::deque<CScope> closed_;
};

template <class TContainer>
void CSerializer::SaveObjects(const TContainer& objects, std::uint32_t key)
{
    using TTraits = TSerialElement<typename TContainer::value_type>;
    BeginValue(key, false);
    WriteCount(objects.size());
    for (const auto& element : objects) SaveElement(TTraits::Get(element));
}

template <class TContainer>
bool CSerializer::LoadObjects(TContainer& objects, std::uint32_t key)
{
    using TTraits = TSerialElement<typename TContainer::value_type>;
    if (EnterBlock(key, false)) return true;
    objects.clear();
    std::uint32_t count = 0;
    if (ReadCount(count, 0)) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        auto element = TTraits::Make();
        LoadElement(TTraits::Get(element));
        objects.push_back(std::move(element));
    }
    return false;
}

} // namespace velisto
