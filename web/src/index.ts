// Package entry: the archive reader with the record decoders it re-exports, and landblock scenes.
// Scenes build on the reader, so they join it here rather than inside zep/.

export * from './zep';
export * from './scene';
