// The memory budget of decoded pixels: decoders on every thread reserve their bytes here before allocating.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velisto {

// Bytes that decodes running at once (main and loader threads) may hold. Game images take a
// few MiB; a 1 MiB file whose header claims 16384 x 16384 would take 1 GiB.
constexpr std::size_t kDecodeBudgetBytes = std::size_t{512} << 20;

// Bytes reserved against the decode budget until the object ends. Thread-safe.
class CDecodeReservation {
public:
    CDecodeReservation() = default;
    ~CDecodeReservation();
    CDecodeReservation(const CDecodeReservation&) = delete;
    CDecodeReservation& operator=(const CDecodeReservation&) = delete;

    // Adds bytes to the reservation. True, with an error line and nothing added, when the
    // decodes running now would pass the budget with them.
    [[nodiscard]] bool Reserve(std::uint64_t bytes);
    std::size_t GetBytes() const { return m_bytes; }

private:
    std::size_t m_bytes = 0;
};

// Bytes reserved by every decode running now.
std::size_t GetDecodeBytesInUse();

} // namespace velisto
