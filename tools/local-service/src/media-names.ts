// Names of the generated media files and of their addresses.

export type ImageKind = 'song' | 'playlist' | 'banner' | 'category';

const imageExtension: Record<ImageKind, string> = {
  song: 'jpg',
  playlist: 'png',
  banner: 'jpg',
  category: 'png',
};

/** File name of an image under the images folder. */
export function imageFileName(kind: ImageKind, id: string): string {
  return `${kind}-${id}.${imageExtension[kind]}`;
}

/**
 * The `filePath` of an image: relative to the image host (the page puts its
 * image base address in front of it), served under /images/.
 */
export function imagePath(kind: ImageKind, id: string): string {
  return `images/${imageFileName(kind, id)}`;
}

/** File name of a song's audio under the audio folder. */
export function audioFileName(songId: string, format: string): string {
  return `${songId}.${format}`;
}

/** Ids and file names that may be used as names of files: no separators, no dots-only names. */
export function isSafeName(name: string): boolean {
  return /^[A-Za-z0-9][A-Za-z0-9._-]*$/.test(name) && !name.includes('..');
}
