// Scene codec.
#include "dat/formats/scene.h"

#include "common/try.h"

namespace qm {

namespace {

// Reads the fields in the same order Scene::pack writes them; the eight placement floats go
// through a fixed list of field pointers that must stay in step with the list pack writes.
RecordResult<SceneObject> read_object(ByteReader& r) {
  SceneObject o;
  QM_TRY_FIELD(o.object_id, r.u32(), "object_id", "SceneObject");
  QM_TRY_FIELD(o.base_location, Frame::read(r), "base_location", "SceneObject");
  for (float* f : {&o.frequency, &o.displace_x, &o.displace_y, &o.min_scale, &o.max_scale, &o.max_rotation, &o.min_slope,
                   &o.max_slope}) {
    QM_TRY_FIELD(*f, r.f32(), "placement", "SceneObject");
  }
  QM_TRY_FIELD(o.align, r.u32(), "align", "SceneObject");
  QM_TRY_FIELD(o.orient, r.u32(), "orient", "SceneObject");
  QM_TRY_FIELD(o.weenie_object, r.u32(), "weenie_object", "SceneObject");
  return o;
}

}  // namespace

RecordResult<Scene> Scene::unpack(ByteReader& r) {
  Scene scene;
  QM_TRY(scene.id, r.u32());
  std::uint32_t count = 0;
  QM_TRY_FIELD(count, r.u32(), "objects", "Scene");
  // Each object takes at least kSize (76) bytes, and that is the per-entry size the reservation
  // for `count` objects is bounded by.
  reserve_bounded(scene.objects, count, r, SceneObject::kSize);
  for (std::uint32_t i = 0; i < count; ++i) {
    SceneObject o;
    // A failure inside any object ends the whole scene, and the error gains an "objects" context
    // above the object's own field context.
    QM_TRY_FIELD(o, read_object(r), "objects", "Scene");
    scene.objects.push_back(o);
  }
  return scene;
}

void Scene::pack(ByteWriter& w) const {
  w.u32(id);
  w.u32(static_cast<std::uint32_t>(objects.size()));
  for (const SceneObject& o : objects) {
    w.u32(o.object_id);
    o.base_location.write(w);
    // This order must match the pointer list in read_object, or a round trip would swap placement
    // values.
    for (float f : {o.frequency, o.displace_x, o.displace_y, o.min_scale, o.max_scale, o.max_rotation, o.min_slope, o.max_slope}) {
      w.f32(f);
    }
    w.u32(o.align);
    w.u32(o.orient);
    w.u32(o.weenie_object);
  }
}

}  // namespace qm
