// A scene's three.js objects: one model per id however often it stands, instances where the scene
// puts them, cells apart from the outdoors, models that cannot be drawn listed with why, and setups
// posed by their idle cycle.

import { describe, expect, it } from 'vitest';
import * as THREE from 'three';
import { motionKey, type SetupModel, ZepArchive } from '../../../src/zep';
import type { LandblockScene, PlacedObject } from '../../../src/scene/types';
import { Landblock3d } from '../../../src/viewer/landblockScene3d';
import { SurfaceMaterials, TextureCache } from '../../../src/viewer/gpuMaterials';
import { ModelLibrary } from '../../../src/viewer/sceneModels';
import { TerrainTextures } from '../../../src/viewer/terrain3d';
import { TextureLibrary } from '../../../src/viewer/textureLibrary';
import { CELL_ID, CUBE_ID, ENVIRONMENT_ID, ORPHAN_CELL_ID, ORPHAN_ENVIRONMENT_ID, pictureEntries, SETUP_ID } from '../../helpers/pictureArchive';
import { frameAt, sphereOf, writeSetup } from '../../helpers/recordWriter';
import { writeAnimation, writeMotionTable } from '../../helpers/worldRecords';
import { writeArchive } from '../../helpers/zepWriter';

const WALKER = 0x02000010;
const TABLE = 0x09000010;
const STRIDE = 0x03000010;
const STYLE = 0x8000003d;
const IDLE = 0x41000003;

/** One cube part that the idle cycle slides from x 0 to x 4 and back, two key frames a second. */
function walkerEntries() {
  const setup: SetupModel = {
    id: WALKER, flags: 0, partIds: [CUBE_ID], parentIndices: [], defaultScales: [], holdingLocations: [], connectionPoints: [],
    placementFrames: [{ key: 0x65, frames: [frameAt(0)], hooks: [] }], cylSpheres: [], spheres: [], height: 1, radius: 1,
    stepUpHeight: 0, stepDownHeight: 0, sortingSphere: sphereOf(1), selectionSphere: sphereOf(1), lights: [],
    defaultAnimation: null, defaultScript: null, defaultMotionTable: TABLE, defaultSoundTable: null, defaultScriptTable: null,
  };
  const idle = { anims: [{ animId: STRIDE, lowFrame: 0, highFrame: -1, framerate: 2 }], bitfield: 0, flags: 0, velocity: null, omega: null };
  const table = { id: TABLE, defaultStyle: STYLE, styleDefaults: [{ style: STYLE, substate: IDLE }], cycles: [{ key: motionKey(STYLE, IDLE), data: idle }], modifiers: [], links: [] };
  const stride = { id: STRIDE, hasPositionFrames: false, numParts: 1, numFrames: 2, positionFrames: [], partFrames: [0, 4].map((x) => ({ frames: [frameAt(x)], hooks: [] })) };
  return [
    { namespace: 'eor/portal', fileId: WALKER, fileType: 0x02, payload: writeSetup(setup) },
    { namespace: 'eor/portal', fileId: TABLE, fileType: 0x09, payload: writeMotionTable(table) },
    { namespace: 'eor/portal', fileId: STRIDE, fileType: 0x03, payload: writeAnimation(stride) },
  ];
}

const at = (source: PlacedObject['source'], modelId: number, x: number, extra: Partial<PlacedObject> = {}): PlacedObject => ({
  source, modelId, position: [0xa9 * 192 + x, 0xb4 * 192 + 10, 50], rotation: [1, 0, 0, 0], scale: 1, ...extra,
});

async function build(objects: PlacedObject[]) {
  const archive = await ZepArchive.open(writeArchive([...pictureEntries(), ...walkerEntries()]));
  const textures = new TextureLibrary(archive);
  const models = new ModelLibrary(archive, textures, new SurfaceMaterials(new TextureCache()), false);
  const scene: LandblockScene = { landblockId: 0xa9b4ffff, terrain: undefined, objects, problems: [] };
  const block = new Landblock3d(scene, { models, terrain: new TerrainTextures(textures, () => {}), cellNamespace: 'eor/cell', origin: [0xa9 * 192, 0xb4 * 192], onChange: () => {} });
  await block.ready;
  return block;
}

