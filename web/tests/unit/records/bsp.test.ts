// BSP trees: node sizes per flavour, the children each tag announces, deep trees without recursion.

import { describe, expect, it } from 'vitest';
import { bspSummary, Cursor, readBsp, tagChildren, type BspTree } from '../../../src/records';
import { drawingTree, physicsTree, splitTree } from '../../helpers/recordFixtures';
import { Bytes, writeBsp } from '../../helpers/recordWriter';

function read(bytes: Uint8Array, flavour: BspTree['flavour']): { tree: BspTree; used: number } {
  const c = new Cursor(bytes, 'GfxObj', 1);
  const tree = readBsp(c, flavour, 'tree');
  return { tree, used: c.position };
}

const leafBytes = new Bytes().raw([0x46, 0x41, 0x45, 0x4c]).i32(7);

describe('readBsp', () => {
  it.each([
    ['drawing', 8],
    ['splitOnly', 8],
    ['physics', 32],
  ] as const)('a leaf under %s takes %i bytes', (flavour, size) => {
    const bytes = new Bytes().raw(leafBytes.bytes()).i32(1).raw(new Uint8Array(16)).u32(0).bytes();
    expect(read(bytes, flavour).used).toBe(size);
  });

  it.each([
    ['BPIN', true, true],
    ['BPnN', true, true],
    ['BPIn', true, false],
    ['BPnn', true, false],
    ['BpIN', false, true],
    ['BpnN', false, true],
    ['BpIn', false, false],
    ['BPIX', false, false],
    ['XPIN', false, false],
    ['BPxN', false, false],
  ])('tag %s announces positive %s, negative %s', (tag, pos, neg) => {
    expect(tagChildren(tag)).toEqual({ pos, neg });
  });

  it.each([physicsTree, drawingTree, splitTree])('reads a $flavour tree node for node', (tree) => {
    const b = new Bytes();
    writeBsp(b, tree);
    const bytes = b.bytes();
    const got = read(bytes, tree.flavour);
    expect(got.tree).toEqual(tree);
    expect(got.used).toBe(bytes.length);
  });

  it('reads a chain far deeper than any call stack allows, and summarises it', () => {
    const depth = 200_000;
    const b = new Bytes();
    // BPIn nodes, each with a positive child only, closed by a leaf, then every node's sphere.
    for (let i = 1; i < depth; i++) b.raw([0x6e, 0x49, 0x50, 0x42]).raw(new Uint8Array(16));
    b.raw(leafBytes.bytes()).i32(0).raw(new Uint8Array(16)).u32(0);
    for (let i = 1; i < depth; i++) b.raw(new Uint8Array(16));
    const { tree, used } = read(b.bytes(), 'physics');
    expect(used).toBe(b.length);
    expect(bspSummary(tree)).toEqual({
      nodes: depth,
      internal: depth - 1,
      leaves: 1,
      portals: 0,
      depth,
      polygonRefs: 0,
      portalPolys: 0,
    });
  });

  it('summarises counts of every kind', () => {
    expect(bspSummary(drawingTree)).toEqual({ nodes: 6, internal: 3, leaves: 2, portals: 1, depth: 3, polygonRefs: 4, portalPolys: 2 });
  });
});
