// Plays a motion cycle: which key frames of which animation show at a given time, and the part
// frames between them. Plain numbers, no renderer, so that the timing rules can be tested alone.

import type { Frame, Quaternion, Vec3 } from '../zep';

/** One animation of a cycle as the motion table names it, with its animation's key frame count. */
export interface CycleStep {
  readonly frameCount: number;
  /** First key frame played. */
  readonly lowFrame: number;
  /** Last key frame played; -1 means the animation's last. */
  readonly highFrame: number;
  /** Key frames a second; negative plays from high to low. */
  readonly framerate: number;
}

/** Where a cycle stands: between key frames `from` and `to` of step `step`, `t` of the way. */
export interface CyclePosition {
  readonly step: number;
  readonly from: number;
  readonly to: number;
  readonly t: number;
}

interface Span {
  readonly step: number;
  readonly low: number;
  readonly high: number;
  readonly rate: number;
  /** Seconds; infinite at rate 0, where the first frame holds. */
  readonly seconds: number;
}

export class CyclePlayer {
  private readonly spans: readonly Span[];

  constructor(steps: readonly CycleStep[]) {
    // Steps over animations without key frames show nothing and take no time.
    this.spans = steps.flatMap((s, step) => {
      if (!(s.frameCount > 0)) return [];
      const last = s.frameCount - 1;
      const clamp = (frame: number) => Math.min(Math.max(frame, 0), last);
      const high = clamp(s.highFrame === -1 ? last : s.highFrame);
      // A range given backwards holds its low end.
      const low = Math.min(clamp(s.lowFrame), high);
      const rate = Number.isFinite(s.framerate) ? s.framerate : 0;
      return [{ step, low, high, rate, seconds: rate === 0 ? Infinity : (high - low + 1) / Math.abs(rate) }];
    });
  }

  /** False when no step has a key frame: nothing to play. */
  get playable(): boolean {
    return this.spans.length > 0;
  }

  /** Every step once in order, then the last one looped. */
  at(seconds: number): CyclePosition | undefined {
    const spans = this.spans;
    if (spans.length === 0) return undefined;
    let time = Math.max(0, seconds);
    for (let i = 0; i < spans.length - 1; i++) {
      const span = spans[i]!;
      if (time < span.seconds) return position(span, time, false);
      time -= span.seconds;
    }
    const last = spans[spans.length - 1]!;
    return position(last, Number.isFinite(last.seconds) ? time % last.seconds : time, true);
  }
}

function position(span: Span, time: number, loops: boolean): CyclePosition {
  const frames = span.high - span.low + 1;
  const passed = time * Math.abs(span.rate);
  const k = Math.min(Math.floor(passed), frames - 1);
  const t = Math.min(passed - k, 1);
  const forward = span.rate >= 0;
  const from = forward ? span.low + k : span.high - k;
  let to: number;
  if (k + 1 < frames) to = forward ? from + 1 : from - 1;
  else if (loops) to = forward ? span.low : span.high;
  else to = from;
  return { step: span.step, from, to, t };
}

/** The frame `t` of the way from `a` to `b`: origins lerped, orientations slerped the short way. */
export function interpolateFrame(a: Frame, b: Frame, t: number): Frame {
  return { origin: lerp(a.origin, b.origin, t), orientation: slerp(a.orientation, b.orientation, t) };
}

function lerp(a: Vec3, b: Vec3, t: number): Vec3 {
  return { x: a.x + (b.x - a.x) * t, y: a.y + (b.y - a.y) * t, z: a.z + (b.z - a.z) * t };
}

export function slerp(a: Quaternion, b: Quaternion, t: number): Quaternion {
  let { w, x, y, z } = b;
  let cos = a.w * w + a.x * x + a.y * y + a.z * z;
  // q and -q are the same turn: take the nearer.
  if (cos < 0) {
    w = -w;
    x = -x;
    y = -y;
    z = -z;
    cos = -cos;
  }
  let s0: number;
  let s1: number;
  if (cos > 0.9995) {
    s0 = 1 - t;
    s1 = t;
  } else {
    const angle = Math.acos(Math.min(cos, 1));
    const sin = Math.sin(angle);
    s0 = Math.sin((1 - t) * angle) / sin;
    s1 = Math.sin(t * angle) / sin;
  }
  const q = { w: s0 * a.w + s1 * w, x: s0 * a.x + s1 * x, y: s0 * a.y + s1 * y, z: s0 * a.z + s1 * z };
  const length = Math.hypot(q.w, q.x, q.y, q.z) || 1;
  return { w: q.w / length, x: q.x / length, y: q.y / length, z: q.z / length };
}
