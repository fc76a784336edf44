// Geometry records shared by the asset formats, each with its reader and writer.
#pragma once

#include "common/byte_reader.h"
#include "common/byte_writer.h"

namespace qm {

struct Vector3 {
  // Three 4-byte floats; the kSize constants suit ByteReader::max_records when a count read from
  // the data bounds a reservation.
  static constexpr std::size_t kSize = 12;
  float x = 0, y = 0, z = 0;

  static RecordResult<Vector3> read(ByteReader& r);
  void write(ByteWriter& w) const;
  // Defaulted equality compares floats exactly, so a NaN field makes a record unequal to itself.
  friend bool operator==(const Vector3&, const Vector3&) = default;
};

struct Quaternion {
  static constexpr std::size_t kSize = 16;
  // Member order matches the stored order, so w is read and written first.
  float w = 0, x = 0, y = 0, z = 0;  // scalar part first, as stored

  static RecordResult<Quaternion> read(ByteReader& r);
  void write(ByteWriter& w) const;
  friend bool operator==(const Quaternion&, const Quaternion&) = default;
};

struct Plane {
  // The 12-byte normal plus one 4-byte float.
  static constexpr std::size_t kSize = 16;
  Vector3 normal;
  float d = 0;

  static RecordResult<Plane> read(ByteReader& r);
  void write(ByteWriter& w) const;
  friend bool operator==(const Plane&, const Plane&) = default;
};

struct Sphere {
  // The 12-byte center plus a 4-byte radius.
  static constexpr std::size_t kSize = 16;
  Vector3 center;
  float radius = 0;

  static RecordResult<Sphere> read(ByteReader& r);
  void write(ByteWriter& w) const;
  friend bool operator==(const Sphere&, const Sphere&) = default;
};

struct Frame {
  // The origin's 12 bytes plus the orientation's 16; no padding is written between them.
  static constexpr std::size_t kSize = 28;
  Vector3 origin;
  Quaternion orientation;

  static RecordResult<Frame> read(ByteReader& r);
  void write(ByteWriter& w) const;
  friend bool operator==(const Frame&, const Frame&) = default;
};

}  // namespace qm
