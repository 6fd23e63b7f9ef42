// The text forms of the catalogue and player screens: counts, lengths,
// artists, image addresses and the greeting.

export interface NamedArtist {
  artist: { name: string };
}

export interface TimedSong {
  durationInSeconds: number;
}

// "1 Song", "N Songs", and nothing at all for an empty list.
export function songCountText(count: number): string {
  if (count <= 0) return '';
  return `${count} ${count === 1 ? 'Song' : 'Songs'}`;
}

// The length of a playlist: "H hr M min", the hours only when there is at
// least one; leftover seconds above 30 round the minutes up.
export function longDurationText(totalSeconds: number): string {
  const seconds = Math.max(0, Math.floor(totalSeconds));
  const hours = Math.floor(seconds / 3600);
  const rest = seconds % 3600;
  const minutes = Math.floor(rest / 60) + (rest % 60 > 30 ? 1 : 0);
  return hours > 0 ? `${hours} hr ${minutes} min` : `${minutes} min`;
}

// The length of one song: "m:ss", or "h:mm:ss" from one hour on.
export function songDurationText(totalSeconds: number): string {
  const seconds = Math.max(0, Math.floor(totalSeconds));
  const hours = Math.floor(seconds / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  const secs = String(seconds % 60).padStart(2, '0');
  if (hours > 0) return `${hours}:${String(minutes).padStart(2, '0')}:${secs}`;
  return `${minutes}:${secs}`;
}

export function artistsText(songArtists: readonly NamedArtist[] | null | undefined): string {
  const names = (songArtists ?? []).map((entry) => entry.artist?.name).filter((name): name is string => !!name);
  return names.length > 0 ? names.join(', ') : 'N/A';
}

export function totalSeconds(songs: readonly TimedSong[]): number {
  return songs.reduce((sum, song) => sum + (song.durationInSeconds || 0), 0);
}

export function greetingText(firstName: string | null | undefined): string {
  const name = firstName?.trim();
  return name ? `Hello ${name}` : 'Hello';
}
