// Binary archive: shared byte windows, a chunked byte stream and the keyed archive of nested blocks.
#include "framework/serializer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace velisto {

namespace {

// Every size and position in the format is 32-bit; this is the largest one a field can hold.
constexpr std::uint32_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

// Little-endian whatever the host's byte order: 0x11223344 is stored as 44 33 22 11.
void PutU32(std::uint8_t* out, std::uint32_t value)
{
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
    out[2] = static_cast<std::uint8_t>(value >> 16);
    out[3] = static_cast<std::uint8_t>(value >> 24);
}

std::uint32_t GetU32(const std::uint8_t* in)
{
    return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
        static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

// Leaves new bytes uninitialised: chunks and joined buffers are written over completely, and zeroing
// megabytes first would double the memory traffic of writing an archive.
template <class T>
struct TUninitialisedAllocator : std::allocator<T> {
    // rebind lets a container that allocates another type keep using this allocator.
    template <class U>
    struct rebind {
        using other = TUninitialisedAllocator<U>;
    };
    TUninitialisedAllocator() = default;
    template <class U>
    TUninitialisedAllocator(const TUninitialisedAllocator<U>&)
    {}
    // A call with no arguments would value-initialise (zero) each byte; default-initialisation
    // leaves a uint8_t indeterminate instead.
    template <class U>
    void construct(U* where)
    {
        ::new (static_cast<void*>(where)) U;
    }
    // Calls with arguments still construct normally, so copied or explicitly given values keep
    // their content.
    template <class U, class... TArgs>
    void construct(U* where, TArgs&&... args)
    {
        ::new (static_cast<void*>(where)) U(std::forward<TArgs>(args)...);
    }
};

// The aliasing shared_ptr keeps the vector alive while exposing only its data pointer. Callers
// must write every byte before reading it.
std::shared_ptr<CMemory> MakeUninitialisedMemory(std::uint32_t size)
{
    auto bytes = std::make_shared<std::vector<std::uint8_t, TUninitialisedAllocator<std::uint8_t>>>(size);
    std::shared_ptr<std::uint8_t> data(bytes, bytes->data());
    return std::make_shared<CMemory>(std::move(data), 0, size);
}

} // namespace

// ---- CMemory ----

CMemory::CMemory(std::shared_ptr<std::uint8_t> data, std::uint32_t offset, std::uint32_t size)
    : data_(std::move(data)), offset_(offset), size_(size)
{}

// Shrink can only lower the size; a larger value leaves it unchanged, and the storage is not
// released.
void CMemory::Shrink(std::uint32_t size) { size_ = std::min(size_, size); }

// Unlike MakeUninitialisedMemory, these bytes are zeroed.
std::shared_ptr<CMemory> MakeMemory(std::uint32_t size)
{
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(size);
    std::shared_ptr<std::uint8_t> data(bytes, bytes->data());
    return std::make_shared<CMemory>(std::move(data), 0, size);
}

std::shared_ptr<CMemory> MakeMemoryStream(std::shared_ptr<std::uint8_t> buffer, std::uint32_t size)
{
    return std::make_shared<CMemory>(std::move(buffer), 0, size);
}

std::shared_ptr<CMemory> MakeMemoryStream(std::vector<std::uint8_t> bytes)
{
    // A CMemory cannot describe more than 32 bits of size, so null is returned rather than a
    // shortened window.
    if (bytes.size() > kMaxU32) return nullptr;
    auto owner = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
    const auto size = static_cast<std::uint32_t>(owner->size());
    std::shared_ptr<std::uint8_t> data(owner, owner->data());
    return std::make_shared<CMemory>(std::move(data), 0, size);
}

// ---- CBinaryStream ----

CBinaryStream::CBinaryStream(std::uint32_t blockSize) : blockSize_(std::max<std::uint32_t>(blockSize, 1)) {}

std::shared_ptr<CBinaryStream> MakeBinaryStream(std::uint32_t blockSize)
{
    return std::make_shared<CBinaryStream>(blockSize);
}

void CBinaryStream::Write(const void* bytes, std::size_t n)
{
    // Once overflowed, every later write is dropped, so the stream never holds data with a gap in
    // it.
    if (n == 0 || overflowed_) return;
    // Written as n > max - position so that the sum cannot wrap; position_ thus never passes
    // kMaxU32.
    if (n > kMaxU32 - position_) {
        // Sizes and positions in the format are 32-bit; Flatten reports the loss.
        overflowed_ = true;
        return;
    }
    auto src = static_cast<const std::uint8_t*>(bytes);
    auto rest = static_cast<std::uint32_t>(n);
    while (rest != 0) {
        if (room_ == 0) {
            // Chunks at least double, so the number of chunks stays logarithmic in the size.
            const std::uint64_t doubled = std::uint64_t{used_} * 2;
            const auto capacity = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(std::max<std::uint64_t>({doubled, rest, blockSize_}), kMaxU32));
            chunks_.push_back(MakeUninitialisedMemory(capacity));
            tail_ = chunks_.back()->Data();
            used_ = 0;
            room_ = capacity;
        }
        // A single write may fill the end of one chunk and continue in a new one.
        const std::uint32_t step = std::min(rest, room_);
        std::memcpy(tail_ + used_, src, step);
        used_ += step;
        room_ -= step;
        position_ += step;
        src += step;
        rest -= step;
    }
}

