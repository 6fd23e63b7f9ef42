// A plain HTTP proxy in front of the local service that holds back the
// answers to chosen requests, so that a test can make an older answer
// arrive after a newer one. Every request it forwarded is listed.
import { createServer, request as forward, type IncomingMessage, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';

export interface DelayingProxy {
  origin: string;
  seen: URL[];
  // Resolves once a held-back answer has been sent on to the page.
  released: Promise<void>;
  close(): Promise<void>;
}

// `refuse` answers chosen requests itself with the given status, without
// passing them on.
export async function startDelayingProxy(
  target: string,
  holdBack: (url: URL) => boolean,
  ms: number,
  refuse: (method: string, url: URL) => number | undefined = () => undefined,
): Promise<DelayingProxy> {
  const seen: URL[] = [];
  let release!: () => void;
  const released = new Promise<void>((done) => (release = done));
  const upstream = new URL(target);
  const server: Server = createServer((incoming: IncomingMessage, outgoing) => {
    const url = new URL(incoming.url ?? '/', target);
    if (incoming.method !== 'OPTIONS') seen.push(url);
    const refusal = incoming.method === 'OPTIONS' ? undefined : refuse(incoming.method ?? 'GET', url);
    if (refusal !== undefined) {
      outgoing.writeHead(refusal, {
        'Content-Type': 'application/json',
        'Access-Control-Allow-Origin': incoming.headers.origin ?? '*',
        'Access-Control-Allow-Credentials': 'true',
      });
      outgoing.end(JSON.stringify({ statusCode: refusal, error: 'Refused', message: 'Refused by the test' }));
      return;
    }
    const held = incoming.method !== 'OPTIONS' && holdBack(url);
    const proxied = forward(
      {
        host: upstream.hostname,
        port: upstream.port,
        path: incoming.url,
        method: incoming.method,
        headers: incoming.headers,
      },
      (answer) => {
        const send = () => {
          outgoing.writeHead(answer.statusCode ?? 502, answer.headers);
          answer.pipe(outgoing);
          if (held) outgoing.on('finish', release);
        };
        if (held) setTimeout(send, ms);
        else send();
      },
    );
    proxied.on('error', () => outgoing.destroy());
    incoming.pipe(proxied);
  });
  await new Promise<void>((done) => server.listen(0, '127.0.0.1', done));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    seen,
    released,
    close: () =>
      new Promise((done) => {
        server.close(() => done());
        server.closeAllConnections();
      }),
  };
}
