// The demo catalogue: accounts, users, artists, songs, playlists, categories,
// favourites and zones. Everything is derived from fixed tables so that every
// start (and every reset) produces the same ids, names and sounds.

import { CategoryTag, UserType } from '../../../web/src/shared/records';

export const DEMO_PASSWORD = 'velmora-demo';

export interface SeedAccount {
  id: string;
  name: string;
}

export interface SeedUser {
  id: string;
  email: string;
  accountId: string;
  firstName: string;
  lastName: string;
  companyName: string;
  userType: UserType;
  firstHear: number | null;
}

export type SoundStyle = 'chords' | 'arpeggio' | 'noise';

/** How a song's audio is made (see media.ts). */
export interface SoundRecipe {
  style: SoundStyle;
  /** MIDI note number of the key's root. */
  root: number;
  /** Scale degrees (0..6 of a major scale) of the four chords of the progression. */
  progression: number[];
  bpm: number;
}

export interface SeedSong {
  id: string;
  name: string;
  durationInSeconds: number;
  format: 'mp3' | 'ogg';
  artistIds: string[];
  recipe: SoundRecipe;
  /** Artwork colours, start and end of a gradient. */
  colours: [string, string];
}

export interface SeedPlaylist {
  id: string;
  name: string;
  description: string;
  genre: string;
  bpm: string;
  instrumentation: string;
  songIds: string[];
  colours: [string, string];
  banner: boolean;
  popular: boolean;
  createdAt: string;
}

export interface SeedCategory {
  id: string;
  name: string;
  backgroundColor: string;
  tagIds: CategoryTag[];
  playlistIds: string[];
  songIds: string[];
  colours: [string, string];
}

export interface SeedZone {
  id: string;
  accountId: string;
  name: string;
}

export const accounts: SeedAccount[] = [
  { id: 'account-demo', name: 'Harbour Spa & Hotel' },
  { id: 'account-other', name: 'Corner Bistro' },
];

export const users: SeedUser[] = [
  {
    id: 'user-demo',
    email: 'demo@velmora.test',
    accountId: 'account-demo',
    firstName: 'Dana',
    lastName: 'Moreau',
    companyName: 'Harbour Spa & Hotel',
    userType: UserType.ACCOUNT_OWNER,
    firstHear: 2,
  },
  {
    id: 'user-staff',
    email: 'staff@velmora.test',
    accountId: 'account-demo',
    firstName: 'Sam',
    lastName: 'Okafor',
    companyName: 'Harbour Spa & Hotel',
    userType: UserType.SUBACCOUNT,
    firstHear: null,
  },
  {
    id: 'user-other',
    email: 'other@velmora.test',
    accountId: 'account-other',
    firstName: 'Olive',
    lastName: 'Lindqvist',
    companyName: 'Corner Bistro',
    userType: UserType.ACCOUNT_OWNER,
    firstHear: 5,
  },
];

export const zones: SeedZone[] = [
  { id: 'zone-reception', accountId: 'account-demo', name: 'Reception' },
  { id: 'zone-treatment', accountId: 'account-demo', name: 'Treatment Room' },
  { id: 'zone-bistro', accountId: 'account-other', name: 'Bistro Floor' },
];

export const artists = [
  { id: 'artist-01', name: 'Lumen Tide' },
  { id: 'artist-02', name: 'Quiet Orchard' },
  { id: 'artist-03', name: 'Mara Solis' },
  { id: 'artist-04', name: 'The Salt Flats' },
  { id: 'artist-05', name: 'Hollow Pines' },
  { id: 'artist-06', name: 'Iris Kellan' },
  { id: 'artist-07', name: 'Northlight Ensemble' },
  { id: 'artist-08', name: 'Velvet Static' },
];

const songNames = [
  'Morning Tide',
  'Amber Hall',
  'Soft Current',
  'Cedar Steam',
  'Glass Lagoon',
  'Slow Lantern',
  'Linen Air',
  'Copper Rain',
  'Harbour Lights',
  'Quiet Bloom',
  'Stone Garden',
  'Paper Moon',
  'Warm Fog',
  'Blue Hour',
  'Salt Breeze',
  'Willow Rest',
  'Drift Line',
  'Low Cloud',
  'Honey Dusk',
  'Open Window',
  'Sea Glass',
  'Pine Needle',
  'Still Water',
  'Velvet Evening',
  'Cinder Glow',
  'Lotus Step',
  'Fern Shade',
  'Mist Over Reeds',
  'Golden Reed',
  'Night Swim',
];

