// @vitest-environment node
// Answers of the wrong shape, and no answer at all, from a plain HTTP server
// on this machine: each fails its request with a typed error, and the query
// cache keeps nothing of it.

import { createServer, type Server, type ServerResponse } from 'node:http';
import { QueryClient } from '@tanstack/react-query';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ApiClient } from './ApiClient';
import { BadAnswerError, isTimeout } from './HttpClient';
import { playlistQuery } from './queries';

const song = {
  id: 's1',
  name: 'Morning',
  image: null,
  durationInSeconds: 180,
  songArtists: [{ artist: { id: 'a1', name: 'Ada' } }],
  createdAt: '2025-01-01T00:00:00.000Z',
};
const playlist = {
  id: 'good',
  name: 'Lobby',
  description: '',
  image: { filePath: 'images/lobby.jpg' },
  bannerImage: null,
  genre: 'Jazz',
  bpm: '90',
  instrumentation: 'Piano',
  categoryIds: [],
  createdAt: '2025-01-01T00:00:00.000Z',
  song_playlists: [{ id: 'sp1', playlistId: 'good', songId: 's1', position: 0, song }],
  extra: 'kept',
};

// What the server sends for each playlist id; "silent" never answers.
const answers: Record<string, (response: ServerResponse) => void> = {
  good: (r) => r.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(playlist)),
  html: (r) =>
    r.writeHead(200, { 'Content-Type': 'text/html' }).end('<html><body>Sign in to the hotel Wi-Fi</body></html>'),
  truncated: (r) => r.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(playlist).slice(0, 40)),
  empty: (r) => r.writeHead(200, { 'Content-Type': 'application/json' }).end(),
  'wrong-shape': (r) => r.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ id: 5 })),
  'no-songs': (r) =>
    r
      .writeHead(200, { 'Content-Type': 'application/json' })
      .end(JSON.stringify({ ...playlist, song_playlists: [{ id: 'x' }] })),
  silent: () => undefined,
};

let server: Server;
let base = '';
const waiting: ServerResponse[] = [];

beforeAll(async () => {
  server = createServer((request, response) => {
    const id = decodeURIComponent((request.url ?? '').split('?')[0].split('/').pop() ?? '');
    waiting.push(response);
    (answers[id] ?? ((r: ServerResponse) => r.writeHead(404).end()))(response);
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  const address = server.address();
  base = `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 0}/api`;
});
afterAll(async () => {
  for (const response of waiting) response.destroy();
  await new Promise<void>((done) => server.close(() => done()));
});

describe('REST answers', () => {
  it('parse into the shared record, keeping members the page does not know', async () => {
    const client = new ApiClient(base);
    const answer = await client.playlists.getOne('good');
    expect(answer.song_playlists[0].song.songArtists[0].artist.name).toBe('Ada');
    expect(answer).toMatchObject({ extra: 'kept' });
  });

  it.each(['html', 'truncated', 'empty', 'wrong-shape', 'no-songs'])(
    'of the wrong shape (%s) fail the request with a BadAnswerError',
    async (id) => {
      const client = new ApiClient(base);
      const failure = await client.playlists.getOne(id).catch((error: unknown) => error);
      expect(failure).toBeInstanceOf(BadAnswerError);
      expect((failure as BadAnswerError).route).toBe(`/v1/playlist/${id}`);
    },
  );

  it('of the wrong shape leave nothing in the query cache', async () => {
    const client = new ApiClient(base);
    const queryClient = new QueryClient({ defaultOptions: { queries: { retry: false } } });
    const query = playlistQuery(client, 'html', false);
    await expect(queryClient.fetchQuery(query)).rejects.toBeInstanceOf(BadAnswerError);
    expect(queryClient.getQueryData(query.queryKey)).toBeUndefined();
    expect(queryClient.getQueryState(query.queryKey)?.status).toBe('error');
  });

  it('that never come fail the request after the time-out', async () => {
    const client = new ApiClient(base, undefined, undefined, undefined, 300);
    const failure = await client.playlists.getOne('silent').catch((error: unknown) => error);
    expect(isTimeout(failure)).toBe(true);
  });
});
