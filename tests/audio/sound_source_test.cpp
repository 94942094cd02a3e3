// Sound decoders and loaders against ffmpeg's decode of ffmpeg-made files; damaged and paired files.
#include <gtest/gtest.h>

#include <cstring>

#include "audio/sound_fixtures.h"
#include "audio/sound_vorbis.h"
#include "audio/sound_wave.h"
#include "support/memory_file.h"

namespace velisto::test {
namespace {

// Vorbis is added before WAVE; the lookup test below shows LoadFile tries the loaders in this
// order when no extension decides.
std::shared_ptr<CSoundLoaders> PlainLoaders()
{
    auto loaders = std::make_shared<CSoundLoaders>();
    (void)loaders->Add(std::make_shared<CVorbisLoader>());
    (void)loaders->Add(std::make_shared<CWaveLoader>());
    return loaders;
}

std::shared_ptr<ISound> LoadSound(const std::string& path)
{
    std::shared_ptr<ISound> sound;
    // On failure sound stays null, so callers still check it themselves before use.
    EXPECT_FALSE(PlainLoaders()->LoadFile(sound, path)) << path;
    return sound;
}

class SoundSourceTest : public ::testing::Test {
protected:
    CTempDir m_dir;
};

TEST_F(SoundSourceTest, DecodedPcmMatchesFfmpeg)
{
    struct Case {
        const char* name;
        const char* file;
        const char* encoder;
        int rate;
        int channels;
        int bits;
        const char* oracleFormat;
        int tolerance; // Vorbis decoders may round the last bit differently.
    };
    const Case cases[] = {
        {"vorbis stereo 44.1 kHz", "a.ogg", "libvorbis", 44100, 2, 16, "s16le", 1},
        {"vorbis mono 22 kHz", "b.ogg", "libvorbis", 22050, 1, 16, "s16le", 1},
        {"wave 16-bit stereo", "c.wav", "pcm_s16le", 44100, 2, 16, "s16le", 0},
        {"wave 8-bit mono 22 kHz, odd data size", "d.wav", "pcm_u8", 22050, 1, 8, "u8", 0},
        {"wave 8-bit stereo", "e.wav", "pcm_u8", 11025, 2, 8, "u8", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = m_dir / c.file;
        // Each case writes a 0.3 s tone with the named ffmpeg encoder and uses ffmpeg's decode of
        // that file as the reference.
        MakeTone(path, c.encoder, c.rate, c.channels, 0.3);
        const std::string expected = OracleDecode(path, c.oracleFormat);
        auto sound = LoadSound(path);
        ASSERT_TRUE(sound);
        EXPECT_EQ(static_cast<std::uint32_t>(c.rate), sound->GetSampleRate());
        EXPECT_EQ(static_cast<std::uint32_t>(c.channels), sound->GetChannels());
        EXPECT_EQ(static_cast<std::uint32_t>(c.bits), sound->GetBitsPerSample());
        EXPECT_EQ(0u, sound->GetLoopLength());
        // An odd piece size checks that reads never return more than asked, nor half frames.
        const std::string decoded = ReadAll(*sound, 1001);
        // The tone lasts exactly 0.3 s. ffmpeg's Vorbis decode trims the last packet its own way, so only
        // the samples both decodes hold are compared.
        const std::size_t bytes = (static_cast<std::size_t>(c.rate) * 3 + 5) / 10 * c.channels * (c.bits / 8);
        ASSERT_EQ(bytes, decoded.size());
        EXPECT_EQ(bytes, sound->GetLength());
        if (c.tolerance == 0) {
            EXPECT_TRUE(expected == decoded);
        } else {
            // Lossy cases compare lengths within 4096 bytes and compare the samples both decodes
            // hold within the case's tolerance.
            EXPECT_NEAR(static_cast<double>(expected.size()), static_cast<double>(decoded.size()), 4096.0);
            EXPECT_LE(MaxSampleDifference(expected, decoded), c.tolerance);
        }
        // Rewinding gives the same bytes again, also after a preload.
        sound->Rewind();
        EXPECT_TRUE(decoded == ReadAll(*sound, 4096));
        // A preload must not change what later reads return.
        sound->Preload();
        sound->Rewind();
        EXPECT_TRUE(decoded == ReadAll(*sound, 777 * 4));
    }
}

TEST_F(SoundSourceTest, IntroContinuesIntoItsLoopPartAndRewindRestartsOnlyTheLoop)
{
    for (const char* extension : {"ogg", "wav"}) {
        SCOPED_TRACE(extension);
        const std::string encoder = std::string(extension) == "ogg" ? "libvorbis" : "pcm_s16le";
        const std::string intro = m_dir / (std::string("bgm_a.") + extension);
        const std::string loop = m_dir / (std::string("bgm_b.") + extension);
        // A 0.2 s intro and a 0.3 s loop part, at different pitches so the two can be told apart.
        MakeTone(intro, encoder, 44100, 2, 0.2, 440);
        MakeTone(loop, encoder, 44100, 2, 0.3, 660);
        const std::string b = OracleDecode(loop, "s16le");

        auto sound = LoadSound(intro);
        ASSERT_TRUE(sound);
        // GetLength covers the intro only and GetLoopLength the loop part: 13230 frames × 4 bytes
        // = 52920.
        const std::size_t introBytes = static_cast<std::size_t>(sound->GetLength());
        const std::size_t loopBytes = static_cast<std::size_t>(sound->GetLoopLength());
        EXPECT_EQ(44100u * 3 / 10 * 4, loopBytes);
        const std::string first = ReadAll(*sound, 4000);
        // The first pass yields the intro and then the loop part; after Rewind only the loop bytes
        // come back.
        ASSERT_EQ(introBytes + loopBytes, first.size());
        // A difference of one allows for Vorbis rounding against ffmpeg's decode of the loop file.
        EXPECT_LE(MaxSampleDifference(b, first.substr(introBytes)), 1);
        sound->Rewind();
        EXPECT_TRUE(first.substr(introBytes) == ReadAll(*sound, 4000));
    }
}

TEST_F(SoundSourceTest, CompanionRules)
{
    struct Case {
        const char* name;
        const char* first;
        const char* second;
        bool paired;
    };
    // A pair needs the intro's base name to end in lowercase _a, and a loop file with _b and the
    // same extension; the _b name may differ in case.
    const Case cases[] = {
        {"ogg pair", "p_a.ogg", "p_b.ogg", true},
        {"loop part of another kind is no companion", "q_a.ogg", "q_b.wav", false},
        {"capital A is no intro", "r_A.ogg", "r_b.ogg", false},
        {"loose files match case-insensitively, as on Windows", "s_a.ogg", "s_B.ogg", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeTone(m_dir / c.first, "libvorbis", 22050, 1, 0.1);
        const std::string second = c.second;
        MakeTone(m_dir / c.second, second.substr(second.size() - 3) == "ogg" ? "libvorbis" : "pcm_s16le", 22050, 1,
                 0.1);
        auto sound = LoadSound(m_dir / c.first);
        ASSERT_TRUE(sound);
        EXPECT_EQ(c.paired, sound->GetLoopLength() > 0);
    }
    EXPECT_EQ("x/bgm_b.ogg", GetCompanionName("x/bgm_a.ogg"));
    // The extension is only looked for in the base name, so a dot in the directory is ignored and
    // a name without an extension still pairs.
    EXPECT_EQ("x.y\\bgm_b", GetCompanionName("x.y\\bgm_a"));
    // _a must end the base name; an _a inside a directory name does not count, so the result is
    // empty.
    EXPECT_EQ("", GetCompanionName("a.d_a\\bgm.ogg"));
    EXPECT_EQ("_b.ogg", GetCompanionName("_a.ogg"));
    // A name without _a has no companion and yields an empty string.
    EXPECT_EQ("", GetCompanionName("a.ogg"));
}

TEST_F(SoundSourceTest, LoaderRegistryFindsFilesByContentAndAddedExtension)
{
    MakeTone(m_dir / "tone.ogg", "libvorbis", 22050, 1, 0.1);
    WriteFileBytes(m_dir / "named.wav", ReadFileBytes(m_dir / "tone.ogg"));
    std::shared_ptr<ISound> sound;
    auto loaders = PlainLoaders();
    // The path without an extension is found by adding the loaders' extensions, and the result is
    // a CVorbis.
    EXPECT_FALSE(loaders->LoadFile(sound, m_dir / "tone"));
    EXPECT_TRUE(std::dynamic_pointer_cast<CVorbis>(sound));
    // Vorbis data under a WAVE name: the WAVE loader refuses it, then every loader is tried.
    EXPECT_FALSE(loaders->LoadFile(sound, m_dir / "named.wav"));
    EXPECT_TRUE(std::dynamic_pointer_cast<CVorbis>(sound));
    // LoadFile returns true on failure and leaves sound null, both for a missing file and for data
    // no loader accepts.
    EXPECT_TRUE(loaders->LoadFile(sound, m_dir / "missing"));
    EXPECT_FALSE(sound);
    WriteFileBytes(m_dir / "junk.ogg", "not a sound at all");
    EXPECT_TRUE(loaders->LoadFile(sound, m_dir / "junk.ogg"));
    EXPECT_FALSE(sound);
    // Add refuses a null loader and reports it by returning true.
    EXPECT_TRUE(loaders->Add(nullptr));
}

// Records which file each loader is offered; a fake that claims a sound it then refuses leaves out set.
class CRecordingSoundLoader : public ISoundLoader {
public:
    // kind tags each log entry, and the log is held by reference, so it must outlive the loader.
    CRecordingSoundLoader(std::string kind, std::shared_ptr<ISoundLoader> inner, std::vector<std::string>& log)
        : m_kind(std::move(kind)), m_inner(std::move(inner)), m_log(log)
    {}
    void GetExtensions(std::vector<std::string>& extensions) override { m_inner->GetExtensions(extensions); }
    bool Create(std::shared_ptr<ISound>& out, const std::shared_ptr<CFile>& file) override
    {
        const std::string& path = file->GetPath();
        // Logs kind:basename, the text after the last slash, before delegating.
        m_log.push_back(m_kind + ":" + path.substr(path.rfind('/') + 1));
        if (!m_inner->Create(out, file)) return false;
        // Reached only when the inner loader fails. out is set to a fresh CWave before failure is
        // reported, so a failing LoadFile must clear it itself.
        out = std::make_shared<CWave>();
        return true;
    }

private:
    std::string m_kind;
    std::shared_ptr<ISoundLoader> m_inner;
    std::vector<std::string>& m_log;
};

class CRecordingSoundFile : public CFile {
public:
    explicit CRecordingSoundFile(std::vector<std::string>& log) : m_log(log) {}
    bool Open(const std::string& path) override
    {
        // Logs the basename of every path LoadFile tries to open, whether or not the file exists.
        m_log.push_back(path.substr(path.rfind('/') + 1));
        return CFile::Open(path);
    }

private:
    std::vector<std::string>& m_log;
};

class CRecordingSoundFactory : public CFileFactory {
public:
    explicit CRecordingSoundFactory(std::vector<std::string>& log) : m_log(log) {}
    // LoadFile takes its files from this factory, so every open attempt is recorded in order.
    std::shared_ptr<CFile> Create() override { return std::make_shared<CRecordingSoundFile>(m_log); }

private:
    std::vector<std::string>& m_log;
};

TEST_F(SoundSourceTest, LoadFileTriesExtensionThenTheOtherLoadersThenAddedExtensions)
{
    MakeTone(m_dir / "tone.ogg", "libvorbis", 22050, 1, 0.1);
    MakeTone(m_dir / "beep.wav", "pcm_s16le", 22050, 1, 0.1);
    WriteFileBytes(m_dir / "named.wav", ReadFileBytes(m_dir / "tone.ogg"));
    WriteFileBytes(m_dir / "junk.ogg", "not a sound at all");
    using TList = std::vector<std::string>;
    // Order seen in the cases: the path as given, then the loader for its extension, then the
    // other loaders, then the path plus each loader's extension in lowercase and then uppercase,
    // stopping at the first that opens and decodes. beep.ogg and beep.OGG don't exist, so beep.wav
    // is reached. For junk.ogg both loaders reject the content and no name with an added extension
    // exists. missing opens nothing, so no loader is tried.
    const struct {
        const char* name;
        bool fails;
        TList opened;
        TList tries;
    } cases[] = {
        {"tone", false, {"tone", "tone.ogg"}, {"ogg:tone.ogg"}},
        {"beep", false, {"beep", "beep.ogg", "beep.OGG", "beep.wav"}, {"wav:beep.wav"}},
        {"beep.wav", false, {"beep.wav"}, {"wav:beep.wav"}},
        {"named.wav", false, {"named.wav"}, {"wav:named.wav", "ogg:named.wav"}},
        {"junk.ogg",
         true,
         {"junk.ogg", "junk.ogg.ogg", "junk.ogg.OGG", "junk.ogg.wav", "junk.ogg.WAV"},
         {"ogg:junk.ogg", "wav:junk.ogg"}},
        {"missing", true, {"missing", "missing.ogg", "missing.OGG", "missing.wav", "missing.WAV"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TList opened, tries;
        CSoundLoaders loaders(std::make_shared<CRecordingSoundFactory>(opened));
        ASSERT_FALSE(
            loaders.Add(std::make_shared<CRecordingSoundLoader>("ogg", std::make_shared<CVorbisLoader>(), tries)));
        ASSERT_FALSE(
            loaders.Add(std::make_shared<CRecordingSoundLoader>("wav", std::make_shared<CWaveLoader>(), tries)));
        // sound starts non-null, so the last check proves that a failed LoadFile resets it.
        std::shared_ptr<ISound> sound = std::make_shared<CWave>();
        EXPECT_EQ(c.fails, loaders.LoadFile(sound, m_dir / c.name));
        EXPECT_EQ(c.opened, opened);
        EXPECT_EQ(c.tries, tries);
        EXPECT_EQ(c.fails, !sound) << "a failed lookup leaves no source behind";
    }
}

// A WAVE file: header fields, the chunks between "fmt " and "data", and the data bytes.
struct SWave {
    // The defaults describe a valid PCM file (tag 1), 16-bit mono at 8000 Hz with 8 data bytes;
    // each case changes one field.
    std::uint16_t tag = 1, channels = 1;
    std::uint32_t rate = 8000;
    std::uint16_t bits = 16;
    // byteRateDelta and dataSizeDelta move the declared byte rate and data size away from the true
    // values.
    std::int64_t byteRateDelta = 0;
    std::string between;
    std::string data = std::string(8, '\x10');
    std::int64_t dataSizeDelta = 0;
    bool withData = true;

    std::string Bytes() const
    {
        auto u32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
        auto u16 = [](std::uint16_t v) { return std::string{char(v), char(v >> 8)}; };
        // block is bytes per frame, and the byte-rate field is block × rate, for example 2 × 8000
        // = 16000 by default.
        const std::uint16_t block = static_cast<std::uint16_t>(channels * (bits / 8));
        std::string body = "WAVE";
        body += "fmt " + u32(16) + u16(tag) + u16(channels) + u32(rate) +
            u32(static_cast<std::uint32_t>(block * rate + byteRateDelta)) + u16(block) + u16(bits);
        body += between;
        if (withData) body += "data" + u32(static_cast<std::uint32_t>(data.size() + dataSizeDelta)) + data;
        // The RIFF size counts everything after itself, "WAVE" included. The default image is 8 +
        // 4 + 24 + 16 = 52 bytes.
        return "RIFF" + u32(static_cast<std::uint32_t>(body.size())) + body;
    }
};

std::string Chunk(const std::string& id, const std::string& payload, bool pad)
{
    const auto n = static_cast<std::uint32_t>(payload.size());
    // The little-endian size leaves out the pad byte, which is added only when pad is set and the
    // payload length is odd.
    return id + std::string{char(n), char(n >> 8), char(n >> 16), char(n >> 24)} + payload +
        std::string(pad && n % 2 ? 1 : 0, '\0');
}

TEST(WaveHeaderTest, RefusalsAndDataWindow)
{
    struct Case {
        const char* name;
        SWave wave;
        bool refused;
        std::size_t readable;
    };
    auto with = [](auto change) {
        SWave wave;
        change(wave);
        return wave;
    };
    // readable is the byte count expected after Open. A 9-byte 16-bit mono data chunk keeps the 8
    // bytes of whole frames. A declared size past the file's end is cut back to the 8 bytes
    // present. The fact chunk that declares 0x7FFFFFFF bytes runs past the end and is refused.
    const Case cases[] = {
        {"plain 16-bit mono", SWave(), false, 8},
        {"float format tag", with([](SWave& w) { w.tag = 3; }), true, 0},
        {"three channels", with([](SWave& w) { w.channels = 3; }), true, 0},
        {"24-bit", with([](SWave& w) { w.bits = 24; }), true, 0},
        {"byte rate mismatch", with([](SWave& w) { w.byteRateDelta = 2; }), true, 0},
        {"zero rate", with([](SWave& w) { w.rate = 0; }), true, 0},
        {"no data chunk", with([](SWave& w) { w.withData = false; }), true, 0},
        {"LIST chunk skipped", with([](SWave& w) { w.between = Chunk("LIST", "INFOabcd", true); }), false, 8},
        {"odd chunk with its pad byte", with([](SWave& w) { w.between = Chunk("junk", "abc", true); }), false, 8},
        {"chunk running past the end", with([](SWave& w) { w.between = "fact\xff\xff\xff\x7f"; }), true, 0},
        {"data size beyond the file ends at the file's end", with([](SWave& w) { w.dataSizeDelta = 1000000; }), false,
         8},
        {"half frame at the end dropped", with([](SWave& w) { w.data = std::string(9, '\x10'); }), false, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = std::make_shared<CMemoryFile>(c.wave.Bytes());
        CWave wave;
        EXPECT_EQ(c.refused, wave.Open(file));
        if (c.refused) continue;
        EXPECT_EQ(c.readable, wave.GetLength());
        std::string out(64, '\0');
        // The first read returns all readable bytes although 64 are asked for, and the next
        // returns 0 at the end.
        EXPECT_EQ(static_cast<std::int32_t>(c.readable), wave.Read(out.data(), 64));
        EXPECT_EQ(0, wave.Read(out.data(), 64));
    }
    // Every prefix that stops before the data chunk's header is complete, lengths 0 to 43 of the
    // 52 bytes, must be refused.
    for (std::size_t cut = 0; cut < SWave().Bytes().size() - 8; ++cut) {
        CWave wave;
        EXPECT_TRUE(wave.Open(std::make_shared<CMemoryFile>(SWave().Bytes().substr(0, cut)))) << cut;
    }
}

TEST_F(SoundSourceTest, DamagedVorbisEndsWithoutStepsBack)
{
    MakeTone(m_dir / "good.ogg", "libvorbis", 44100, 2, 1.0);
    std::string bytes = ReadFileBytes(m_dir / "good.ogg");
    const std::string full = ReadAll(*LoadSound(m_dir / "good.ogg"));
    // Damage in the audio pages, past the headers; and a stream cut in the middle.
    std::string damaged = bytes;
    for (std::size_t i = damaged.size() / 2; i < damaged.size() / 2 + 200; ++i) damaged[i] = static_cast<char>(i * 31);
    for (const std::string& variant : {damaged, bytes.substr(0, bytes.size() / 2)}) {
        CVorbis sound;
        // A variant that fails to open is skipped. One that opens must decode to no more than 8192
        // bytes beyond the intact file, and only to whole 4-byte frames.
        if (sound.Open(std::make_shared<CMemoryFile>(variant))) continue;
        const std::string decoded = ReadAll(sound, 4096);
        EXPECT_LE(decoded.size(), full.size() + 8192);
        EXPECT_EQ(0u, decoded.size() % 4);
    }
    CVorbis closed;
    char buffer[16];
    // A CVorbis that was never opened reports -1 from Read, and the first 40 bytes alone are
    // refused by Open.
    EXPECT_EQ(-1, closed.Read(buffer, 16));
    EXPECT_TRUE(closed.Open(std::make_shared<CMemoryFile>(bytes.substr(0, 40))));
}

} // namespace
} // namespace velisto::test
