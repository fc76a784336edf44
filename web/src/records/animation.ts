// Animations (0x03): per key frame one Frame per part with its hooks, and optional root-motion frames.

import { Cursor, type Decoded } from './cursor';
import type { Frame } from './geometry';
import { readAnimationFrame, type AnimationFrame } from './setup';

/** In the flags word: one root-motion frame per key frame precedes the key frames. */
export const HAS_POSITION_FRAMES = 0x1;

const FRAME_SIZE = 28;

export interface Animation {
  readonly id: number;
  /** Flags bit 0; the other flag bits are not kept. */
  readonly hasPositionFrames: boolean;
  readonly numParts: number;
  readonly numFrames: number;
  /** numFrames entries when hasPositionFrames, else empty. */
  readonly positionFrames: readonly Frame[];
  /** numFrames key frames of numParts frames each. */
  readonly partFrames: readonly AnimationFrame[];
}

export function decodeAnimationFrom(bytes: Uint8Array, recordId: number): Decoded<Animation> {
  const c = new Cursor(bytes, 'Animation', recordId);
  const id = c.u32('id');
  const flags = c.u32('flags');
  const numParts = c.u32('numParts');
  const countAt = c.position;
  const numFrames = c.u32('numFrames');
  const hasPositionFrames = (flags & HAS_POSITION_FRAMES) !== 0;
  // Every key frame holds at least its parts' frames and its hook count.
  const perFrame = (hasPositionFrames ? FRAME_SIZE : 0) + numParts * FRAME_SIZE + 4;
  c.bound(numFrames, perFrame, 'numFrames', countAt);
  const positionFrames = hasPositionFrames
    ? c.within('positionFrames', () => Array.from({ length: numFrames }, (_, i) => c.frame(`[${i}]`)))
    : [];
  const partFrames = c.within('partFrames', () =>
    Array.from({ length: numFrames }, (_, i) => c.within(i, () => readAnimationFrame(c, numParts))),
  );
  return { record: { id, hasPositionFrames, numParts, numFrames, positionFrames, partFrames }, bytesRead: c.position };
}

export function decodeAnimation(bytes: Uint8Array, recordId: number): Animation {
  return decodeAnimationFrom(bytes, recordId).record;
}