const palette: [string, string][] = [
  ['#264653', '#2a9d8f'],
  ['#e9c46a', '#f4a261'],
  ['#6d597a', '#b56576'],
  ['#355070', '#eaac8b'],
  ['#0b3954', '#bfd7ea'],
  ['#3d405b', '#81b29a'],
  ['#5f0f40', '#fb8b24'],
  ['#283618', '#dda15e'],
  ['#1d3557', '#a8dadc'],
  ['#7f5539', '#ede0d4'],
];

const progressions = [
  [0, 4, 5, 3],
  [0, 5, 3, 4],
  [5, 3, 0, 4],
  [0, 3, 4, 3],
  [1, 4, 0, 0],
];

const styles: SoundStyle[] = ['chords', 'arpeggio', 'noise'];

function songId(n: number): string {
  return `song-${String(n).padStart(2, '0')}`;
}

export const songs: SeedSong[] = songNames.map((name, i) => ({
  id: songId(i + 1),
  name,
  // 30 to 120 s; most are short so the first start stays quick.
  durationInSeconds: i % 10 === 9 ? 120 : 30 + ((i * 7) % 5) * 9,
  format: i % 3 === 2 ? 'ogg' : 'mp3',
  artistIds: i % 4 === 3 ? [artists[i % 8].id, artists[(i + 3) % 8].id] : [artists[i % 8].id],
  recipe: {
    style: styles[i % 3],
    root: 48 + ((i * 5) % 12),
    progression: progressions[i % progressions.length],
    bpm: 64 + ((i * 11) % 40),
  },
  colours: palette[i % palette.length],
}));

function songRange(from: number, count: number): string[] {
  return Array.from({ length: count }, (_, k) => songId(((from - 1 + k) % songs.length) + 1));
}

type PlaylistDraft = Omit<SeedPlaylist, 'id' | 'createdAt' | 'colours'>;

const playlistDrafts: PlaylistDraft[] = [
  {
    name: 'Spa Morning',
    description: 'Gentle plucked chords to open the day.',
    genre: 'Ambient',
    bpm: '70',
    instrumentation: 'Harp, pads',
    songIds: songRange(1, 8),
    banner: true,
    popular: true,
  },
  {
    name: 'Lobby Lounge',
    description: 'Warm arpeggios for arrivals and departures.',
    genre: 'Lounge',
    bpm: '90',
    instrumentation: 'Electric piano',
    songIds: songRange(5, 7),
    banner: true,
    popular: true,
  },
  {
    name: 'Deep Rest',
    description: 'Soft noise beds under slow chords for treatment rooms.',
    genre: 'Ambient',
    bpm: '60',
    instrumentation: 'Pads, ocean noise',
    songIds: songRange(9, 6),
    banner: false,
    popular: true,
  },
  {
    name: 'Garden Terrace',
    description: 'Bright patterns for daylight and open air.',
    genre: 'Acoustic',
    bpm: '96',
    instrumentation: 'Guitar, kalimba',
    songIds: songRange(12, 8),
    banner: true,
    popular: false,
  },
  {
    name: 'Evening Bar',
    description: 'Low, glowing chords for the late hours.',
    genre: 'Jazz',
    bpm: '84',
    instrumentation: 'Piano, bass',
    songIds: songRange(17, 6),
    banner: false,
    popular: true,
  },
  {
    name: 'Focus Flow',
    description: 'Steady arpeggios that keep out of the way.',
    genre: 'Electronic',
    bpm: '100',
    instrumentation: 'Synthesiser',
    songIds: songRange(20, 7),
    banner: false,
    popular: false,
  },
  {
    name: 'Ocean Breathing',
    description: 'Wave-like noise and long chords.',
    genre: 'Nature',
    bpm: '55',
    instrumentation: 'Noise, pads',
    songIds: songRange(24, 6),
    banner: true,
    popular: false,
  },
  {
    name: 'Sunday Brunch',
    description: 'Easy, friendly harmony for busy tables.',
    genre: 'Lounge',
    bpm: '92',
    instrumentation: 'Guitar, keys',
    songIds: songRange(2, 9),
    banner: false,
    popular: false,
  },
  {
    name: 'Yoga Studio',
    description: 'Patient pulses for stretching and breath.',
    genre: 'Meditation',
    bpm: '62',
    instrumentation: 'Bowls, pads',
    songIds: songRange(27, 5),
    banner: false,
    popular: true,
  },
  {
    name: 'Retail Bright',
    description: 'Upbeat shimmering patterns for the shop floor.',
    genre: 'Pop',
    bpm: '108',
    instrumentation: 'Synthesiser, bells',
    songIds: songRange(14, 10),
    banner: false,
    popular: false,
  },
  {
    name: 'Rainy Afternoon',
    description: 'Grey-sky textures and gentle chords.',
    genre: 'Ambient',
    bpm: '68',
    instrumentation: 'Rain noise, piano',
    songIds: songRange(7, 5),
    banner: false,
    popular: false,
  },
  {
    name: 'Night Shift',
    description: 'Slow and dim for the quiet hours.',
    genre: 'Downtempo',
    bpm: '72',
    instrumentation: 'Bass, pads',
    songIds: songRange(22, 8),
    banner: false,
    popular: false,
  },
  {
    name: 'Coming Soon',
    description: 'A playlist that has no songs yet.',
    genre: 'Ambient',
    bpm: '',
    instrumentation: '',
    songIds: [],
    banner: false,
    popular: false,
  },
];