std::shared_ptr<CMemory> CBinaryStream::Flatten()
{
    // Null for a stream that overflowed or that holds no written bytes.
    if (overflowed_ || chunks_.empty()) return nullptr;
    // The unused tail of the last chunk is cut off, so its Size counts written bytes only.
    if (room_ != 0) {
        chunks_.back()->Shrink(used_);
        room_ = 0;
    }
    // The total fits in 32 bits because Write refuses anything past kMaxU32.
    if (chunks_.size() > 1) {
        std::uint64_t total = 0;
        for (const auto& chunk : chunks_) total += chunk->Size();
        auto joined = MakeUninitialisedMemory(static_cast<std::uint32_t>(total));
        std::uint8_t* out = joined->Data();
        for (const auto& chunk : chunks_) {
            std::memcpy(out, chunk->Data(), chunk->Size());
            out += chunk->Size();
        }
        chunks_.assign(1, joined);
        tail_ = joined->Data();
        used_ = joined->Size();
    }
    // The flattened buffer also becomes the stream's read buffer, shared with the caller.
    readBuffer_ = chunks_.front();
    return readBuffer_;
}

void CBinaryStream::FlattenWithRoom(std::uint32_t room)
{
    if (overflowed_ || room > kMaxU32 - position_) return; // Write reports it
    // Nothing to do when a single chunk already has enough free room after its written bytes.
    if (chunks_.size() <= 1 && room_ >= room) return;
    std::uint64_t total = 0;
    for (const auto& chunk : chunks_) total += chunk->Size();
    // The chunk sizes include the last chunk's unused room; taking it away leaves the count of
    // written bytes.
    total -= room_;
    auto joined = MakeUninitialisedMemory(static_cast<std::uint32_t>(total + room));
    std::uint8_t* out = joined->Data();
    for (std::size_t i = 0; i < chunks_.size(); ++i) {
        // Earlier chunks are full, so only the last one is copied up to used_.
        const std::uint32_t length = i + 1 < chunks_.size() ? chunks_[i]->Size() : used_;
        std::memcpy(out, chunks_[i]->Data(), length);
        out += length;
    }
    chunks_.assign(1, joined);
    tail_ = joined->Data();
    used_ = static_cast<std::uint32_t>(total);
    // Later writes fill the reserved room without a new chunk or a second copy: 10 data bytes with
    // room 40 give one 50-byte chunk, used 10, room 40.
    room_ = room;
}

// Attaching drops everything written, so at any time a stream is either being written or being
// read.
void CBinaryStream::Attach(std::shared_ptr<CMemory> buffer)
{
    Clear();
    readBuffer_ = std::move(buffer);
}

void CBinaryStream::Clear()
{
    chunks_.clear();
    readBuffer_.reset();
    tail_ = nullptr;
    position_ = used_ = room_ = 0;
    overflowed_ = false;
}

// Returns true on failure. A zero-length read succeeds before any check, even with no buffer
// attached.
bool CBinaryStream::Read(void* bytes, std::uint32_t n)
{
    if (n == 0) return false;
    if (Remaining() < n) return true;
    std::memcpy(bytes, readBuffer_->Data() + position_, n);
    position_ += n;
    return false;
}

