// Environments (0x0D...): the cell structures that environment cells name, each a mesh with portals,
// a split tree, physics polygons with their tree and an optional drawing tree.

import { readBsp, type BspTree } from './bsp';
import { Cursor, type Decoded } from './cursor';
import { sortedByKey } from './sortedByKey';
import { readPolygonList, readVertexArray, type Polygon, type Vertex } from './polygon';

export interface CellStruct {
  readonly key: number;
  readonly vertexType: number;
  readonly vertices: readonly Vertex[];
  readonly polygons: readonly Polygon[];
  /** Ids of the polygons that are portals to other cells. */
  readonly portals: Uint16Array;
  readonly cellBsp: BspTree;
  readonly physicsPolygons: readonly Polygon[];
  readonly physicsBsp: BspTree;
  readonly drawingBsp: BspTree | null;
}

export interface Environment {
  readonly id: number;
  /** In ascending key order; a repeated key keeps the later structure. */
  readonly cells: readonly CellStruct[];
}

const POLYGON_RECORD_MIN = 2 + 10;
/** Key, the three counts, the vertex array head, the smallest split and physics trees (a leaf each), the flag. */
const CELL_STRUCT_MIN = 4 + 12 + 8 + 8 + 32 + 4;

function readCellStruct(c: Cursor, key: number): CellStruct {
  const polygonCount = c.count('polygonCount', POLYGON_RECORD_MIN);
  const physicsCount = c.count('physicsPolygonCount', POLYGON_RECORD_MIN);
  const portalCount = c.count('portalCount', 2);
  const { vertexType, vertices } = readVertexArray(c);
  const polygons = c.within('polygons', () => readPolygonList(c, polygonCount));
  const portals = c.u16Array(portalCount, 'portals');
  c.align(4, 'portalPadding');
  const cellBsp = readBsp(c, 'splitOnly', 'cellBsp');
  const physicsPolygons = c.within('physicsPolygons', () => readPolygonList(c, physicsCount));
  const physicsBsp = readBsp(c, 'physics', 'physicsBsp');
  const drawingBsp = c.u32('hasDrawingBsp') !== 0 ? readBsp(c, 'drawing', 'drawingBsp') : null;
  c.align(4, 'padding');
  return { key, vertexType, vertices, polygons, portals, cellBsp, physicsPolygons, physicsBsp, drawingBsp };
}

export function decodeEnvironmentFrom(bytes: Uint8Array, recordId: number): Decoded<Environment> {
  const c = new Cursor(bytes, 'Environment', recordId);
  const id = c.u32('id');
  const count = c.count('cellCount', CELL_STRUCT_MIN);
  const cells = c.within('cells', () => {
    const out: CellStruct[] = [];
    for (let i = 0; i < count; i++) out.push(c.within(i, () => readCellStruct(c, c.u32('key'))));
    return sortedByKey(out, (s) => s.key);
  });
  return { record: { id, cells }, bytesRead: c.position };
}

export function decodeEnvironment(bytes: Uint8Array, recordId: number): Environment {
  return decodeEnvironmentFrom(bytes, recordId).record;
}
