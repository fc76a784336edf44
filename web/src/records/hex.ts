// How ids and codes appear in messages: eight upper-case hex digits, as `zep` prints them.

export function hex8(value: number): string {
  return (value >>> 0).toString(16).toUpperCase().padStart(8, '0');
}
