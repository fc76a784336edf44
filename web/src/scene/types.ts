// A landblock as a player sees it, as plain data any engine can draw: the terrain, and every object
// placed on it or under it, in world metres. Built by buildLandblockScene from the archive's records.

/** Where a placed object comes from, in the order the scene lists them. */
export type PlacementSource = 'stab' | 'building' | 'scenery' | 'cell' | 'cell-stab';
export const PLACEMENT_SOURCES: readonly PlacementSource[] = ['stab', 'building', 'scenery', 'cell', 'cell-stab'];

export interface PlacedObject {
  readonly source: PlacementSource;
  /** A graphics object (0x01…), a setup (0x02…), or for a cell its Environment (0x0D…). */
  readonly modelId: number;
  /** The environment cell a 'cell' or 'cell-stab' belongs to (0xXXYYNNNN). */
  readonly cellId?: number;
  /** World metres: x east, y north, z up. */
  readonly position: readonly [number, number, number];
  /** Unit quaternion w, x, y, z. */
  readonly rotation: readonly [number, number, number, number];
  readonly scale: number;
}

/** A record that was missing or damaged on the way; the scene is built without it. */
export interface SceneProblem {
  readonly recordId: number;
  readonly message: string;
}

/** What the Region's terrain description draws a terrain type with (SurfaceTexture ids, 0x05…). */
export interface TerrainTypeTexture {
  readonly terrainType: number;
  readonly textureId: number;
  readonly tiling: number;
  readonly detailTextureId: number;
  readonly detailTiling: number;
}

export interface LandblockTerrain {
  /** The terrain record, 0xXXYYFFFF. */
  readonly landblockId: number;
  /** World metres of the landblock's south-west corner. */
  readonly origin: readonly [number, number];
  /** The 9 x 9 vertices, indexed x * 9 + y (x east, y north), 24 m apart. */
  readonly heights: Float32Array;
  readonly terrainTypes: Uint8Array;
  readonly roads: Uint8Array;
  /** Metres either side of a road's line that the road covers (the Region's road width). */
  readonly roadWidth: number;
  /** Per terrain type 0-31, as the Region names it; undefined where it names none. */
  readonly textures: readonly (TerrainTypeTexture | undefined)[];
}

export interface LandblockScene {
  readonly landblockId: number;
  /** Undefined when the terrain record or the Region is missing or damaged (see problems). */
  readonly terrain: LandblockTerrain | undefined;
  /** Stable order: by source (PLACEMENT_SOURCES), then record order. */
  readonly objects: readonly PlacedObject[];
  readonly problems: readonly SceneProblem[];
}
