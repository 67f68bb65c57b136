// Particles of emitter layers: emission from the layer's current key, the
// per-frame motion (acceleration into velocity, velocity into value), and
// drawing as rotated, scaled, tinted images.
//
// Particles of a 2D instance carry the instance position from their
// emission. Particles of a 3D instance are placed relative to the
// instance's projected position, which is added when they are drawn; it is
// not added at emission too, or it would count twice.
#include <algorithm>
#include <cmath>

#include "anim/kxe.h"
#include "kx.h"

using namespace KX_Lib;

namespace {

// x − r + RandomFloat(2r) for a spread r > 0; x unchanged otherwise.
float Spread(float x, float r) {
  if (!(r > 0.0f)) return x;
  return x - r + KX.RandomFloat(2.0f * r);
}

float Twice(float x, float r1, float r2) { return Spread(Spread(x, r1), r2); }

}  // namespace

void KxEffect::Particle_Emit(int instance, int effect, int layer) {
  EFFECT_INSTANCE* inst = Effect_InstanceGet(instance);
  KXE_EFFECT* e = Effect_Get(effect);
  if (!inst || !e || layer < 0 || size_t(layer) >= e->layers.size() || size_t(layer) >= inst->states.size()) return;
  const KXE_LAYER& l = e->layers[size_t(layer)];
  const int k = std::clamp(l.keyCount, 0, int32_t(KXE_KEY_MAX));
  if (k < 1) return;
  if (Particles.size() >= ParticleLimit) {
    if (!particleCapLogged_) {
      KX.LogPrint("*** ERROR *** パーティクルが上限の %d 個に達しました。以後の発生は捨てます。", int(ParticleLimit));
      particleCapLogged_ = true;
    }
    return;
  }
  Effect_LayerInterpolate(*inst, layer);
  const LAYER_STATE& st = inst->states[size_t(layer)];
  const KXE_KEY& key = l.keys[size_t(std::clamp(st.currentKey, 0, k - 1))];
  auto P = [&](int group, int vector) { return key.particle[group][vector]; };

  PARTICLE p;
  p.active = 1;
  p.life = 90;
  p.instance = instance;
  p.effect = effect;
  p.layer = layer;

  // Position: x and y spread; z follows the layer.
  const bool relative = inst->is3D != 0;
  for (int i = 0; i < 3; ++i) p.position.value[i] = (relative ? 0.0f : inst->position[i]) + st.position[i];
  for (int i = 0; i < 2; ++i) {
    p.position.value[i] = Spread(p.position.value[i] + P(0, KXE_OFFSET)[i], P(0, KXE_OFFSET_SPREAD)[i]);
    p.position.velocity[i] = Twice(P(0, KXE_VELOCITY)[i], P(0, KXE_VELOCITY_SPREAD)[i], P(0, KXE_VELOCITY_SPREAD2)[i]);
  }
  p.position.velocity[2] = P(0, KXE_VELOCITY)[2];

  // Rotation: z only.
  p.rotation.value[2] =
      Spread(inst->rotation[2] + st.rotation[2] + P(1, KXE_OFFSET)[2], P(1, KXE_OFFSET_SPREAD)[2]);
  p.rotation.velocity[2] = Twice(P(1, KXE_VELOCITY)[2], P(1, KXE_VELOCITY_SPREAD)[2], P(1, KXE_VELOCITY_SPREAD2)[2]);

  // Scale: the layer's, with x and y moving.
  for (int i = 0; i < 3; ++i) p.scale.value[i] = st.scale[i];
  for (int i = 0; i < 2; ++i) {
    p.scale.velocity[i] = Twice(P(2, KXE_VELOCITY)[i], P(2, KXE_VELOCITY_SPREAD)[i], P(2, KXE_VELOCITY_SPREAD2)[i]);
    p.scale.value[i] = Spread(p.scale.value[i] + P(2, KXE_OFFSET)[i], P(2, KXE_OFFSET_SPREAD)[i]);
  }

  // Colour: all four components.
  const float colour[4] = {st.red, st.green, st.blue, st.alpha};
  for (int i = 0; i < 4; ++i) {
    p.color.velocity[i] = Twice(P(3, KXE_VELOCITY)[i], P(3, KXE_VELOCITY_SPREAD)[i], P(3, KXE_VELOCITY_SPREAD2)[i]);
    p.color.value[i] = Spread(colour[i] + P(3, KXE_OFFSET)[i], P(3, KXE_OFFSET_SPREAD)[i]);
  }
  Particles.push_back(p);
}

