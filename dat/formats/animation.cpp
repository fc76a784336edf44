// Reading of animation files.
#include "dat/formats/animation.h"

#include "common/try.h"

namespace qm {

RecordResult<Animation> Animation::read(ByteReader& r) {
  Animation a;
  std::uint32_t flags = 0;
  QM_TRY(a.id, r.u32());
  QM_TRY(flags, r.u32());
  QM_TRY(a.num_parts, r.u32());
  QM_TRY(a.num_frames, r.u32());
  a.has_position_frames = (flags & kHasPositionFrames) != 0;

  if (a.has_position_frames) {
    reserve_bounded(a.position_frames, a.num_frames, r, Frame::kSize);
    for (std::uint32_t i = 0; i < a.num_frames; ++i) {
      Frame f;
      QM_TRY(f, Frame::read(r));
      a.position_frames.push_back(f);
    }
  }
  // Every key frame consumes at least its parts' frames and its hook count, so a damaged count
  // runs out of input after as many iterations as the payload could hold.
  const std::uint64_t min_key_frame = std::uint64_t{a.num_parts} * Frame::kSize + 4;
  reserve_bounded(a.part_frames, a.num_frames, r, static_cast<std::size_t>(min_key_frame));
  for (std::uint32_t i = 0; i < a.num_frames; ++i) {
    AnimationFrame frame;
    QM_TRY(frame, AnimationFrame::read(r, a.num_parts));
    a.part_frames.push_back(std::move(frame));
  }
  return a;
}

RecordResult<AnimationRootMotion> Animation::read_root_motion(ByteReader& r) {
  AnimationRootMotion motion;
  std::uint32_t flags = 0;
  std::uint32_t num_parts = 0;
  std::uint32_t num_frames = 0;
  QM_TRY(motion.id, r.u32());
  QM_TRY(flags, r.u32());
  QM_TRY(num_parts, r.u32());
  QM_TRY(num_frames, r.u32());
  if ((flags & kHasPositionFrames) != 0) {
    reserve_bounded(motion.origins, num_frames, r, Frame::kSize);
    for (std::uint32_t i = 0; i < num_frames; ++i) {
      Frame f;
      QM_TRY(f, Frame::read(r));
      motion.origins.push_back(f.origin);
    }
  }
  for (std::uint32_t i = 0; i < num_frames; ++i) QM_CHECK(AnimationFrame::skip(r, num_parts));
  return motion;
}

}  // namespace qm
