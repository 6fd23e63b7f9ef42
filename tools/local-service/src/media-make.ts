// Makes the demo catalogue's audio (sox, then lame or oggenc) and artwork
// (ImageMagick) once, into the media folder; later starts find the files and
// make nothing. Every file is written under a temporary name and renamed, so
// a start that is interrupted never leaves a half-made file behind.

import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, rename, rm } from 'node:fs/promises';
import { availableParallelism } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import * as seed from './seed';
import type { SeedSong, SoundRecipe } from './seed';
import { audioFileName, imageFileName, type ImageKind } from './media-names';

const run = promisify(execFile);

const MAJOR_SCALE = [0, 2, 4, 5, 7, 9, 11];
const RATE = '44100';

function frequency(midi: number): string {
  return (440 * 2 ** ((midi - 69) / 12)).toFixed(2);
}

/** MIDI notes of the triad on a scale degree. */
function triad(root: number, degree: number): number[] {
  return [0, 2, 4].map((step) => {
    const d = degree + step;
    return root + MAJOR_SCALE[d % 7] + 12 * Math.floor(d / 7);
  });
}

async function sox(args: string[]): Promise<void> {
  await run('sox', args, { maxBuffer: 1 << 20 });
}

/** A stereo file of `seconds` made from nothing: the synth's sources, then the effects. */
async function synthesise(file: string, seconds: string, sources: string[], effects: string[]): Promise<void> {
  await sox(['-n', '-r', RATE, '-c', '2', file, 'synth', seconds, ...sources, ...effects]);
}

/** One bar of a plucked chord over a bass note, spread over two channels. */
async function chordBar(file: string, notes: number[], seconds: number): Promise<void> {
  const [a, b, c] = notes.map(frequency);
  const bass = frequency(notes[0] - 12);
  await sox([
    '-r',
    RATE,
    '-c',
    '4',
    '-n',
    '-c',
    '2',
    file,
    'synth',
    seconds.toFixed(3),
    'pluck',
    a,
    'pluck',
    b,
    'pluck',
    c,
    'triangle',
    bass,
    'remix',
    '1,2,4v0.3',
    '2,3,4v0.3',
    'fade',
    'q',
    '0.01',
    seconds.toFixed(3),
    '0.3',
  ]);
}

/** One bar of eighth notes walking up and down the chord, with a soft bass under it. */
async function arpeggioBar(work: string, name: string, notes: number[], seconds: number): Promise<string> {
  const step = seconds / 8;
  const [n1, n2, n3] = notes as [number, number, number];
  const pattern = [n1, n2, n3, n1 + 12, n3 + 12, n1 + 12, n3, n2];
  const noteFiles: string[] = [];
  for (const note of pattern) {
    const file = join(work, `note-${note}.wav`);
    if (!existsSync(file)) {
      await synthesise(
        file,
        step.toFixed(4),
        ['pluck', frequency(note)],
        ['fade', 'q', '0.005', step.toFixed(4), '0.04'],
      );
    }
    noteFiles.push(file);
  }
  const melody = join(work, `${name}-melody.wav`);
  await sox([...noteFiles, melody]);
  const bass = join(work, `${name}-bass.wav`);
  await synthesise(
    bass,
    seconds.toFixed(3),
    ['triangle', frequency(n1 - 24)],
    ['fade', 'q', '0.2', seconds.toFixed(3), '0.4'],
  );
  const bar = join(work, `${name}.wav`);
  await sox(['-m', '-v', '1', melody, '-v', '0.35', bass, bar]);
  return bar;
}

/** Makes the song as WAV in the work folder; answers its path. */
async function makeSongWave(work: string, song: SeedSong): Promise<string> {
  const recipe: SoundRecipe = song.recipe;
  const barSeconds = (4 * 60) / recipe.bpm;
  const bars: string[] = [];
  for (const [i, degree] of recipe.progression.entries()) {
    const notes = triad(recipe.root, degree);
    if (recipe.style === 'arpeggio') {
      bars.push(await arpeggioBar(work, `bar-${i}`, notes, barSeconds));
    } else {
      const file = join(work, `bar-${i}.wav`);
      await chordBar(file, notes, barSeconds * (recipe.style === 'noise' ? 2 : 1));
      bars.push(file);
    }
  }
  const phrase = join(work, 'phrase.wav');
  await sox([...bars, phrase]);
  const phraseSeconds = barSeconds * bars.length * (recipe.style === 'noise' ? 2 : 1);
  const repeats = Math.max(0, Math.ceil(song.durationInSeconds / phraseSeconds) - 1);
  const looped = join(work, 'looped.wav');
  await sox([phrase, looped, 'repeat', String(repeats)]);

  let body = looped;
  if (recipe.style === 'noise') {
    // A slowly breathing bed of filtered noise under quieter chords.
    const bed = join(work, 'bed.wav');
    await synthesise(
      bed,
      String(song.durationInSeconds + 1),
      ['brownnoise', 'pinknoise'],
      ['lowpass', '1200', 'tremolo', '0.09', '60', 'gain', '-8'],
    );
    body = join(work, 'mixed.wav');
    await sox(['-m', '-v', '0.6', looped, '-v', '1', bed, body]);
  }
  const out = join(work, 'song.wav');
  await sox([
    body,
    '-b',
    '16',
    out,
    'reverb',
    '45',
    '50',
    '90',
    'trim',
    '0',
    String(song.durationInSeconds),
    'fade',
    't',
    '1.5',
    String(song.durationInSeconds),
    '3',
    'norm',
    '-4',
  ]);
  return out;
}