export const playlists: SeedPlaylist[] = playlistDrafts.map((draft, i) => ({
  ...draft,
  id: `playlist-${String(i + 1).padStart(2, '0')}`,
  // One day apart, the first the oldest, so "newest first" has a fixed order.
  createdAt: new Date(Date.UTC(2026, 0, 1 + i, 9)).toISOString(),
  colours: palette[(i + 3) % palette.length],
}));

function playlistIds(...numbers: number[]): string[] {
  return numbers.map((n) => `playlist-${String(n).padStart(2, '0')}`);
}

export const categories: SeedCategory[] = [
  {
    id: 'category-01',
    name: 'Calm Arrivals',
    backgroundColor: '#2a9d8f',
    tagIds: [CategoryTag.ELEVATED_ATMOSPHERE, CategoryTag.DURATION],
    playlistIds: playlistIds(1, 2),
    songIds: songRange(1, 4),
    colours: palette[0],
  },
  {
    id: 'category-02',
    name: 'Guest Favourites',
    backgroundColor: '#f4a261',
    tagIds: [CategoryTag.GUEST_PERSONALIZATION],
    playlistIds: playlistIds(8, 10),
    songIds: songRange(10, 3),
    colours: palette[1],
  },
  {
    id: 'category-03',
    name: 'Massage',
    backgroundColor: '#b56576',
    tagIds: [CategoryTag.THERAPEUTIC_PERSONALIZATION],
    playlistIds: playlistIds(3, 7),
    songIds: songRange(9, 5),
    colours: palette[2],
  },
  {
    id: 'category-04',
    name: 'Mind and Body',
    backgroundColor: '#81b29a',
    tagIds: [CategoryTag.HOLISTIC],
    playlistIds: playlistIds(9, 11),
    songIds: songRange(27, 3),
    colours: palette[5],
  },
  {
    id: 'category-05',
    name: 'Self-Guided Rest',
    backgroundColor: '#a8dadc',
    tagIds: [CategoryTag.TOUCHLESS_WELLNESS, CategoryTag.HOLISTIC],
    playlistIds: playlistIds(7, 12),
    songIds: songRange(24, 4),
    colours: palette[8],
  },
  {
    id: 'category-06',
    name: 'Partner Sessions',
    backgroundColor: '#fb8b24',
    tagIds: [CategoryTag.BRAND_PARTNERSHIPS],
    playlistIds: playlistIds(5, 6),
    songIds: [],
    colours: palette[6],
  },
  {
    id: 'category-07',
    name: 'Thirty Minutes',
    backgroundColor: '#dda15e',
    tagIds: [CategoryTag.DURATION],
    playlistIds: [],
    songIds: songRange(15, 6),
    colours: palette[7],
  },
  {
    id: 'category-08',
    name: 'Signature Scents',
    backgroundColor: '#eaac8b',
    tagIds: [CategoryTag.ELEVATED_ATMOSPHERE],
    playlistIds: playlistIds(4, 13),
    songIds: songRange(18, 3),
    colours: palette[3],
  },
];

export const favouriteSongs: { userId: string; songId: string }[] = [
  { userId: 'user-demo', songId: 'song-03' },
  { userId: 'user-demo', songId: 'song-11' },
  { userId: 'user-demo', songId: 'song-19' },
  { userId: 'user-staff', songId: 'song-07' },
];

export const favouritePlaylists: { userId: string; playlistId: string }[] = [
  { userId: 'user-demo', playlistId: 'playlist-01' },
  { userId: 'user-demo', playlistId: 'playlist-03' },
  { userId: 'user-other', playlistId: 'playlist-05' },
];

/** A fixed creation time for seeded rows other than playlists. */
export const SEED_TIME = '2026-01-01T08:00:00.000Z';
