// Movie files through FFmpeg: demuxing from the caller's reader, decoding, pictures as BGRX rows and sound
// as 16-bit stereo at the caller's rate.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velisto::platform {

// The bytes of a movie file; only these are ever read (no network, no other file).
struct SMovieReader {
    // Bytes read into the buffer; 0 at the end or on failure.
    std::function<std::size_t(std::uint8_t* buffer, std::size_t n)> read;
    // Stdio origins; false when the position cannot be reached.
    std::function<bool(std::int64_t offset, int origin)> seek;
    std::int64_t size = 0;
};

// One decoded piece: a picture (BGRX rows, width * 4 bytes each) or sound (interleaved stereo samples).
struct SMoviePiece {
    enum KIND { KIND_PICTURE, KIND_SOUND };
    KIND kind = KIND_PICTURE;
    // Presentation time in milliseconds from the movie's start.
    std::int64_t time = 0;
    std::vector<std::uint8_t> pixels;
    std::vector<std::int16_t> samples;
};

class CMovieDecoder {
public:
    enum RESULT { RESULT_PIECE = 0, RESULT_END = 1, RESULT_ERROR = 2, RESULT_LATER = 3 };
    // One sound frame longer than this comes only from a damaged file (PCM that claims a rate of 1 Hz): such
    // sound is left out rather than held.
    static constexpr std::int64_t kMaxSoundFrameMilliseconds = 10000;

    CMovieDecoder();
    ~CMovieDecoder();
    CMovieDecoder(const CMovieDecoder&) = delete;
    CMovieDecoder& operator=(const CMovieDecoder&) = delete;

    // Reads the header and opens the decoders; sound comes out at soundRate Hz. Pictures of more than maxPixels
    // are refused, while the header is probed too. True on failure (GetError).
    [[nodiscard]] bool Open(SMovieReader reader, std::uint32_t soundRate, std::int64_t maxPixels);
    // The next piece in file order. RESULT_END after the last; RESULT_ERROR when the file breaks off. Packets
    // and pictures the decoders reject are passed over; sound that cannot be held is left out (HasSound). With
    // packetsLeft, each packet read counts it down, and RESULT_LATER comes when none is left before a piece.
    RESULT Decode(SMoviePiece& piece, int* packetsLeft = nullptr);

    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    // False from the start, or once the sound was left out (its reason in GetSoundError).
    bool HasSound() const;
    const std::string& GetError() const { return m_error; }
    const std::string& GetSoundError() const { return m_soundError; }

private:
    struct SState;
    RESULT Fail(const std::string& what, int code);
    bool Refuse(const std::string& what, int code);
    bool ReceivePicture(SMoviePiece& piece);
    bool ReceiveSound(SMoviePiece& piece);
    void LeaveOutSound(const std::string& why);

    std::unique_ptr<SState> m_state;
    int m_width = 0;
    int m_height = 0;
    std::string m_error;
    std::string m_soundError;
};

} // namespace velisto::platform
