// Another device of a zone on the zone synchronisation channel, for the
// window tests: it prints each message it is sent as one JSON line (its
// event and the records it carries), and sends a message when a line
// "send <type> [JSON fields]" arrives on its standard input; the fields are
// merged into the message's base fields.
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
const print = (line) => process.stdout.write(`${JSON.stringify(line)}\n`);
const CARRIED = ['type', 'deviceId', 'recipient', 'zoneState', 'queueState', 'devices', 'newPlayingQueueIndex'];
socket.onAny((event, message) => {
  if (!message || typeof message !== 'object') return;
  const line = { event };
  for (const key of CARRIED) if (key in message) line[key] = message[key];
  print(line);
});
socket.on('connect', () => print({ event: 'connected' }));
createInterface({ input: process.stdin }).on('line', (line) => {
  const [command, type, ...rest] = line.trim().split(' ');
  if (command === 'send') {
    const fields = rest.length > 0 ? JSON.parse(rest.join(' ')) : {};
    socket.emit(type, { ...base(type), ...fields }, (error) => {
      print({ event: 'ack', type, error: error ?? null });
    });
  }
  if (command === 'quit') {
    socket.close();
    process.exit(0);
  }
});
