// Signed audio with Range requests, and the artwork. Test controls can make
// one song's audio stall, fail or trickle, and hold one image's answer.

import { createReadStream, statSync } from 'node:fs';
import { join } from 'node:path';
import { Readable } from 'node:stream';
import type { FastifyInstance, FastifyReply, FastifyRequest } from 'fastify';
import rangeParser from 'range-parser';
import type { Context, MediaControl } from './context';
import { HttpError, notFound } from './errors';
import { audioFileName, isSafeName } from './media-names';
import { checkMediaSignature } from './signing';

const audioTypes: Record<string, string> = { mp3: 'audio/mpeg', ogg: 'audio/ogg' };
const imageTypes: Record<string, string> = { png: 'image/png', jpg: 'image/jpeg' };
/** A stalled answer sends this much of the body, then nothing more until the client gives up. */
const STALL_AFTER_BYTES = 64 * 1024;

function waitForClose(request: FastifyRequest): Promise<void> {
  return new Promise((resolve) => {
    if (request.raw.destroyed) resolve();
    request.raw.socket.once('close', () => resolve());
  });
}

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/** The body of the answer, shaped by the song's test control. */
function shapedBody(source: Readable, control: MediaControl | undefined, request: FastifyRequest): Readable {
  if (!control || control.mode === 'ok') return source;
  if (control.mode === 'stall') {
    return Readable.from(
      (async function* () {
        let sent = 0;
        for await (const chunk of source as AsyncIterable<Buffer>) {
          const room = STALL_AFTER_BYTES - sent;
          if (room <= 0) break;
          const part = chunk.subarray(0, room);
          sent += part.length;
          yield part;
        }
        source.destroy();
        await waitForClose(request);
      })(),
    );
  }
  const rate = Math.max(1, control.bytesPerSecond ?? 16 * 1024);
  const slice = Math.max(1, Math.floor(rate / 10));
  return Readable.from(
    (async function* () {
      for await (const chunk of source as AsyncIterable<Buffer>) {
        for (let at = 0; at < chunk.length; at += slice) {
          if (request.raw.destroyed) return;
          yield chunk.subarray(at, at + slice);
          await sleep(100);
        }
      }
    })(),
  );
}

function sendAudio(
  ctx: Context,
  request: FastifyRequest,
  reply: FastifyReply,
  file: string,
  songId: string,
  type: string,
): FastifyReply {
  const size = statSync(file).size;
  const control = ctx.test.media.get(songId);
  if (control?.mode === 'fail') throw new HttpError(500, 'The media could not be read.');
  reply.header('Accept-Ranges', 'bytes').header('Content-Type', type).header('Cache-Control', 'private, max-age=3600');
  let start = 0;
  let end = size - 1;
  const header = request.headers.range;
  if (header !== undefined) {
    const ranges = rangeParser(size, header, { combine: true });
    if (ranges === -1) {
      return reply.code(416).header('Content-Range', `bytes */${size}`).send();
    }
    // A malformed header, or several ranges, is answered with the whole file.
    if (ranges !== -2 && ranges.type === 'bytes' && ranges.length === 1) {
      start = ranges[0].start;
      end = ranges[0].end;
      reply.code(206).header('Content-Range', `bytes ${start}-${end}/${size}`);
    }
  }
  reply.header('Content-Length', String(end - start + 1));
  // HEAD keeps the Content-Length above only when the body is a stream.
  if (request.method === 'HEAD') return reply.send(Readable.from([]));
  return reply.send(shapedBody(createReadStream(file, { start, end }), control, request));
}

export function mediaRoutes(app: FastifyInstance, ctx: Context): void {
  app.get<{ Params: { file: string }; Querystring: { Expires: number; Signature: string } }>(
    '/media/:file',
    {
      schema: {
        params: { type: 'object', required: ['file'], properties: { file: { type: 'string', maxLength: 220 } } },
        querystring: {
          type: 'object',
          required: ['Expires', 'Signature'],
          properties: {
            Expires: { type: 'integer', minimum: 0 },
            Signature: { type: 'string', pattern: '^[0-9a-fA-F]{64}$' },
          },
        },
      },
    },
    async (request, reply) => {
      const { file } = request.params;
      const check = checkMediaSignature(
        ctx.secret,
        `/media/${file}`,
        request.query.Expires,
        request.query.Signature,
        Math.floor(Date.now() / 1000),
      );
      if (check === 'invalid') throw new HttpError(403, 'The signature does not match.');
      if (check === 'expired') throw new HttpError(403, 'The address has expired.');
      const dot = file.lastIndexOf('.');
      const songId = file.slice(0, dot);
      const ext = file.slice(dot + 1);
      const format = isSafeName(songId) ? ctx.store.songFormat(songId) : undefined;
      if (!format || format !== ext) throw notFound('Song');
      return sendAudio(
        ctx,
        request,
        reply,
        join(ctx.audioDir, audioFileName(songId, format)),
        songId,
        audioTypes[format],
      );
    },
  );

  app.get<{ Params: { file: string } }>(
    '/images/:file',
    {
      schema: {
        params: { type: 'object', required: ['file'], properties: { file: { type: 'string', maxLength: 220 } } },
      },
    },
    async (request, reply) => {
      const { file } = request.params;
      const type = imageTypes[file.slice(file.lastIndexOf('.') + 1)];
      if (!isSafeName(file) || !type) throw notFound('Image');
      const held = ctx.test.heldImages.get(file);
      if (held) await Promise.race([held.released, waitForClose(request)]);
      const path = join(ctx.imagesDir, file);
      let size: number;
      try {
        size = statSync(path).size;
      } catch {
        throw notFound('Image');
      }
      reply
        .header('Content-Type', type)
        .header('Content-Length', String(size))
        .header('Cache-Control', 'public, max-age=86400');
      if (request.method === 'HEAD') return reply.send(Readable.from([]));
      return reply.send(createReadStream(path));
    },
  );
}