// The pointer points into the read buffer and stays valid while that buffer is held.
const std::uint8_t* CBinaryStream::ReadSpan(std::uint32_t n)
{
    if (Remaining() < n || !readBuffer_) return nullptr;
    const std::uint8_t* span = readBuffer_->Data() + position_;
    position_ += n;
    return span;
}

// ---- CSerializer: writing ----

CSerializer::CSerializer(std::uint32_t blockSize) : stream_(MakeBinaryStream(blockSize)) { scopes_.emplace_back(0); }

std::shared_ptr<CSerializer> CSerializer::CreateForWrite(std::uint32_t blockSize)
{
    return std::make_shared<CSerializer>(blockSize);
}

// Records where a keyed value starts within the innermost open block; open also pushes a new scope
// that starts here. Key 0 is never recorded, so list elements are found by order alone.
void CSerializer::BeginValue(std::uint32_t key, bool open)
{
    if (keyless_ || scopes_.empty()) return;
    const std::uint32_t position = stream_->Position();
    if (key != 0) scopes_.back().table[key] = position;
    if (open) scopes_.emplace_back(position);
}

void CSerializer::EndBlock()
{
    // The root is closed by Finish only, so an extra EndBlock cannot lose its table.
    if (keyless_ || scopes_.size() <= 1) return;
    CloseScope();
}

// Scopes are kept in the order they closed; Finish writes them in that order.
void CSerializer::CloseScope()
{
    closed_.push_back(std::move(scopes_.back()));
    scopes_.pop_back();
}

void CSerializer::WriteU32(std::uint32_t value)
{
    std::uint8_t bytes[4];
    PutU32(bytes, value);
    stream_->Write(bytes, 4);
}

std::shared_ptr<CMemory> CSerializer::Finish()
{
    if (!scopes_.empty()) {
        // The data ends and the tables begin at tableArea. It is written last, as a trailer, so a
        // reader can find the tables from the end.
        const std::uint32_t tableArea = stream_->Position();
        // Blocks a writer left open are closed too, so the root's table is always written.
        while (!scopes_.empty()) CloseScope();
        // The table area's size is known: join the data with room for it, so nothing is copied twice.
        std::uint64_t tableBytes = 8;
        // 4 bytes for the table count and 4 for the trailer, then 8 header bytes per scope and 8
        // per entry: two scopes with 3 and 1 entries need 8 + 32 + 16 = 56 bytes.
        for (const CScope& scope : closed_) tableBytes += 8 + std::uint64_t{8} * scope.table.size();
        stream_->FlattenWithRoom(static_cast<std::uint32_t>(std::min<std::uint64_t>(tableBytes, kMaxU32)));

        WriteU32(static_cast<std::uint32_t>(closed_.size()));
        std::vector<std::pair<std::uint32_t, std::uint32_t>> entries;
        // Entries are packed into a 4 KiB stack buffer and written in batches of up to 512, so
        // Write is called less often.
        std::uint8_t batch[4096];
        for (const CScope& scope : closed_) {
            WriteU32(scope.start);
            WriteU32(static_cast<std::uint32_t>(scope.table.size()));
            // Entries sorted by key, so equal contents give equal archives.
            entries.assign(scope.table.begin(), scope.table.end());
            std::sort(entries.begin(), entries.end());
            std::size_t filled = 0;
            for (const auto& entry : entries) {
                PutU32(batch + filled, entry.first);
                PutU32(batch + filled + 4, entry.second);
                filled += 8;
                if (filled == sizeof batch) {
                    stream_->Write(batch, filled);
                    filled = 0;
                }
            }
            // Writes the last, partial batch; Write ignores a zero-length call.
            stream_->Write(batch, filled);
        }
        WriteU32(tableArea);
        closed_.clear();
    }
    return stream_->Flatten();
}

// Returns to an empty root scope at position 0, ready to write a new archive.
void CSerializer::Reset()
{
    stream_->Clear();
    scopes_.clear();
    closed_.clear();
    scopes_.emplace_back(0);
    layout_ = 0;
}

void CSerializer::WriteByte(std::uint8_t value, std::uint32_t key)
{
    BeginValue(key, false);
    stream_->Write(&value, 1);
}

void CSerializer::WriteBool(bool value, std::uint32_t key) { WriteByte(value ? 1 : 0, key); }

void CSerializer::WriteValue32(std::uint32_t value, std::uint32_t key)
{
    BeginValue(key, false);
    WriteU32(value);
}

