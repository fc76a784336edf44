// Landblock scenes: the world as a player sees it, assembled from an archive's records as plain data.

export { buildLandblockScene, placeableModel, REGION_ID } from './buildLandblockScene';
export type { LandblockSceneOptions, SceneArchive } from './buildLandblockScene';
export { PLACEMENT_SOURCES } from './types';
export type { LandblockScene, LandblockTerrain, PlacedObject, PlacementSource, SceneProblem, TerrainTypeTexture } from './types';
export { splitsSouthWestToNorthEast } from './terrainSplit';
export {
  headingOf,
  headingRotation,
  onRoad,
  sceneChoiceFraction,
  sceneryFraction,
  sceneryTurnFraction,
  terrainAt,
  turnOffset,
  withHeading,
} from './placement';
export type { Rotation, TerrainPoint } from './placement';