void KxEffect::Particle_UpdateAll() {
  // The key cursors of the current frame: acceleration and emission use
  // the key the instance stands on now.
  for (EFFECT_INSTANCE& inst : EffectInstances) Effect_KeyCursor(inst);

  // 1. Motion. A particle whose instance, effect or layer is gone only ages.
  for (PARTICLE& p : Particles) {
    --p.life;
    const EFFECT_INSTANCE* inst = Effect_InstanceGet(p.instance);
    const KXE_EFFECT* e = inst && inst->effect == p.effect ? Effect_Get(p.effect) : nullptr;
    if (!e || p.layer < 0 || size_t(p.layer) >= e->layers.size() || size_t(p.layer) >= inst->states.size()) continue;
    const KXE_LAYER& l = e->layers[size_t(p.layer)];
    const int k = std::clamp(l.keyCount, 0, int32_t(KXE_KEY_MAX));
    if (k < 1) continue;
    const KXE_KEY& key = l.keys[size_t(std::clamp(inst->states[size_t(p.layer)].currentKey, 0, k - 1))];
    PARTICLE_GROUP* groups[4] = {&p.position, &p.rotation, &p.scale, &p.color};
    for (int g = 0; g < 4; ++g)
      for (int i = 0; i < 4; ++i) {
        groups[g]->velocity[i] += key.particle[g][KXE_ACCELERATION][i];
        groups[g]->value[i] += groups[g]->velocity[i];
      }
  }

  // 2. Emission, from the emitter layers whose current key emits. A layer
  // emits only from its first key on, as it draws.
  for (size_t ii = 0; ii < EffectInstances.size(); ++ii) {
    EFFECT_INSTANCE& inst = EffectInstances[ii];
    const int effect = inst.effect;
    KXE_EFFECT* e = Effect_Get(effect);
    if (!e || inst.frame >= e->length) continue;
    for (size_t li = 0; li < e->layers.size(); ++li) {
      const KXE_LAYER& l = e->layers[li];
      const int k = std::clamp(l.keyCount, 0, int32_t(KXE_KEY_MAX));
      if (l.type != KXE_LAYER_EMITTER || k < 1 || !LayerActive(*e, inst, int(li))) continue;
      LAYER_STATE& st = inst.states[li];
      const KXE_KEY& key = l.keys[size_t(std::clamp(st.currentKey, 0, k - 1))];
      if (!key.visible) continue;
      if (++st.emitCounter < key.interval) continue;
      st.emitCounter = 0;
      for (int n = 0; n < key.count; ++n) Particle_Emit(int(ii), effect, int(li));
    }
  }

  // 3. Spent particles leave; the rest keep their order.
  std::erase_if(Particles, [](const PARTICLE& p) { return p.life < 1; });
}

void KxEffect::Particle_DrawAll() {
  int blend = 0;
  // The projected positions of 3D instances, once per instance.
  int projectedFor = -1;
  float px = 0, py = 0, depth = 0;
  for (PARTICLE& p : Particles) {
    EFFECT_INSTANCE* inst = Effect_InstanceGet(p.instance);
    KXE_EFFECT* e = inst && inst->effect == p.effect ? Effect_Get(p.effect) : nullptr;
    if (!e || p.layer < 0 || size_t(p.layer) >= e->layers.size() || size_t(p.layer) >= inst->states.size()) continue;
    const KXE_LAYER& l = e->layers[size_t(p.layer)];
    const int k = std::clamp(l.keyCount, 0, int32_t(KXE_KEY_MAX));
    if (k < 1) continue;
    const KXE_KEY& key = l.keys[size_t(std::clamp(inst->states[size_t(p.layer)].currentKey, 0, k - 1))];
    if (key.image < 0 || size_t(key.image) >= e->images.size()) continue;
    const int image = e->images[size_t(key.image)].handle;
    if (image < 0) continue;
    for (int i = 0; i < 3; ++i) p.scale.value[i] = std::max(p.scale.value[i], 0.0f);
    for (float& c : p.color.value) c = std::clamp(c, 0.0f, 255.0f);
    float x = p.position.value[0], y = p.position.value[1];
    if (inst->is3D) {
      if (projectedFor != p.instance) {
        KX.WorldToScreen(inst->position[0], inst->position[1], inst->position[2], &px, &py, &depth);
        projectedFor = p.instance;
      }
      if (depth < 0) continue;
      x += px;
      y += py;
    }
    if (key.blendMode != blend) KX.Draw_BlendSet(blend = key.blendMode);
    KX.Image_DrawRotateScale(image, Obj2_ToInt(x), Obj2_ToInt(y), p.rotation.value[2], p.scale.value[0],
                             p.scale.value[1], Obj2_ToInt(p.color.value[0]), Obj2_ToInt(p.color.value[1]),
                             Obj2_ToInt(p.color.value[2]), Obj2_ToInt(p.color.value[3]));
  }
  if (blend != 0) KX.Draw_BlendSet(0);
}
