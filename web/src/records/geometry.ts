// The geometric values records store: vectors, rotations, planes, spheres and frames.

export interface Vec3 {
  readonly x: number;
  readonly y: number;
  readonly z: number;
}

export interface Quaternion {
  readonly w: number;
  readonly x: number;
  readonly y: number;
  readonly z: number;
}

export interface Plane {
  readonly normal: Vec3;
  readonly d: number;
}

export interface Sphere {
  readonly center: Vec3;
  readonly radius: number;
}

export interface Frame {
  readonly origin: Vec3;
  readonly orientation: Quaternion;
}
