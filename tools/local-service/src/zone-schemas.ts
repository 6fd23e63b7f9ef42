// JSON schemas of the zone sync records that the server keeps. A message
// whose records do not fit is refused, so a bad client cannot spoil the
// records that every other device of the zone receives.

import Ajv from 'ajv';
import {
  ContextType,
  DeviceType,
  PlayStatus,
  QueueItemType,
  RepeatMode,
  ShuffleMode,
  type DeviceState,
  type QueueState,
  type ZoneState,
} from '../../../web/src/shared/records';

const number = { type: 'number' };
// The values of one of the shared records' enums: a value added there is
// taken here without a second edit.
const oneOf = (values: Record<string, number>) => ({ enum: Object.values(values) });
const ajv = new Ajv({ allErrors: false });

const zoneContext = {
  type: 'object',
  required: ['type', 'id'],
  properties: { type: oneOf(ContextType), id: { type: 'string' } },
};

export const isZoneState = ajv.compile<ZoneState>({
  type: 'object',
  required: [
    'version',
    'volume',
    'playStatus',
    'playingQueueIndex',
    'positionMs',
    'positionMeasuredAt',
    'repeat',
    'shuffle',
  ],
  properties: {
    version: number,
    volume: { type: 'number', minimum: 0, maximum: 1 },
    playStatus: oneOf(PlayStatus),
    playingQueueIndex: { type: 'integer' },
    positionMs: number,
    positionMeasuredAt: number,
    repeat: oneOf(RepeatMode),
    shuffle: oneOf(ShuffleMode),
    context: { anyOf: [zoneContext, { type: 'null' }] },
  },
});

export const isQueueState = ajv.compile<QueueState>({
  type: 'object',
  required: ['version', 'queue'],
  properties: {
    version: number,
    queue: {
      type: 'array',
      items: {
        type: 'object',
        required: ['id', 'type'],
        properties: {
          id: { type: 'string' },
          type: oneOf(QueueItemType),
          removeAfterPlayback: { type: 'boolean' },
        },
      },
    },
  },
});

export const isDeviceState = ajv.compile<DeviceState>({
  type: 'object',
  required: ['version', 'deviceId', 'name', 'isActive', 'type'],
  properties: {
    version: number,
    deviceId: { type: 'string', minLength: 1 },
    name: { type: 'string' },
    isActive: { type: 'boolean' },
    type: oneOf(DeviceType),
    activeAt: number,
    lastCommunicationStateUpdateId: number,
    lastCommunicationDeviceId: { type: 'string' },
  },
});

export const isMessageBase = ajv.compile<{
  type: string;
  zoneId: string;
  deviceId: string;
  recipient: string[];
  stateUpdateId: number;
}>({
  type: 'object',
  required: ['type', 'zoneId', 'deviceId', 'recipient', 'stateUpdateId'],
  properties: {
    type: { type: 'string' },
    protocolVersion: { type: 'string' },
    zoneId: { type: 'string' },
    deviceId: { type: 'string' },
    recipient: { type: 'array', items: { type: 'string' } },
    stateUpdateId: number,
  },
});

export function schemaErrors(validator: { errors?: unknown }): string {
  return ajv.errorsText(validator.errors as Parameters<typeof ajv.errorsText>[0]);
}
