// Another device of a zone on the zone synchronisation channel, for the
// window tests: it prints each message it is sent as one JSON line (its
// event and the records it carries; device messages only once it has
// introduced itself). Lines on its standard input drive it:
//   send <type> [JSON]   sends a message of that type; the JSON object's
//                        fields (e.g. {"volume": 0.3}) join the base fields
//   hello <name>         introduces itself as a browser device of that name
//   quit
// Usage: node second_device.mjs <service origin> <zone id> <access token>
import { createRequire } from 'node:module';
import { createInterface } from 'node:readline';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(join(dirname(fileURLToPath(import.meta.url)), '../../../web/package.json'));
const { io } = require('socket.io-client');

const [origin, zoneId, accessToken] = process.argv.slice(2);
const deviceId = 'second-device';
const BROWSER = 1;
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
// Device messages are printed once the device has introduced itself.
let introduced = false;
socket.onAny((event, message) => {
  if (!message || typeof message !== 'object') return;
  if (event.startsWith('device:') && !introduced) return;
  const line = { event };
  for (const key of CARRIED) if (key in message) line[key] = message[key];
  print(line);
});
socket.on('connect', () => print({ event: 'connected' }));

const send = (type, fields) => {
  if (type === 'connection:hello') introduced = true;
  socket.emit(type, { ...base(type), ...fields }, (error) => print({ event: 'ack', type, error: error ?? null }));
};
// Its own records are the oldest there are: the server answers with the zone's.
const hello = (name) => {
  send('connection:hello', {
    previousDeviceIds: [],
    zoneState: {
      version: 0, volume: 1, playStatus: 1, playingQueueIndex: 0,
      positionMs: 0, positionMeasuredAt: 0, repeat: 2, shuffle: 1,
    },
    queueState: { version: 0, queue: [] },
    deviceState: { version: Date.now(), deviceId, name, isActive: false, type: BROWSER },
  });
};

createInterface({ input: process.stdin }).on('line', (line) => {
  const [, command, argument, rest] = line.trim().match(/^(\S+)\s*(\S*)\s*(.*)$/) ?? [];
  if (command === 'send') send(argument, rest ? JSON.parse(rest) : {});
  if (command === 'hello') hello([argument, rest].filter(Boolean).join(' '));
  if (command === 'quit') {
    socket.close();
    process.exit(0);
  }
});
