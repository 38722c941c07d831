// The MIDI reader, opened and driven as the player does with the test bank
// (tools/fixtures/midi_fixtures.sh): a song's duration is mido's length,
// it renders until it ends with the energy of fluidsynth's own render, a
// seek renders from the target sample; a missing bank, a broken or too
// large song are refused, and every kit result code reaches the caller as
// its error code.
#include "formats/midi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "platform/sim/midi_kit.h"
#include "tests/formats/reader_support.h"
#include "tests/support/isolation.h"
#include "tests/support/midi_bank.h"
#include "devsupport/demux_driver.h"

namespace {

using demuxdrv::Delivered;

std::string MidiDir() { return testsupport::DataDir() + "/midi/"; }

class MidiTest : public readertest::ReaderTest {
 protected:
  MidiTest() : ReaderTest({g_MidiReaderClass}) {}
  void SetUp() override {
    ReaderTest::SetUp();
    session_->Log().KeepBytes = true;
  }
  ErrorCode OpenSong(const std::string& name) { return OpenMemory(testsupport::ReadFile(MidiDir() + name), MIDI_CLASS); }
};

// Our render's energy follows the reference's, window by window, over the
// windows both have (starting at reference window first).
void ExpectEnvelope(const std::string& pcm, const std::string& reference, size_t first, size_t minimum) {
  const std::vector<double> ours = testsupport::WindowRms(pcm);
  const std::vector<double> ref = testsupport::ReadEnvelope(testsupport::ReadFile(reference));
  ASSERT_GE(ours.size(), minimum);
  for (size_t i = 0; i < ours.size() && first + i < ref.size(); ++i)
    EXPECT_NEAR(ours[i], ref[first + i], 0.1 * ref[first + i] + 20) << "window " << first + i;
}

TEST_F(MidiTest, SongRendersToItsEndAsFluidsynthRendersIt) {
  testsupport::ScopedMidiBank bank(MidiDir() + "bank.sf2");
  ASSERT_EQ(OpenSong("song.mid"), ERR_NONE);
  const AudioFormat& a = d()->Streams[0]->Format.Audio;
  EXPECT_EQ(a.FormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(a.SampleRate, 44100);
  EXPECT_EQ(a.Channels, 2);
  EXPECT_EQ(a.Bits, 16);
  EXPECT_EQ(d()->Duration, 2525 * TICKSPERSEC / 1000);  // mido: 2.525 s
  ASSERT_EQ(session_->Run(), ERR_NONE);
  EXPECT_EQ(session_->Log().Ended, std::vector<int32_t>{0});
  int64_t before = 0;
  for (const Delivered& p : session_->Log().Packets) {
    EXPECT_EQ(p.Time, before * TICKSPERSEC / 44100);
    EXPECT_EQ(p.Size, 1024 * 4);
    before += p.Size / 4;
  }
  // The end of the song ends the stream, once the synthesizer has let the
  // last notes ring out (FluidSynth's player: about 2 s).
  EXPECT_GE(before, 2525 * 44100 / 1000);
  EXPECT_LE(before, 4600 * 44100 / 1000);
  ASSERT_EQ(session_->Log().Bytes.size(), 1u);
  ExpectEnvelope(session_->Log().Bytes[0], MidiDir() + "song.env", 0, 44);
}

// Three minutes are 2949120 ticks; 90 s is sample 3969000, where the
// render goes on with the song's sound at that time.
TEST_F(MidiTest, LongSongHasItsDurationAndSeeksToTheTargetSample) {
  testsupport::ScopedMidiBank bank(MidiDir() + "bank.sf2");
  ASSERT_EQ(OpenSong("long.mid"), ERR_NONE);
  EXPECT_EQ(d()->Duration, 2949120);
  std::vector<Delivered> landing;
  ASSERT_EQ(session_->Seek(90 * TICKSPERSEC, true, &landing), ERR_NONE);
  ASSERT_FALSE(landing.empty());
  EXPECT_EQ(landing[0].Time, 90 * TICKSPERSEC);
  EXPECT_EQ(int64_t{landing[0].Time} * 44100 / TICKSPERSEC, 3969000);

  // Two and a half seconds from the landing on, with the note at 92 s (what
  // the synchronisation delivered before the seek goes first).
  for (int i = 0; i < 1000 && session_->Log().Packets.size() < 120; ++i) (void)session_->Round();
  size_t before = 0;
  for (const Delivered& p : session_->Log().Packets) {
    if (p.Time == landing[0].Time) break;
    before += static_cast<size_t>(p.Size);
  }
  ASSERT_EQ(session_->Log().Bytes.size(), 1u);
  ExpectEnvelope(session_->Log().Bytes[0].substr(before), MidiDir() + "long.env", 900, 25);
}

TEST_F(MidiTest, MissingBankBrokenAndOversizedSongsAreRefused) {
  {
    testsupport::ScopedMidiBank none("");
    EXPECT_EQ(OpenSong("song.mid"), ERR_NOT_SUPPORTED);
  }
  testsupport::ScopedMidiBank bank(MidiDir() + "bank.sf2");
  if (!PlatMidiKit_Get()) GTEST_SKIP() << "no synthesizer kit on this host";
  std::string broken = testsupport::ReadFile(MidiDir() + "song.mid");
  broken.resize(broken.size() - 5);
  EXPECT_EQ(OpenMemory(broken, MIDI_CLASS), ERR_INVALID_DATA);
  EXPECT_EQ(OpenMemory(std::string(4096, 'x'), MIDI_CLASS), ERR_INVALID_DATA);
  // A valid song padded with a chunk of no meaning: within the limit it
  // plays, one byte over it is refused.
  const std::string song = testsupport::ReadFile(MidiDir() + "song.mid");
  for (const size_t size : {MIDI_SONG_LIMIT, MIDI_SONG_LIMIT + 1}) {
    SCOPED_TRACE(size);
    const size_t pad = size - song.size() - 8;
    std::string padded = song + "XPAD" + std::string{char(pad >> 24), char(pad >> 16), char(pad >> 8), char(pad)};
    padded.resize(size);
    session_ = std::make_unique<demuxdrv::Session>(ctx_);
    EXPECT_EQ(OpenMemory(padded, MIDI_CLASS), size <= MIDI_SONG_LIMIT ? ERR_NONE : ERR_INVALID_DATA);
  }
}

// --- kit result codes --------------------------------------------------------------------

// A kit whose Configure answers a chosen code and whose other operations
// succeed with a silent song of one block.
int32_t g_configureCode = 0;
int32_t g_handleStorage = 0;
int32_t FakeCreate(MidiKitHandle** h, const MidiKitMemory*) {
  *h = reinterpret_cast<MidiKitHandle*>(&g_handleStorage);
  return MIDIKIT_OK;
}
int32_t FakeConfigure(MidiKitHandle*, const MidiKitSettings*) { return g_configureCode; }
int32_t FakeBlockLength(MidiKitHandle*, int32_t* frames) {
  *frames = 256;
  return MIDIKIT_OK;
}
int32_t FakeLoad(MidiKitHandle*, const void*, size_t) { return MIDIKIT_OK; }
int32_t FakeSongLength(MidiKitHandle*, int64_t* ms) {
  *ms = 1000;
  return MIDIKIT_OK;
}
int32_t FakeRender(MidiKitHandle*, int16_t* block, int32_t* playing) {
  std::fill(block, block + 512, int16_t{0});
  *playing = 0;
  return MIDIKIT_OK;
}
int32_t FakeSeek(MidiKitHandle*, int64_t) { return MIDIKIT_OK; }
int32_t FakeHandleOnly(MidiKitHandle*) { return MIDIKIT_OK; }
const MidiKit kFakeKit = {FakeCreate,     FakeConfigure, FakeBlockLength, FakeLoad,       FakeLoad,
                          FakeSongLength, FakeRender,    FakeSeek,        FakeHandleOnly, FakeHandleOnly};

TEST_F(MidiTest, EveryKitCodeReachesTheCallerAsItsErrorCode) {
  testsupport::ScopedMidiBank bank(MidiDir() + "bank.sf2");
  PlatMidiKit_Replace(&kFakeKit);
  const ErrorCode expected[] = {0, -3, -8, -2, -1, -4, -5, -4, -3, -18, -9, -3, -16, -18, -4, -18, -8, -1, -4, -255,
                                -255, -255};
  for (int32_t code = 0; code < 22; ++code) {
    SCOPED_TRACE(code);
    EXPECT_EQ(Midi_KitError(code), expected[code]);
    g_configureCode = code;
    session_ = std::make_unique<demuxdrv::Session>(ctx_);
    EXPECT_EQ(OpenSong("song.mid"), expected[code]);
  }
  EXPECT_EQ(Midi_KitError(-1), -255);
  // With the kit content, the song plays its one block and ends.
  g_configureCode = 0;
  session_ = std::make_unique<demuxdrv::Session>(ctx_);
  session_->Log().KeepBytes = true;
  ASSERT_EQ(OpenSong("song.mid"), ERR_NONE);
  EXPECT_EQ(d()->Duration, TICKSPERSEC);
  ASSERT_EQ(session_->Run(), ERR_NONE);
  EXPECT_EQ(session_->Log().Packets.size(), 1u);
  EXPECT_EQ(session_->Log().Ended, std::vector<int32_t>{0});
  PlatMidiKit_Replace(nullptr);
}

}  // namespace