// A signed value keeps its bit pattern: -1 is stored as 0xFFFFFFFF.
void CSerializer::WriteValue32(std::int32_t value, std::uint32_t key)
{
    WriteValue32(static_cast<std::uint32_t>(value), key);
}

void CSerializer::WriteValue32(float value, std::uint32_t key)
{
    // The float's bits are copied unchanged, so -0.0 and NaN payloads survive the round trip.
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    WriteValue32(bits, key);
}

void CSerializer::WriteString(const std::string& text, std::uint32_t key)
{
    BeginValue(key, false);
    // A string is its 32-bit length followed by its bytes, with no terminator.
    WriteU32(static_cast<std::uint32_t>(text.size()));
    stream_->Write(text.data(), text.size());
}

void CSerializer::SaveObject(const ISerializable& object, std::uint32_t key)
{
    // The object's values are keyed within its own block, so keys start afresh in every nested
    // object.
    BeginValue(key, true);
    object.Save(*this);
    EndBlock();
}

void CSerializer::SaveElement(const ISerializable& object) { SaveObject(object, 0); }

void CSerializer::WriteCount(std::size_t count)
{
    WriteU32(static_cast<std::uint32_t>(std::min<std::size_t>(count, kMaxU32)));
}

// ---- CSerializer: reading ----

bool CSerializer::Open(int layout, std::shared_ptr<CMemory> buffer)
{
    layout_ = layout;
    stream_->Attach(std::move(buffer));
    // The read budget grows with the buffer's size, so the total work done on any archive is
    // bounded by a multiple of its size.
    budget_ = kBudgetPerByte * stream_->Size() + kBudgetBase;
    keylessDepth_ = 0;
    // dataEnd_ stays at the maximum unless layout 0 sets it to the table area; only keyless reads
    // are limited by it.
    dataEnd_ = kMaxU32;
    scopes_.clear();
    closed_.clear();
    scopes_.emplace_back(0);
    // Any layout other than 0 and 1 fails.
    bool failed = true;
    if (layout == 0) {
        failed = OpenLayout0();
    } else if (layout == 1) {
        failed = OpenLayout1();
    }
    damaged_ = failed;
    // On failure the archive falls back to an empty root table at position 0, so later keyed reads
    // find no keys instead of stale tables.
    if (failed) {
        scopes_.assign(1, CScope(0));
        closed_.clear();
        stream_->SetPosition(0);
    }
    return failed;
}

std::uint32_t CSerializer::Available() const
{
    const std::uint32_t remaining = stream_->Remaining();
    if (!keyless_) return remaining;
    const std::uint32_t position = stream_->Position();
    // A keyless reader of a layout-0 archive stops at dataEnd_ and never reads into the table
    // area.
    return position >= dataEnd_ ? 0 : std::min(remaining, dataEnd_ - position);
}

const std::uint8_t* CSerializer::Take(std::uint32_t n)
{
    // Every read costs, also one that finds too few bytes, so loops over damaged data end.
    if (Available() < n) {
        budget_ -= std::min<std::uint64_t>(budget_, 1);
        damaged_ = true;
        return nullptr;
    }
    // A successful read costs its length plus one: a 4-byte value costs 5. Once the budget is
    // spent, every read fails and damaged_ is set.
    const std::uint64_t cost = std::uint64_t{n} + 1;
    if (budget_ < cost) {
        budget_ = 0;
        damaged_ = true;
        return nullptr;
    }
    budget_ -= cost;
    return stream_->ReadSpan(n);
}

// Returns true on failure, as every read here does; value is left untouched then.
bool CSerializer::ReadU32(std::uint32_t& value)
{
    const std::uint8_t* bytes = Take(4);
    if (!bytes) return true;
    value = GetU32(bytes);
    return false;
}

// Reads count entries ending before byte end. Entries whose position lies past limit are dropped,
// so a damaged position reads as an absent key.
bool CSerializer::ReadTableEntries(CScope& scope, std::uint32_t count, std::uint64_t base, std::uint64_t limit,
                                   std::uint32_t end)
{
    const std::uint32_t position = stream_->Position();
    // The count is checked against the bytes left before end, so count * 8 cannot overflow 32
    // bits.
    if (position > end || count > (end - position) / 8) return true;
    const std::uint8_t* bytes = Take(count * 8);
    if (!bytes) return true;
    scope.table.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i, bytes += 8) {
        // Offsets are stored relative to base and added in 64 bits, so the sum cannot wrap before
        // it is checked against limit.
        const std::uint64_t target = base + GetU32(bytes + 4);
        // When a key appears twice, the later entry wins.
        if (target <= limit) scope.table[GetU32(bytes)] = static_cast<std::uint32_t>(target);
    }
    return false;
}

