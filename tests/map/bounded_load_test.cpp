// Files whose lists would cost far more than their bytes: empty names,
// one file named again and again, effect layers that can never show a
// model. What a load takes stays in proportion to the file, in the
// library's tables and in the peak memory of kxtool reading the files.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <string>

#include "anim/kxe_builder.h"
#include "kx.h"
#include "map/map3_builder.h"
#include "support/kxtool_run.h"
#include "support/library_test.h"

using namespace KX_Lib;
using namespace map3_test;

namespace {

// Under AddressSanitizer kxtool's peak holds the shadow memory and the
// freed-block quarantine beside what the library takes: the release build
// measures the bound, the sanitized one runs the same reads for faults.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPeakIsTheLibrarys = false;
#else
constexpr bool kPeakIsTheLibrarys = true;
#endif

// The older layout keeps a model entry at 8 bytes: the cheapest list.
Map Listing(int emptyModels, int missingModels, int effectEntries) {
  Map m;
  m.version = 2020000;
  m.models.resize(size_t(emptyModels));
  Model missing;
  missing.folder = "mdl";
  missing.file = "gone.kxp";
  m.models.insert(m.models.end(), size_t(missingModels), missing);
  EffectEntry fx;
  fx.folder = "fx";
  fx.file = "e.kxe";
  m.effects.assign(size_t(effectEntries), fx);
  return m;
}

// Model layers without keys, beside one model entry whose file is missing.
std::string EmptyModelLayers(int layers) {
  kxe_test::Effect e;
  e.models = {{"m", "m.kxp"}};
  kxe_test::Layer l;
  l.name.clear();
  l.type = 4;
  l.keys.clear();
  e.layers.assign(size_t(layers), l);
  return kxe_test::Build(e);
}

class BoundedLoad : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    KX.DataFolder = dir.path();
    KX.Dir_Set(dir.path().c_str());   // never a folder an earlier test removed
    kxe_test::Effect fx;
    fx.layers = {kxe_test::Layer{}};
    dir.Write("fx/e.kxe", kxe_test::Build(fx));
  }
};

}  // namespace

TEST_F(BoundedLoad, EmptyNamesTakeNoSlotsAndEachFileIsReadOnce) {
  const int models = KX.Model3_Count(), inUse = KX.Model3_CountInUse(), objects = KX.Chara_Count(),
            effects = KX.Effect_Count();
  const std::string path = dir.Write("list.map3", Build(Listing(5000, 50, 10)));
  const int h = KX.Map3_Load(path.c_str());
  ASSERT_GE(h, 0);
  MAP3& m = *KX.Map3_Get(h);
  EXPECT_EQ(KX.Model3_CountInUse(), inUse) << "no slot kept for an empty name or a missing file";
  EXPECT_LE(KX.Model3_Count(), models + 1) << "the one slot tried for the missing file is reused";
  EXPECT_EQ(KX.Chara_Count(), objects);
  int missingLogged = 0;
  for (const std::string& line : KX.LogLines()) missingLogged += line.find("gone.kxp") != std::string::npos;
  EXPECT_EQ(missingLogged, 1) << "a missing file named 50 times is looked for once";

  // Ten entries, one effect: ten instances share it.
  ASSERT_EQ(m.effects.size(), 10u);
  EXPECT_EQ(KX.Effect_Count(), effects + 1);
  for (const MAP3_EFFECT& e : m.effects) {
    EXPECT_EQ(e.effect, m.effects[0].effect);
    EXPECT_GE(e.instance, 0);
  }
  EXPECT_EQ(KX.Effect_InstanceCount(), 10);
  const int effect = m.effects[0].effect;
  KX.Map3_Release(h);
  EXPECT_EQ(KX.Effect_InstanceCount(), 0);
  EXPECT_EQ(KX.Effect_Get(effect), nullptr) << "released once, with its last entry";
}

// The peak memory of kxtool (a child of this test) reading each file: under
// 256 MiB for files under 1 MiB. Before, the first of them took 808 MiB at
// an eighth of its length.
TEST_F(BoundedLoad, KxtoolInfoOfHostileFilesStaysSmall) {
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"names.map3", Build(Listing(100000, 0, 0))},
      {"effects.map3", Build(Listing(0, 0, 10000))},
      {"layers.kxe", EmptyModelLayers(20000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(c.bytes.size(), 1u << 20);
    const std::string path = dir.Write(c.name, c.bytes);
    std::string out;
    EXPECT_EQ(Kxtool("info '" + path + "'", &out), 0) << out.substr(0, 2000);
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    if (kPeakIsTheLibrarys) {
      EXPECT_LT(usage.ru_maxrss, 256 * 1024) << "peak kilobytes of the largest kxtool so far";
    }
  }
}
