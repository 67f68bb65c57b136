// SDL_mixer and FluidSynth are opened when a program first makes a sound,
// not at start-up: a game that has made none has not loaded them, one that
// does still hears it. (This test program does not link them itself, so
// what is mapped in the process is what the library loaded.)
#include <gtest/gtest.h>

#include <string>

#include "audio/sound_libraries.h"
#include "builders.h"
#include "support/on_demand.h"

using namespace soundtest;

namespace {
class SoundOnDemand : public OnDemandTest {
 protected:
  void SetUp() override {
    OnDemandTest::SetUp();
    if (!*Mixer_Soname()) GTEST_SKIP() << "this build links SDL_mixer";
  }
};
}  // namespace

TEST_F(SoundOnDemand, StartUpLeavesThemUnloadedTheFirstSoundLoadsThem) {
  ASSERT_TRUE(KX.LibInit(nullptr));   // makes the sound device and the music performance
  KX.LibMainLoop_Begin();
  KX.LibMainLoop_Pass();
  EXPECT_FALSE(SharedLibraryLoaded(Mixer_Soname())) << "SDL_mixer was loaded at start-up";
  EXPECT_FALSE(SharedLibraryLoaded(FluidSynth_Soname())) << "FluidSynth was loaded at start-up";
  // Stopping what never played touches nothing of theirs.
  KX.Sound_StopAll();
  KX.Music_Stop();
  EXPECT_FALSE(SharedLibraryLoaded(Mixer_Soname()));

  const Bytes wav = Wav(1, 16, 44100, Bytes(4000, 0));
  const std::string path = dir.Write("a.wav", std::string(wav.begin(), wav.end()));
  const int sound = KX.Sound_Load(path.c_str());
  ASSERT_GE(sound, 0);
  EXPECT_TRUE(SharedLibraryLoaded(Mixer_Soname()));
  EXPECT_TRUE(Audio_Output().opened) << Audio_Output().error;
  EXPECT_TRUE(KX.Sound_Play(sound, 0));
}

TEST(SoundLibrariesLoad, EveryFunctionFromTheRealLibraryAndAClearErrorWithoutIt) {
  if (!*Mixer_Soname()) GTEST_SKIP() << "this build links SDL_mixer";
  MixerApi api;
  std::string error;
  ASSERT_TRUE(Mixer_Load(Mixer_Soname(), api, &error)) << error;
#define KX_MIXER_CHECK(name) EXPECT_NE(api.name, nullptr) << #name;
  KX_MIXER_FUNCTIONS(KX_MIXER_CHECK)
#undef KX_MIXER_CHECK
  ASSERT_NE(FluidSynth(&error), nullptr) << error;

  // An SDL_mixer that is not installed: nothing half-filled, and the
  // message names what is missing.
  ASSERT_FALSE(Mixer_Load("libSDL2_mixer-2.0.so.0-not-installed", api, &error));
  EXPECT_NE(error.find("libSDL2_mixer-2.0.so.0-not-installed"), std::string::npos) << error;
  EXPECT_EQ(api.OpenAudioDevice, nullptr);
}