bool CSerializer::OpenLayout0()
{
    const std::uint32_t size = stream_->Size();
    // Too small to hold the 4-byte trailer.
    if (size < 4) return true;
    // Tables are parsed up to the trailer, never into it.
    const std::uint32_t tablesEnd = size - 4;
    stream_->SetPosition(tablesEnd);
    std::uint32_t tableArea = 0;
    // The trailer names where the tables begin; that offset must lie at or before the trailer.
    if (ReadU32(tableArea) || tableArea > tablesEnd) return true;
    stream_->SetPosition(tableArea);
    // Every read below stops at tablesEnd, so the position never passes it.
    auto headerFits = [&] { return tablesEnd - stream_->Position() >= 8; };

    std::map<std::uint32_t, CScope> byStart;
    std::uint32_t count = 0;
    // Each table header takes at least 8 bytes, so a count larger than the remaining bytes allow
    // is refused before the loop runs.
    if (tablesEnd - tableArea < 4 || ReadU32(count) || count > (tablesEnd - stream_->Position()) / 8) return true;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t start = 0;
        std::uint32_t entries = 0;
        if (!headerFits() || ReadU32(start) || ReadU32(entries)) return true;
        CScope scope(start);
        // Entries may only point into the data area (up to tableArea), and the table's bytes must
        // end before the trailer.
        if (ReadTableEntries(scope, entries, 0, tableArea, tablesEnd)) return true;
        // Of several tables with one start the first is kept.
        byStart.emplace(start, std::move(scope));
    }
    // The root table is the one that starts at 0; without it nothing can be read.
    if (byStart.empty() || byStart.begin()->first != 0) return true;

    dataEnd_ = tableArea;
    auto it = byStart.begin();
    scopes_.clear();
    scopes_.push_back(std::move(it->second));
    // byStart is ordered by start, so closed_ receives the nested tables in ascending start order.
    for (++it; it != byStart.end(); ++it) closed_.push_back(std::move(it->second));
    stream_->SetPosition(0);
    return false;
}

bool CSerializer::OpenLayout1()
{
    std::uint32_t count = 0;
    if (ReadU32(count)) return true;
    // Layout 1 begins with the root's entry count and entries; their offsets are absolute (base 0)
    // and may reach the end of the buffer.
    return ReadTableEntries(scopes_.back(), count, 0, stream_->Size(), stream_->Size());
}

bool CSerializer::EnterBlock(std::uint32_t key, bool open)
{
    // Keyless archives read in stream order, so a key never fails there.
    if (keyless_) return false;
    // Key 0 reads at the current position, which is the next element of a list.
    if (key != 0) {
        if (scopes_.empty()) return true;
        const auto& table = scopes_.back().table;
        const auto found = table.find(key);
        // A missing key returns true without marking damage, so callers keep their defaults.
        if (found == table.end()) return true;
        stream_->SetPosition(found->second);
    }
    if (!open) return false;
    // The key is there (or none was asked for), so a block that cannot be entered is damage.
    if (scopes_.size() > kMaxDepth || (layout_ == 1 ? EnterLayout1Block() : EnterLayout0Block())) {
        damaged_ = true;
        return true;
    }
    return false;
}

bool CSerializer::EnterLayout0Block()
{
    // Blocks are matched with tables by order: the lowest start not yet entered.
    if (closed_.empty()) return true;
    scopes_.push_back(std::move(closed_.front()));
    closed_.pop_front();
    // The position jumps to the start that the table recorded for its block.
    stream_->SetPosition(scopes_.back().start);
    return false;
}

