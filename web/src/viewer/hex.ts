// Hex and ASCII dump of a byte array, sixteen bytes a line.

export function hexDump(bytes: Uint8Array, limit = bytes.length): string {
  const shown = Math.min(limit, bytes.length);
  const lines: string[] = [];
  for (let line = 0; line < shown; line += 16) {
    const slice = bytes.subarray(line, Math.min(line + 16, shown));
    let hex = '';
    let ascii = '';
    for (let i = 0; i < 16; i++) {
      const b = slice[i];
      hex += b === undefined ? '   ' : `${b.toString(16).padStart(2, '0')} `;
      if (i === 7) hex += ' ';
      if (b !== undefined) ascii += b >= 0x20 && b < 0x7f ? String.fromCharCode(b) : '.';
    }
    lines.push(`${line.toString(16).padStart(8, '0')}  ${hex} |${ascii}|`);
  }
  return lines.join('\n');
}
