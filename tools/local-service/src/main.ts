// Entry point: reads the options, opens (or creates and seeds) the data
// folder, makes the demo media once, listens on 127.0.0.1 only and prints
// "listening on http://127.0.0.1:<port>" when ready. SIGTERM stops it cleanly.

import { existsSync, mkdirSync, readFileSync, writeFileSync, renameSync } from 'node:fs';
import { homedir } from 'node:os';
import { join, resolve } from 'node:path';
import { randomBytes } from 'node:crypto';
import { buildApp, allowedOrigin } from './app';
import type { Context } from './context';
import { mediaFolders, prepareMedia } from './media-make';
import { PlaylistSearch } from './search';
import { Store } from './store';
import { Tokens } from './tokens';
import { ZoneSyncServer } from './zone-sync';

interface Options {
  port: number;
  dataDir: string;
  mediaDir: string;
  testControls: boolean;
}

const usage = 'usage: local-service [--port N] [--data-dir DIR] [--media-dir DIR] [--test-controls]';

function defaultDataDir(): string {
  const base = process.env.XDG_DATA_HOME || join(homedir(), '.local', 'share');
  return join(base, 'com.velmoraapp', 'local-service');
}

function parseOptions(argv: string[]): Options {
  let port = 8787;
  let dataDir = defaultDataDir();
  let mediaDir: string | undefined;
  let testControls = false;
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const value = () => {
      const v = argv[++i];
      if (v === undefined) throw new Error(`${arg} needs a value\n${usage}`);
      return v;
    };
    if (arg === '--port') {
      port = Number(value());
      if (!Number.isInteger(port) || port < 0 || port > 65535) throw new Error(`bad port\n${usage}`);
    } else if (arg === '--data-dir') dataDir = resolve(value());
    else if (arg === '--media-dir') mediaDir = resolve(value());
    else if (arg === '--test-controls') testControls = true;
    else throw new Error(`unknown option ${arg}\n${usage}`);
  }
  return { port, dataDir, mediaDir: mediaDir ?? join(dataDir, 'media'), testControls };
}

/** The instance secret, made at first start and kept readable by its owner only. */
function loadSecret(dataDir: string): Buffer {
  const file = join(dataDir, 'secret');
  if (!existsSync(file)) {
    const partial = `${file}.part`;
    writeFileSync(partial, randomBytes(32).toString('hex'), { mode: 0o600 });
    renameSync(partial, file);
  }
  return Buffer.from(readFileSync(file, 'utf8').trim(), 'hex');
}

function log(text: string): void {
  process.stderr.write(`[${new Date().toISOString()}] [local-service] ${text}\n`);
}

/** What a stop has to close; filled in as the start goes on. */
const running: { stop?: () => Promise<void> } = {};
let stopping = false;

function onStopSignal(): void {
  if (stopping) return;
  stopping = true;
  // Before the service exists (while media are made) there is nothing to close.
  void (running.stop ?? (async () => undefined))().finally(() => process.exit(0));
}

async function main(): Promise<void> {
  process.on('SIGTERM', onStopSignal);
  process.on('SIGINT', onStopSignal);
  const options = parseOptions(process.argv.slice(2));
  mkdirSync(options.dataDir, { recursive: true, mode: 0o700 });
  const made = await prepareMedia(options.mediaDir, log);
  if (made > 0) log(`made ${made} media files in ${options.mediaDir}`);

  const store = new Store(join(options.dataDir, 'service.sqlite'));
  const tokens = new Tokens(store);
  const folders = mediaFolders(options.mediaDir);
  const ctx: Context = {
    store,
    tokens,
    search: new PlaylistSearch(store),
    secret: loadSecret(options.dataDir),
    origin: '',
    audioDir: folders.audio,
    imagesDir: folders.images,
    testControls: options.testControls,
    test: { health: 'ok', media: new Map(), heldImages: new Map() },
    requestLog: [],
    oauthCodes: new Map(),
    log,
  };
  const app = await buildApp(ctx);
  ctx.zoneSync = new ZoneSyncServer(app.server, { store, tokens, allowOrigin: allowedOrigin, log });
  await app.listen({ host: '127.0.0.1', port: options.port });
  const address = app.server.address();
  const port = typeof address === 'object' && address ? address.port : options.port;
  ctx.origin = `http://127.0.0.1:${port}`;

  running.stop = async () => {
    ctx.zoneSync?.close();
    await app.close();
    store.close();
  };
  if (stopping) return;
  process.stdout.write(`listening on ${ctx.origin}\n`);
}

main().catch((error: Error) => {
  log(`failed to start: ${error.message}`);
  process.exit(1);
});