bool CSerializer::EnterLayout1Block()
{
    // A layout-1 block begins with its length and its entry count; entry offsets count from the
    // byte after the length field.
    const std::uint64_t blockStart = stream_->Position();
    std::uint32_t length = 0;
    std::uint32_t count = 0;
    if (ReadU32(length) || ReadU32(count)) return true;
    const std::uint64_t size = stream_->Size();
    // The scope's start holds the block's end, clamped to the buffer, so LeaveBlock can jump past
    // the block: a block at 100 with length 20 ends at 124.
    CScope scope(static_cast<std::uint32_t>(std::min(blockStart + 4 + length, size)));
    if (ReadTableEntries(scope, count, blockStart + 4, size, stream_->Size())) return true;
    scopes_.push_back(std::move(scope));
    return false;
}

void CSerializer::LeaveBlock()
{
    // The root stays, so lookups after an unmatched LeaveBlock still have a table.
    if (keyless_ || scopes_.size() <= 1) return;
    // In layout 0 the position stays where the block's reads stopped; the next keyed read seeks
    // anyway.
    if (layout_ == 1) stream_->SetPosition(scopes_.back().start);
    scopes_.pop_back();
}

bool CSerializer::ReadByte(std::uint8_t& target, std::uint32_t key)
{
    // For key 0 EnterBlock does nothing, so the byte is read at the current position.
    if (EnterBlock(key, false)) return true;
    const std::uint8_t* byte = Take(1);
    if (!byte) return true;
    target = *byte;
    return false;
}

bool CSerializer::ReadBool(bool& target, std::uint32_t key)
{
    std::uint8_t byte = 0;
    if (ReadByte(byte, key)) return true;
    target = byte != 0;
    return false;
}

bool CSerializer::ReadValue32(std::uint32_t& target, std::uint32_t key)
{
    if (EnterBlock(key, false)) return true;
    return ReadU32(target);
}

bool CSerializer::ReadValue32(std::int32_t& target, std::uint32_t key)
{
    std::uint32_t bits = 0;
    if (ReadValue32(bits, key)) return true;
    target = static_cast<std::int32_t>(bits);
    return false;
}

bool CSerializer::ReadValue32(float& target, std::uint32_t key)
{
    std::uint32_t bits = 0;
    if (ReadValue32(bits, key)) return true;
    std::memcpy(&target, &bits, 4);
    return false;
}

bool CSerializer::ReadString(std::string& target, std::uint32_t key)
{
    if (EnterBlock(key, false)) return true;
    std::uint32_t length = 0;
    if (ReadU32(length)) {
        target.clear();
        return true;
    }
    // A length past the end is never allocated: the text reads as empty, the position stays
    // after the length field.
    const std::uint8_t* bytes = Take(length);
    if (!bytes) {
        target.clear();
        return true;
    }
    target.assign(reinterpret_cast<const char*>(bytes), length);
    return false;
}

bool CSerializer::LoadObject(ISerializable& object, std::uint32_t key)
{
    if (keyless_) {
        // Keyless objects have no tables, so depth is counted separately, and an exhausted stream
        // fails before Load runs.
        if (keylessDepth_ >= kMaxDepth || Available() == 0) return true;
        ++keylessDepth_;
        object.Load(*this);
        --keylessDepth_;
        return false;
    }
    // A missing or damaged block returns true without calling Load, so the object keeps its state.
    if (EnterBlock(key, true)) return true;
    object.Load(*this);
    // LeaveBlock runs even when Load failed partway, which keeps scopes_ balanced.
    LeaveBlock();
    return false;
}

void CSerializer::LoadElement(ISerializable& object) { LoadObject(object, 0); }

bool CSerializer::ReadCount(std::uint32_t& count, std::uint32_t minBytes)
{
    if (ReadU32(count)) return true;
    std::uint32_t limit;
    if (minBytes != 0) {
        // minBytes is the smallest size one element can take: 40 bytes available with minBytes 8
        // allow at most 5 elements.
        limit = Available() / minBytes;
    } else if (keyless_) {
        // Keyless elements stand back to back; every stored object writes at least one byte.
        limit = Available();
    } else if (layout_ == 0) {
        // In layout 0 every element is a nested block with its own table, so the count cannot
        // exceed the tables not yet entered.
        limit = static_cast<std::uint32_t>(closed_.size());
    } else {
        // A layout-1 block holds at least its length and its entry count.
        limit = stream_->Remaining() / 8;
    }
    if (count > limit) {
        damaged_ = true;
        return true;
    }
    // The element loop itself costs, so elements that read nothing cannot repeat without end.
    const std::uint64_t cost = std::uint64_t{count} * (minBytes != 0 ? minBytes : 8);
    if (budget_ < cost) {
        budget_ = 0;
        damaged_ = true;
        return true;
    }
    budget_ -= cost;
    return false;
}

