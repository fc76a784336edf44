// BSP trees, read without recursion into a flat node array: their depth comes from the data.

import { Cursor } from './cursor';
import type { Plane, Sphere } from './geometry';

/** Not stored in the data: the caller knows which tree it reads, and the flavour decides each node's fields. */
export type BspFlavour = 'drawing' | 'physics' | 'splitOnly';

export interface PortalPoly {
  readonly portalIndex: number;
  readonly polyId: number;
}

export interface BspInternal {
  readonly type: 'internal';
  /** The tag name: the four tag bytes in reverse order, as Latin-1 ("BPIN", ...). */
  readonly tag: string;
  readonly plane: Plane;
  /** Index of the child in the tree's node array, or -1. */
  pos: number;
  neg: number;
  sphere: Sphere | null;
  polygons: Uint16Array;
}

export interface BspLeaf {
  readonly type: 'leaf';
  readonly leafIndex: number;
  readonly solid: number;
  readonly sphere: Sphere | null;
  readonly polygons: Uint16Array;
}

export interface BspPortal {
  readonly type: 'portal';
  readonly plane: Plane;
  pos: number;
  neg: number;
  sphere: Sphere | null;
  polygons: Uint16Array;
  portals: PortalPoly[];
}

export type BspNode = BspInternal | BspLeaf | BspPortal;

export interface BspTree {
  readonly flavour: BspFlavour;
  /** In payload order (depth first, positive side first); the root is node 0, children follow parents. */
  readonly nodes: readonly BspNode[];
}

export interface BspSummary {
  readonly nodes: number;
  readonly internal: number;
  readonly leaves: number;
  readonly portals: number;
  /** Nodes on the longest path from the root, the root included. */
  readonly depth: number;
  readonly polygonRefs: number;
  readonly portalPolys: number;
}

const LEAF = 'LEAF';
const PORT = 'PORT';
const EMPTY = new Uint16Array(0);

/** Which children follow the plane of an internal node; unknown tags announce none. */
export function tagChildren(tag: string): { pos: boolean; neg: boolean } {
  const none = { pos: false, neg: false };
  if (tag[0] !== 'B' || (tag[2] !== 'I' && tag[2] !== 'n')) return none;
  if (tag[1] === 'P') return tag[3] === 'N' ? { pos: true, neg: true } : tag[3] === 'n' ? { pos: true, neg: false } : none;
  if (tag[1] === 'p' && tag[3] === 'N') return { pos: false, neg: true };
  return none;
}

interface Open {
  index: number;
  wantPos: boolean;
  wantNeg: boolean;
}

/** The array is allocated only once the bytes for it are known to be there. */
function readPolygonIds(c: Cursor, field: string, count?: number): Uint16Array {
  return c.u16Array(count ?? c.u32(field), field);
}

/** The fields of a portal or internal node that follow its children. */
function readTail(c: Cursor, flavour: BspFlavour, node: BspInternal | BspPortal): void {
  if (node.type === 'portal') {
    if (flavour !== 'drawing') return;
    node.sphere = c.sphere('sphere');
    const polygonCount = c.u32('polygonCount');
    const at = c.position;
    const portalCount = c.u32('portalCount');
    node.polygons = readPolygonIds(c, 'polygons', polygonCount);
    c.bound(portalCount, 4, 'portalCount', at);
    const portals: PortalPoly[] = [];
    for (let i = 0; i < portalCount; i++) {
      portals.push({ portalIndex: c.u16(`portals[${i}].portalIndex`), polyId: c.u16(`portals[${i}].polyId`) });
    }
    node.portals = portals;
    return;
  }
  if (flavour === 'splitOnly') return;
  node.sphere = c.sphere('sphere');
  if (flavour === 'drawing') node.polygons = readPolygonIds(c, 'polygons');
}

/**
 * One tree under `flavour`. Every node costs at least 8 bytes, so the node array and the stack of open
 * nodes are bounded by the payload, and deep trees cost heap, not call stack.
 */
export function readBsp(c: Cursor, flavour: BspFlavour, field: string): BspTree {
  return c.within(field, () => {
    const nodes: BspNode[] = [];
    const open: Open[] = [];
    for (;;) {
      const index = nodes.length;
      let finished = -1;
      // The head of the next node in payload order; errors name it by its index.
      c.within(index, () => {
        const at = c.need(4, 'tag');
        const b = c.bytes;
        const tag = String.fromCharCode(b[at + 3]!, b[at + 2]!, b[at + 1]!, b[at]!);
        if (tag === LEAF) {
          const leafIndex = c.i32('leafIndex');
          if (flavour !== 'physics') {
            nodes.push({ type: 'leaf', leafIndex, solid: 0, sphere: null, polygons: EMPTY });
          } else {
            const solid = c.i32('solid');
            const sphere = c.sphere('sphere');
            nodes.push({ type: 'leaf', leafIndex, solid, sphere, polygons: readPolygonIds(c, 'polygons') });
          }
          finished = index;
        } else if (tag === PORT) {
          nodes.push({ type: 'portal', plane: c.plane('plane'), pos: -1, neg: -1, sphere: null, polygons: EMPTY, portals: [] });
          open.push({ index, wantPos: true, wantNeg: true });
        } else {
          const children = tagChildren(tag);
          const node: BspInternal = { type: 'internal', tag, plane: c.plane('plane'), pos: -1, neg: -1, sphere: null, polygons: EMPTY };
          nodes.push(node);
          if (children.pos || children.neg) {
            open.push({ index, wantPos: children.pos, wantNeg: children.neg });
          } else {
            readTail(c, flavour, node);
            finished = index;
          }
        }
      });
      // Hand each finished node to its parent, closing every parent it completes.
      while (finished >= 0) {
        const parent = open[open.length - 1];
        if (parent === undefined) return { flavour, nodes };
        const node = nodes[parent.index] as BspInternal | BspPortal;
        if (parent.wantPos) {
          node.pos = finished;
          parent.wantPos = false;
        } else {
          node.neg = finished;
          parent.wantNeg = false;
        }
        if (parent.wantPos || parent.wantNeg) break;
        open.pop();
        c.within(parent.index, () => readTail(c, flavour, node));
        finished = parent.index;
      }
    }
  });
}

export function bspSummary(tree: BspTree): BspSummary {
  const depth = new Array<number>(tree.nodes.length).fill(1);
  let maxDepth = 0;
  let internal = 0;
  let leaves = 0;
  let portals = 0;
  let polygonRefs = 0;
  let portalPolys = 0;
  tree.nodes.forEach((node, i) => {
    const d = depth[i]!;
    maxDepth = Math.max(maxDepth, d);
    polygonRefs += node.polygons.length;
    if (node.type === 'leaf') {
      leaves++;
      return;
    }
    if (node.type === 'portal') {
      portals++;
      portalPolys += node.portals.length;
    } else {
      internal++;
    }
    if (node.pos >= 0) depth[node.pos] = d + 1;
    if (node.neg >= 0) depth[node.neg] = d + 1;
  });
  return { nodes: tree.nodes.length, internal, leaves, portals, depth: maxDepth, polygonRefs, portalPolys };
}
