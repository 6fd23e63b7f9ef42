// Makes the demo media once before the test files start their services, so
// they never race to make the same files.

import { startService } from './harness';

export default async function setup(): Promise<void> {
  const service = await startService({ testControls: false, startTimeoutMs: 300_000 });
  await service.stop();
}
