// Readers and writers of the geometry records; each failing field names itself and its record.
#include "common/math.h"

#include "common/try.h"

namespace qm {

// Fields are read in stored order, and each failure returns early naming its field and Vector3.
RecordResult<Vector3> Vector3::read(ByteReader& r) {
  Vector3 v;
  QM_TRY_FIELD(v.x, r.f32(), "x", "Vector3");
  QM_TRY_FIELD(v.y, r.f32(), "y", "Vector3");
  QM_TRY_FIELD(v.z, r.f32(), "z", "Vector3");
  return v;
}

// Mirrors read's order, so a written value reads back equal.
void Vector3::write(ByteWriter& w) const {
  w.f32(x);
  w.f32(y);
  w.f32(z);
}

// The scalar w comes first in the stored bytes, ahead of x, y and z.
RecordResult<Quaternion> Quaternion::read(ByteReader& r) {
  Quaternion q;
  QM_TRY_FIELD(q.w, r.f32(), "w", "Quaternion");
  QM_TRY_FIELD(q.x, r.f32(), "x", "Quaternion");
  QM_TRY_FIELD(q.y, r.f32(), "y", "Quaternion");
  QM_TRY_FIELD(q.z, r.f32(), "z", "Quaternion");
  return q;
}

// The writer is named wr here because w is the scalar field.
void Quaternion::write(ByteWriter& wr) const {
  wr.f32(w);
  wr.f32(x);
  wr.f32(y);
  wr.f32(z);
}

RecordResult<Plane> Plane::read(ByteReader& r) {
  Plane p;
  // A failure inside Vector3 gets a further label, normal in Plane, on top of its own.
  QM_TRY_FIELD(p.normal, Vector3::read(r), "normal", "Plane");
  QM_TRY_FIELD(p.d, r.f32(), "d", "Plane");
  return p;
}

void Plane::write(ByteWriter& w) const {
  normal.write(w);
  w.f32(d);
}

RecordResult<Sphere> Sphere::read(ByteReader& r) {
  Sphere s;
  QM_TRY_FIELD(s.center, Vector3::read(r), "center", "Sphere");
  QM_TRY_FIELD(s.radius, r.f32(), "radius", "Sphere");
  return s;
}

void Sphere::write(ByteWriter& w) const {
  center.write(w);
  w.f32(radius);
}

// Origin then orientation, 12 + 16 = 28 bytes, matching Frame::kSize.
RecordResult<Frame> Frame::read(ByteReader& r) {
  Frame f;
  QM_TRY_FIELD(f.origin, Vector3::read(r), "origin", "Frame");
  QM_TRY_FIELD(f.orientation, Quaternion::read(r), "orientation", "Frame");
  return f;
}

void Frame::write(ByteWriter& w) const {
  origin.write(w);
  orientation.write(w);
}

}  // namespace qm
