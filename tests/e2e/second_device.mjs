// Another device of a zone on the zone synchronisation channel, for the
// window tests: it prints each zone state it is told as one JSON line, and,
// once introduced, each activation, deactivation and device list it
// receives. Lines on its standard input drive it:
//   send <type> [JSON]   sends a message of that type; the JSON object's
//                        fields (e.g. {"volume": 0.3}) join the base fields
//   hello <name>         introduces itself as a browser device of that name
//   quit
// Usage: node second_device.mjs <service origin> <zone id> <access token>
import { createRequire } from 'node:module';
import { createInterface } from 'node:readline';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const require = createRequire(join(dirname(fileURLToPath(import.meta.url)), '../../web/package.json'));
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
const write = (line) => process.stdout.write(`${JSON.stringify(line)}\n`);
const report = (event) => (message) => {
  if (message && message.zoneState) write({ event, zoneState: message.zoneState });
};
for (const event of ['connection:notify', 'connection:hello', 'queue:sync', 'queue:init']) socket.on(event, report(event));
// Device messages are reported once the device has introduced itself.
let introduced = false;
for (const event of ['device:activate', 'device:deactivate', 'device:sync']) {
  socket.on(event, (message) => introduced && write({ event, devices: message?.devices ?? null }));
}
socket.on('connect', () => write({ event: 'connected' }));

const send = (type, fields) => {
  socket.emit(type, { ...base(type), ...fields }, (error) => write({ event: 'ack', type, error: error ?? null }));
};
// Its own records are the oldest there are: the server answers with the zone's.
const hello = (name) => {
  introduced = true;
  const now = Date.now();
  send('connection:hello', {
    previousDeviceIds: [],
    zoneState: {
      version: 0, volume: 1, playStatus: 1, playingQueueIndex: 0,
      positionMs: 0, positionMeasuredAt: 0, repeat: 2, shuffle: 1,
    },
    queueState: { version: 0, queue: [] },
    deviceState: { version: now, deviceId, name, isActive: false, type: BROWSER },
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
