// Record decoders of the browser module: what the converter writes, as plain objects and meshes.
// Nothing here imports from zep/: the archive reader builds on these, not the other way round.

export { Cursor } from './cursor';
export type { Decoded } from './cursor';
export { RecordError, isRecordError } from './recordError';
export type { RecordErrorCode } from './recordError';
export type { Frame, Plane, Quaternion, Sphere, Vec3 } from './geometry';
export { sortedByKey } from './sortedByKey';
export { hex8 } from './hex';
export { FILE_TYPES, fileTypeName, fileTypeOf } from './fileTypes';
export type { FileTypeName } from './fileTypes';
export { BOTH_SIDES, NO_NEG_UVS, NO_POS_UVS, SOFTWARE_VERTICES, readPolygon, readVertexArray } from './polygon';
export type { Polygon, Uv, Vertex, VertexArray } from './polygon';
export { bspSummary, readBsp, tagChildren } from './bsp';
export type { BspFlavour, BspInternal, BspLeaf, BspNode, BspPortal, BspSummary, BspTree, PortalPoly } from './bsp';
export { decodeGfxObj, decodeGfxObjFrom, HAS_DEGRADE_ID, HAS_DRAWING, HAS_PHYSICS } from './gfxObj';
export type { GfxObj } from './gfxObj';
export { decodeSetup, decodeSetupFrom, HAS_DEFAULT_SCALES, HAS_PARENT_INDICES } from './setup';
export type { AnimationFrame, AnimationHook, CylSphere, LightInfo, LocationType, PlacementFrame, SetupModel } from './setup';
export { decodeEnvCell, decodeEnvCellFrom, HAS_RESTRICTION, HAS_STABS } from './envCell';
export type { CellPortal, EnvCell, Stab } from './envCell';
export { decodeEnvironment, decodeEnvironmentFrom } from './environment';
export type { CellStruct, Environment } from './environment';
export { decodeLandblock, decodeLandblockFrom, landblockHeight, LANDBLOCK_POINTS, LANDBLOCK_SIDE, LANDBLOCK_SIZE } from './landblock';
export type { Landblock } from './landblock';
export { decodeLandblockInfo, decodeLandblockInfoFrom, HAS_RESTRICTIONS } from './landblockInfo';
export type { BuildingInfo, BuildingPortal, LandblockInfo, Restriction } from './landblockInfo';
export {
  decodeRegion,
  decodeRegionFrom,
  REGION_HAS_MISC,
  REGION_HAS_SCENE,
  REGION_HAS_SKY,
  REGION_HAS_SOUND,
} from './region';
export type {
  AlphaMap,
  AmbientSoundTable,
  DayGroup,
  GameTime,
  LandDefs,
  Region,
  SceneType,
  Season,
  SkyDesc,
  SkyObject,
  SkyReplacement,
  SkyTimeOfDay,
  TerrainDesc,
  TerrainTexture,
  TerrainType,
  TimeOfDay,
} from './region';
export { decodeScene, decodeSceneFrom, SCENE_OBJECT_SIZE } from './scene';
export type { Scene, SceneObject } from './scene';
export { decodeAnimation, decodeAnimationFrom, HAS_POSITION_FRAMES } from './animation';
export type { Animation } from './animation';
export { decodeMotionTable, decodeMotionTableFrom, HAS_OMEGA, HAS_VELOCITY, idleCycle, motionKey } from './motionTable';
export type { MotionAnim, MotionData, MotionEntry, MotionLink, MotionTable, StyleDefault } from './motionTable';
export { buildMesh, cellStructMesh, gfxObjMesh, landblockMesh } from './mesh';
export type { LandblockMeshOptions, Mesh, RecordMesh, SurfaceGroup } from './mesh';
export { decodePalette, decodePaletteFrom } from './palette';
export type { Palette } from './palette';
export { decodeSurfaceTexture, decodeSurfaceTextureFrom, TEXTURE_2D } from './surfaceTexture';
export type { SurfaceTexture } from './surfaceTexture';
export { decodeRenderSurface, decodeRenderSurfaceFrom, RENDER_SURFACE_FIELDS } from './renderSurface';
export type { RenderSurface } from './renderSurface';
export {
  decodeSurface,
  decodeSurfaceFrom,
  surfaceHasTexture,
  SURFACE_ADDITIVE,
  SURFACE_ALPHA,
  SURFACE_CLIP_MAP,
  SURFACE_DETAIL,
  SURFACE_DIFFUSE,
  SURFACE_ID_BASE,
  SURFACE_IMAGE,
  SURFACE_INVERTED_ALPHA,
  SURFACE_LUMINOUS,
  SURFACE_SOLID_COLOUR,
  SURFACE_TRANSLUCENT,
} from './surface';
export type { Surface } from './surface';
export { expectedDataLength, hasPalette, isDxt, PixelFormat, pixelFormatName } from './pixelFormat';
export type { PixelFormatName } from './pixelFormat';
export { checkTexture, MAX_TEXTURE_SIZE, textureToRgba } from './textureRgba';
export type { JpegDecoder, RgbaImage, TextureOptions } from './textureRgba';
export { jpegSize, platformJpegDecoder } from './jpeg';
export { argbToRgba, findNamespace, resolveSurface, surfaceToRgba } from './surfaceChain';
export type { ResolvedSurface, SurfaceSource } from './surfaceChain';
export { KINEMATICS_MAGIC, KINEMATICS_VERSION } from './kinematics';
export type { CycleKinematics, MotionKinematics, MotionKinematicsTable, SetupDefault } from './kinematics';
export { decodeRecord, recordKind } from './kind';
export type { DecodedRecord, RecordKind } from './kind';
