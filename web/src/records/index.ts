// Record decoders of the browser module: what the converter writes, as plain objects and meshes.

export { Cursor, RecordError, isRecordError, sortedByKey } from './cursor';
export type { Frame, Plane, Quaternion, RecordErrorCode, Sphere, Vec3 } from './cursor';
export { BOTH_SIDES, NO_NEG_UVS, NO_POS_UVS, SOFTWARE_VERTICES, readPolygon, readVertexArray } from './polygon';
export type { Polygon, Uv, Vertex, VertexArray } from './polygon';
export { bspSummary, readBsp, tagChildren } from './bsp';
export type { BspFlavour, BspInternal, BspLeaf, BspNode, BspPortal, BspSummary, BspTree, PortalPoly } from './bsp';
export { decodeGfxObj, decodeGfxObjFrom, HAS_DEGRADE_ID, HAS_DRAWING, HAS_PHYSICS } from './gfxObj';
export type { Decoded, GfxObj } from './gfxObj';
export { decodeSetup, decodeSetupFrom, HAS_DEFAULT_SCALES, HAS_PARENT_INDICES } from './setup';
export type { AnimationHook, CylSphere, LightInfo, LocationType, PlacementFrame, SetupModel } from './setup';
export { decodeEnvCell, decodeEnvCellFrom, HAS_RESTRICTION, HAS_STABS } from './envCell';
export type { CellPortal, EnvCell, Stab } from './envCell';
export { decodeEnvironment, decodeEnvironmentFrom } from './environment';
export type { CellStruct, Environment } from './environment';
export { decodeLandblock, decodeLandblockFrom, landblockHeight, LANDBLOCK_POINTS, LANDBLOCK_SIDE, LANDBLOCK_SIZE } from './landblock';
export type { Landblock } from './landblock';
export { buildMesh, cellStructMesh, gfxObjMesh, landblockMesh } from './mesh';
export type { LandblockMeshOptions, Mesh, RecordMesh, SurfaceGroup } from './mesh';
export { decodeRecord, recordKind } from './kind';
export type { DecodedRecord, RecordKind } from './kind';
