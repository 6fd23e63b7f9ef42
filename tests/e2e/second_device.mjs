// Another device of a zone on the zone synchronisation channel, for the
// window tests: it prints each zone state it is told as one JSON line, and
// sends a message when a line "send <type>" arrives on its standard input.
// Usage: node second_device.mjs <service origin> <zone id> <access token>
import { createRequire } from 'node:module';
import { createInterface } from 'node:readline';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(join(dirname(fileURLToPath(import.meta.url)), '../../web/package.json'));
const { io } = require('socket.io-client');

const [origin, zoneId, accessToken] = process.argv.slice(2);
const deviceId = 'second-device';
const socket = io(`${origin}/connectedzone`, {
  transports: ['websocket'],
  auth: { zoneId, deviceId, accessToken },
});
const base = (type) => ({
  type,
  protocolVersion: '0.0.1',
  zoneId,
  deviceId,
  recipient: [],
  stateUpdateId: Date.now(),
});
const report = (event) => (message) => {
  if (message && message.zoneState) {
    process.stdout.write(`${JSON.stringify({ event, zoneState: message.zoneState })}\n`);
  }
};
for (const event of ['connection:notify', 'connection:hello', 'queue:sync', 'queue:init']) socket.on(event, report(event));
socket.on('connect', () => process.stdout.write(`${JSON.stringify({ event: 'connected' })}\n`));
createInterface({ input: process.stdin }).on('line', (line) => {
  const [command, type] = line.trim().split(' ');
  if (command === 'send') {
    socket.emit(type, base(type), (error) => {
      process.stdout.write(`${JSON.stringify({ event: 'ack', type, error: error ?? null })}\n`);
    });
  }
  if (command === 'quit') {
    socket.close();
    process.exit(0);
  }
});