/** Seconds of audio in a wave file. */
async function waveSeconds(file: string): Promise<number> {
  const { stdout } = await run('soxi', ['-D', file]);
  return Number(stdout.trim());
}

async function makeSong(audioDir: string, workRoot: string, song: SeedSong): Promise<void> {
  const target = join(audioDir, audioFileName(song.id, song.format));
  if (existsSync(target)) return;
  const work = await mkdtemp(join(workRoot, `${song.id}-`));
  try {
    const wave = await makeSongWave(work, song);
    // sox answers a SIGTERM by closing its output early and exiting 0: a
    // service stopped while it makes its media must not keep a cut song.
    const seconds = await waveSeconds(wave);
    if (!(seconds >= song.durationInSeconds - 0.5)) {
      throw new Error(`${song.id} came out ${seconds} s long instead of ${song.durationInSeconds} s`);
    }
    const artist = seed.artists.find((a) => a.id === song.artistIds[0])?.name ?? '';
    const partial = `${target}.${process.pid}.part`;
    if (song.format === 'mp3') {
      await run('lame', ['--quiet', '-V', '5', '--tt', song.name, '--ta', artist, wave, partial]);
    } else {
      await run('oggenc', ['-Q', '-q', '3', '-t', song.name, '-a', artist, '-o', partial, wave]);
    }
    await rename(partial, target);
  } finally {
    await rm(work, { recursive: true, force: true });
  }
}

interface ImageJob {
  kind: ImageKind;
  id: string;
  colours: [string, string];
  seed: number;
}

const imageSize: Record<ImageKind, string> = {
  song: '300x300',
  playlist: '512x512',
  banner: '1200x400',
  category: '400x400',
};

async function makeImage(imagesDir: string, job: ImageJob): Promise<void> {
  const name = imageFileName(job.kind, job.id);
  const target = join(imagesDir, name);
  if (existsSync(target)) return;
  // ImageMagick picks the format from the extension; keep it at the end.
  const partial = join(imagesDir, `.part-${process.pid}-${name}`);
  await run('convert', [
    '-size',
    imageSize[job.kind],
    '-seed',
    String(job.seed),
    `plasma:${job.colours[0]}-${job.colours[1]}`,
    '-blur',
    '0x6',
    '-quality',
    '85',
    partial,
  ]);
  await rename(partial, target);
}

function imageJobs(): ImageJob[] {
  const jobs: ImageJob[] = [];
  seed.songs.forEach((s, i) => jobs.push({ kind: 'song', id: s.id, colours: s.colours, seed: 100 + i }));
  seed.playlists.forEach((p, i) => {
    jobs.push({ kind: 'playlist', id: p.id, colours: p.colours, seed: 200 + i });
    if (p.banner) jobs.push({ kind: 'banner', id: p.id, colours: p.colours, seed: 300 + i });
  });
  seed.categories.forEach((c, i) => jobs.push({ kind: 'category', id: c.id, colours: c.colours, seed: 400 + i }));
  return jobs;
}

async function inPool<T>(items: T[], width: number, work: (item: T) => Promise<void>): Promise<void> {
  let next = 0;
  let failed = false;
  const lanes = Array.from({ length: Math.min(width, items.length) }, async () => {
    while (!failed && next < items.length) {
      const item = items[next++]!;
      try {
        await work(item);
      } catch (error) {
        failed = true;
        throw error;
      }
    }
  });
  // Every lane ends before the caller cleans up after a failure: a lane
  // still writing into the work folder would make its removal fail.
  const outcomes = await Promise.allSettled(lanes);
  const failure = outcomes.find((o): o is PromiseRejectedResult => o.status === 'rejected');
  if (failure) throw failure.reason;
}

export interface MediaFolders {
  audio: string;
  images: string;
}

export function mediaFolders(mediaDir: string): MediaFolders {
  return { audio: join(mediaDir, 'audio'), images: join(mediaDir, 'images') };
}

/** Makes whatever audio and artwork is missing; answers how many files were made. */
export async function prepareMedia(mediaDir: string, onProgress: (text: string) => void): Promise<number> {
  const folders = mediaFolders(mediaDir);
  await mkdir(folders.audio, { recursive: true });
  await mkdir(folders.images, { recursive: true });
  const missingSongs = seed.songs.filter((s) => !existsSync(join(folders.audio, audioFileName(s.id, s.format))));
  const missingImages = imageJobs().filter((j) => !existsSync(join(folders.images, imageFileName(j.kind, j.id))));
  const total = missingSongs.length + missingImages.length;
  if (total === 0) return 0;
  onProgress(`making the demo catalogue's media: ${missingSongs.length} songs, ${missingImages.length} images`);
  const width = Math.max(1, Math.min(4, Math.floor(availableParallelism() / 2)));
  // A work folder of this process alone: two services may share one media folder.
  const workRoot = await mkdtemp(join(mediaDir, 'work-'));
  try {
    await inPool(missingImages, width, (job) => makeImage(folders.images, job));
    await inPool(missingSongs, width, (song) => makeSong(folders.audio, workRoot, song));
  } finally {
    await rm(workRoot, { recursive: true, force: true });
  }
  return total;
}