// ---- containers ----

void CSerializer::SaveStringMap(const std::map<std::string, std::string>& map)
{
    // The key is fixed, so a second map saved in the same block replaces the first one's table
    // entry.
    BeginValue(kStringMapKey, false);
    WriteCount(map.size());
    for (const auto& [name, value] : map) {
        // Elements use key 0, so they are found by their position after the count, not through the
        // table.
        WriteString(name, 0);
        WriteString(value, 0);
    }
}

bool CSerializer::LoadStringMap(std::map<std::string, std::string>& map)
{
    if (EnterBlock(kStringMapKey, false)) return true;
    map.clear();
    std::uint32_t count = 0;
    // A bad count leaves the map empty and still returns false; ReadCount has already set
    // damaged_.
    if (ReadCount(count, 8)) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string name;
        std::string value;
        // Element failures are not checked: a failed string reads as empty, and Take has set
        // damaged_.
        ReadString(name, 0);
        ReadString(value, 0);
        // When a name repeats, the later value wins.
        map.insert_or_assign(std::move(name), std::move(value));
    }
    return false;
}

void CSerializer::SaveStringHashMap(const std::unordered_map<std::string, std::string>& map, std::uint32_t key)
{
    BeginValue(key, false);
    WriteCount(map.size());
    for (const auto& [name, value] : map) {
        WriteString(name, 0);
        WriteString(value, 0);
    }
}

bool CSerializer::LoadStringHashMap(std::unordered_map<std::string, std::string>& map, std::uint32_t key)
{
    if (EnterBlock(key, false)) return true;
    map.clear();
    std::uint32_t count = 0;
    if (ReadCount(count, 8)) return false;
    // ReadCount has bounded count by the bytes available, so reserve is never asked for more
    // entries than the data could hold.
    map.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string name;
        std::string value;
        ReadString(name, 0);
        ReadString(value, 0);
        map.insert_or_assign(std::move(name), std::move(value));
    }
    return false;
}

void CSerializer::SaveByteSet(const std::set<std::uint8_t>& set)
{
    BeginValue(kByteSetKey, false);
    WriteCount(set.size());
    // The bytes come in ascending order, as std::set iterates.
    for (std::uint8_t byte : set) stream_->Write(&byte, 1);
}

bool CSerializer::LoadByteSet(std::set<std::uint8_t>& set)
{
    if (EnterBlock(kByteSetKey, false)) return true;
    set.clear();
    std::uint32_t count = 0;
    if (ReadCount(count, 1)) return false;
    const std::uint8_t* bytes = Take(count);
    // A failed Take leaves the set empty.
    if (bytes) set.insert(bytes, bytes + count);
    return false;
}

void CSerializer::SaveIntSetMap(const std::map<int, std::set<int>>& map)
{
    BeginValue(kIntSetMapKey, false);
    WriteCount(map.size());
    for (const auto& [name, values] : map) {
        // A negative int is stored as its two's-complement bits and restored by the cast on load.
        WriteU32(static_cast<std::uint32_t>(name));
        WriteCount(values.size());
        for (int value : values) WriteU32(static_cast<std::uint32_t>(value));
    }
}

bool CSerializer::LoadIntSetMap(std::map<int, std::set<int>>& map)
{
    if (EnterBlock(kIntSetMapKey, false)) return true;
    map.clear();
    std::uint32_t count = 0;
    if (ReadCount(count, 8)) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t name = 0;
        std::uint32_t size = 0;
        (void)ReadU32(name);
        // When the bytes ran out for the name, this ReadCount fails too, so the name's failure
        // needs no check of its own.
        if (ReadCount(size, 4)) {
            // The rest cannot be aligned any more: the whole map is unreadable.
            map.clear();
            return false;
        }
        // A repeated name reuses its entry, whose set is cleared, so the last occurrence wins.
        std::set<int>& values = map[static_cast<int>(name)];
        values.clear();
        for (std::uint32_t j = 0; j < size; ++j) {
            std::uint32_t value = 0;
            (void)ReadU32(value);
            // A failed read inserts 0; damaged_ records the failure.
            values.insert(static_cast<int>(value));
        }
    }
    return false;
}

} // namespace velisto