describe('Landblock3d', () => {
  it('places instances that share their model, cells apart, and lists what it cannot draw', async () => {
    const block = await build([
      at('stab', WALKER, 0),
      at('stab', CUBE_ID, 20, { scale: 2 }),
      at('scenery', CUBE_ID, 40, { rotation: [Math.SQRT1_2, 0, 0, Math.SQRT1_2] }),
      at('building', 0x01000404, 60),
      at('cell', ENVIRONMENT_ID, 80, { cellId: CELL_ID }),
      at('cell', ORPHAN_ENVIRONMENT_ID, 100, { cellId: ORPHAN_CELL_ID }),
      at('cell-stab', CUBE_ID, 120, { cellId: CELL_ID }),
      at('stab', SETUP_ID, 140),
    ]);
    const indices = (group: THREE.Group) => group.children.flatMap((o) => o.userData.indices as number[]).sort();
    expect(indices(block.outdoor)).toEqual([0, 1, 2, 7]);
    expect(indices(block.cells)).toEqual([4, 6]);
    expect(block.drawn).toBe(6);
    // A setup drawn without the part the archive lacks, which the notes name.
    expect([...block.notes]).toEqual([[SETUP_ID, [expect.stringMatching(/^part 0x01000099: /)]]]);
    expect(block.failures.map((f) => [f.index, f.message])).toEqual([
      [3, expect.stringContaining('0x01000404')],
      [5, expect.stringContaining('0x0D000077')],
    ]);
    const holding = (i: number) => [...block.outdoor.children, ...block.cells.children].find((o) => (o.userData.indices as number[]).includes(i))!;
    // The cube's two outdoor stands draw as one instanced mesh, each where the scene puts it,
    // positions taken from the origin the context gave.
    expect(holding(1)).toBe(holding(2));
    const cubes = holding(1).children[0] as THREE.InstancedMesh;
    expect(cubes).toBeInstanceOf(THREE.InstancedMesh);
    expect(cubes.count).toBe(2);
    const [position, rotation, scale] = [new THREE.Vector3(), new THREE.Quaternion(), new THREE.Vector3()];
    const matrix = new THREE.Matrix4();
    cubes.getMatrixAt(0, matrix);
    matrix.decompose(position, rotation, scale);
    expect(position.toArray()).toEqual([20, 10, 50]);
    expect(scale.toArray().map((v) => Number(v.toFixed(6)))).toEqual([2, 2, 2]);
    cubes.getMatrixAt(1, matrix);
    matrix.decompose(position, rotation, scale);
    expect(rotation.z).toBeCloseTo(Math.SQRT1_2, 6);
    // The walker's part, the cube's stands and the cell's stab share the cube's geometry and materials.
    const meshes = [holding(0).children[0], cubes, holding(6).children[0]] as THREE.InstancedMesh[];
    expect(new Set(meshes.map((m) => m.geometry)).size).toBe(1);
    // Six surfaces, one material each, whichever model the cube stands in.
    expect(new Set(meshes.flatMap((m) => m.material as THREE.Material[])).size).toBe(6);
    expect((holding(4).children[0] as THREE.Mesh).geometry).not.toBe(cubes.geometry);
  });

  it('poses setups in their idle cycle, part frames between key frames', async () => {
    // Placed first, so that its cycle starts with the scene's clock.
    const block = await build([at('stab', WALKER, 0), at('stab', WALKER, 30)]);
    expect(block.animating).toBe(true);
    const part = block.outdoor.children[0]!.children[0] as THREE.InstancedMesh;
    const matrix = new THREE.Matrix4();
    // Two frames at 2 a second, looped: x 0 at 0 s, 4 at 0.5 s, back to 0 at 1 s; the object stands at x 0.
    for (const [seconds, x] of [[0, 0], [0.25, 2], [0.5, 4], [0.875, 1], [1.25, 2]] as const) {
      block.animate(seconds);
      part.getMatrixAt(0, matrix);
      expect(new THREE.Vector3().setFromMatrixPosition(matrix).toArray().map((v) => Number(v.toFixed(6)))).toEqual([x, 10, 50]);
    }
  });
});
